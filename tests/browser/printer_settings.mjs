// Browser test of the printer application's web pages, as a person uses
// them: a kq212-printer-app server of its own (free port on 127.0.0.1, its
// own state folder, a file: device) and a printer; in Debian's headless
// chromium the printing defaults (darkness, speed, scaling) and the media
// (custom label size, tracking, offsets) are changed in PAPPL's forms and
// saved, the test label is printed with the page's button, a picture is
// printed fitted and then filled, and the device's bytes must carry every
// setting. The server is then restarted and the pages must
// show the same settings.
//
//   node printer_settings.mjs APP WORKDIR [SCREENSHOT_DIR]
//
// Screenshots of the printer's home, media and printing-defaults pages go to
// SCREENSHOT_DIR (default WORKDIR). Exit status 0 when every check passed.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { launchChromium } from './launch.mjs';

const PRINTER = 'lab';

// The servers running, ended by the watchdog if the test hangs.
const running = new Set();

// Fails the test with message.
function check(condition, message) {
  if (!condition)
    throw new Error(message);
}

// Waits ms milliseconds.
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A TCP port that was free on 127.0.0.1 a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether a server answers HTTP on 127.0.0.1:port: its run loop is going,
// with every listener (the local socket of the sub-commands too) in place.
function answers(port) {
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/', timeout: 1000 }, (response) => {
      response.resume();
      resolve(response.statusCode === 200);
    });
    request.once('timeout', () => { request.destroy(); resolve(false); });
    request.once('error', () => resolve(false));
  });
}

// Starts the server on stateDir and waits until it answers; a port taken
// meanwhile by something else is given up for another. Resolves to
// { child, port, exited }.
async function startServer(app, stateDir, logFile) {
  for (let attempt = 0; attempt < 5; ++attempt) {
    const port = await freePort();
    const child = spawn(app, ['server', '-o', `state-directory=${stateDir}`, '-o', `server-port=${port}`,
                              '-o', 'listen-hostname=127.0.0.1', '-o', 'log-level=debug',
                              '-o', `file-device-folders=${path.dirname(stateDir)}`],
                        { stdio: ['ignore', 'pipe', 'pipe'] });
    const server = { child, port, exited: null, output: '' };
    running.add(child);
    child.stdout.on('data', (chunk) => { server.output += chunk; });
    child.stderr.on('data', (chunk) => { server.output += chunk; });
    server.done = new Promise((resolve) => child.once('exit', (code, signal) => {
      server.exited = { code, signal };
      running.delete(child);
      resolve(server.exited);
    }));
    for (let i = 0; i < 400 && !server.exited; ++i) {
      if (await answers(port))
        return server;
      await sleep(25);
    }
    if (!server.exited) {
      child.kill('SIGKILL');
      throw new Error(`the server does not accept connections: ${server.output}`);
    }
    if (!/in use/.test(server.output))
      throw new Error(`the server exited: ${server.output} (log ${logFile})`);
  }
  throw new Error('no free port for the server');
}

// Stops the server with SIGTERM and waits for it (SIGKILL after 10 s).
async function stopServer(server) {
  if (server.exited)
    return server.exited;
  server.child.kill('SIGTERM');
  const timer = setTimeout(() => server.child.kill('SIGKILL'), 10000);
  const result = await server.done;
  clearTimeout(timer);
  return result;
}

// The text commands of a device stream and its BITMAP: { lines, bitmap },
// where bitmap is { x, y, widthBytes, rows, mode } and the data's length
// is checked; lines are the commands before and after the bitmap data.
function parseStream(bytes) {
  const lines = [];
  let bitmap = null;
  let at = 0;
  while (at < bytes.length) {
    const end = bytes.indexOf('\n', at);
    check(end >= 0, `the stream ends inside a line at byte ${at}`);
    const line = bytes.subarray(at, end).toString('latin1').replace(/\r$/, '');
    const head = /^BITMAP (-?\d+),(-?\d+),(\d+),(\d+),(\d+),/.exec(
      bytes.subarray(at, Math.min(at + 64, bytes.length)).toString('latin1'));
    if (head) {
      check(bitmap === null, 'more than one BITMAP in the block');
      const [x, y, widthBytes, rows, mode] = head.slice(1).map(Number);
      bitmap = { x, y, widthBytes, rows, mode };
      const dataStart = at + head[0].length;
      const dataEnd = dataStart + widthBytes * rows;
      check(dataEnd <= bytes.length, `the BITMAP's ${widthBytes * rows} bytes are cut short`);
      lines.push(`BITMAP ${x},${y},${widthBytes},${rows},${mode}`);
      at = dataEnd;
      if (bytes[at] === 0x0d)
        ++at;
      if (bytes[at] === 0x0a)
        ++at;
      continue;
    }
    lines.push(line);
    at = end + 1;
  }
  return { lines, bitmap };
}

// The value of command name in lines ("SIZE 51mm,25mm" gives "51mm,25mm"), or null.
function commandValue(lines, name) {
  const line = lines.find((l) => l.startsWith(`${name} `));
  return line ? line.slice(name.length + 1) : null;
}

// The dots (0 bits) of the first width columns of a BITMAP parsed from bytes.
function countDots(bytes, bitmap, width) {
  const head = `BITMAP ${bitmap.x},${bitmap.y},${bitmap.widthBytes},${bitmap.rows},${bitmap.mode},`;
  const start = bytes.indexOf(head) + head.length;
  let dots = 0;
  for (let row = 0; row < bitmap.rows; ++row)
    for (let x = 0; x < width; ++x)
      if ((bytes[start + row * bitmap.widthBytes + (x >> 3)] & (0x80 >> (x & 7))) === 0)
        ++dots;
  return dots;
}

// Prints picture (a file) with the submit sub-command, waits for its job
// file in the device folder and takes it; resolves to its parsed stream.
async function printPicture(app, stateDir, deviceDir, picture) {
  const submit = spawnSync(app, ['submit', '-d', PRINTER, '-o', `state-directory=${stateDir}`, picture],
                           { encoding: 'utf8' });
  check(submit.status === 0, `submitting ${picture} failed: ${submit.stdout}${submit.stderr}`);
  const job = await waitForDeviceFile(deviceDir);
  rmSync(path.join(deviceDir, job.name));
  return { ...parseStream(job.bytes), bytes: job.bytes };
}

// Waits until the device folder holds one complete job file; returns its bytes.
async function waitForDeviceFile(dir) {
  for (let i = 0; i < 400; ++i) {
    // A file device writes a job under a hidden name and then renames it
    // over the job's file: hidden files are jobs still on their way.
    const files = existsSync(dir) ? readdirSync(dir).filter((name) => !name.startsWith('.')) : [];
    if (files.length === 1) {
      const bytes = readFileSync(path.join(dir, files[0]));
      if (/PRINT \d+,\d+\r?\n$/.test(bytes.subarray(Math.max(0, bytes.length - 32)).toString('latin1')))
        return { name: files[0], bytes };
    }
    check(files.length <= 1, `the device got ${files.length} files: ${files.join(', ')}`);
    await sleep(50);
  }
  throw new Error(`no complete job in ${dir} after 20 s`);
}

// The value of the selected option of a select element.
async function selected(page, name) {
  return page.$eval(`select[name="${name}"]`, (select) => select.value);
}

// Waits until the darkness menu shows value (the page's script may add it
// once the printer has answered), and fails the test if it does not.
async function showsDarkness(page, value, when) {
  const shown = await page.waitForFunction(
    (v) => document.querySelector('select[name="print-darkness"]').value === v, value,
    { timeout: 5000 }).then(() => true, () => false);
  check(shown, `${when}, the darkness menu shows ${await selected(page, 'print-darkness')}, not ${value}`);
}

// Submits the page's settings form with its "Save Changes" button and
// checks PAPPL's banner.
async function saveChanges(page, what) {
  await Promise.all([page.waitForLoadState('load'), page.waitForNavigation(),
                     page.click('input[type="submit"][value="Save Changes"]')]);
  const banner = await page.textContent('div.banner').catch(() => null);
  check(banner === 'Changes saved.', `saving ${what} answered ${JSON.stringify(banner)}`);
}

// Runs the test; resolves when every check passed.
async function main(app, workDir, shotDir) {
  rmSync(workDir, { recursive: true, force: true });
  mkdirSync(workDir, { recursive: true });
  mkdirSync(shotDir, { recursive: true });
  const stateDir = path.join(workDir, 'state');
  const deviceDir = path.join(workDir, 'out');
  mkdirSync(deviceDir);
  const logFile = path.join(stateDir, 'kq212-printer-app.log');
  let server = await startServer(app, stateDir, logFile);
  let browser;
  try {
    const add = spawnSync(app, ['add', '-d', PRINTER, '-v', `file://${deviceDir}`, '-m', 'kq212_203dpi',
                                '-o', `state-directory=${stateDir}`], { encoding: 'utf8' });
    check(add.status === 0, `adding the printer failed: ${add.stdout}${add.stderr}`);

    browser = await launchChromium();
    const page = await browser.context.newPage();
    let base = `http://127.0.0.1:${server.port}`;

    // The printer's home page: status and the test label button.
    let answer = await page.goto(`${base}/${PRINTER}/`);
    check(answer && answer.ok(), `GET /${PRINTER}/ answered ${answer && answer.status()}`);
    check(await page.isVisible('input[type="submit"][value="Print Test Page"]'),
          'the printer page has no Print Test Page button');

    // The Add Printer page lists devices; without avahi-daemon it once
    // killed the server. It must answer, keep the server up, offer the
    // network printer's address field, and say whether network discovery
    // works as the server finds it.
    answer = await page.goto(`${base}/addprinter`);
    check(answer && answer.ok(), `GET /addprinter answered ${answer && answer.status()}`);
    check(await answers(server.port) && !server.exited,
          `the server did not survive the Add Printer page: ${server.output.slice(-2000)}`);
    check(await page.$('select#device_uri option[value="socket"]') !== null,
          'the Add Printer page offers no network printer');
    const discovery = await (await fetch(`${base}/network-discovery`)).text();
    if (discovery === 'running') {
      check(await page.$('#network-discovery') === null, 'a note about network discovery while avahi runs');
    } else {
      check(/avahi-daemon/.test(discovery), `the discovery answer is ${JSON.stringify(discovery)}`);
      const note = await page.waitForSelector('#network-discovery', { timeout: 5000 })
        .then((e) => e.textContent(), () => null);
      check(note === discovery, `the Add Printer page says ${JSON.stringify(note)} about network discovery`);
    }

    // A custom size beyond the printer's limits is not saved: the page says
    // what is wrong, keeps what was typed, and the printer keeps its media.
    const oversize = [
      { units: 'in', width: '5', length: '2', side: 'width' },
      { units: 'mm', width: '50', length: '5', side: 'length' },
      { units: 'in', width: '3', length: '80', side: 'length' },
    ];
    for (const c of oversize) {
      answer = await page.goto(`${base}/${PRINTER}/media`);
      check(answer && answer.ok(), `GET /${PRINTER}/media answered ${answer && answer.status()}`);
      await page.selectOption('select[name="ready0-size"]', 'custom');
      await page.click(`label[for="ready0-custom-units-${c.units}"]`);
      await page.fill('input[name="ready0-custom-width"]', c.width);
      await page.fill('input[name="ready0-custom-length"]', c.length);
      await page.click('input[type="submit"][value="Save Changes"]');
      const problem = await page.waitForSelector('#media-problem', { timeout: 5000 })
        .then((e) => e.textContent(), () => null);
      const what = `${c.width} x ${c.length} ${c.units}`;
      check(problem !== null && problem.includes(`custom ${c.side}`) && problem.includes('Nothing was saved'),
            `saving ${what} says ${JSON.stringify(problem)}`);
      check(await page.$eval('input[name="ready0-custom-width"]', (e) => e.value) === c.width &&
            await page.$eval('input[name="ready0-custom-length"]', (e) => e.value) === c.length,
            `the page lost the values ${what}`);
      await page.goto(`${base}/${PRINTER}/media`);
      check(await selected(page, 'ready0-size') === 'na_index-4x6_4x6in', `saving ${what} changed the label size`);
    }

    // Printing defaults: the default darkness, 43 % (DENSITY 7), lies between
    // the menu's steps; it is shown selected all the same, so that saving the
    // page unchanged keeps it. Then darkness 64 % (DENSITY 10) and 2 in/s.
    answer = await page.goto(`${base}/${PRINTER}/printing`);
    check(answer && answer.ok(), `GET /${PRINTER}/printing answered ${answer && answer.status()}`);
    await showsDarkness(page, '43', 'at first');
    check(await selected(page, 'print-speed') === '4', 'the speed menu does not show 4 in/s');
    await saveChanges(page, 'the printing defaults unchanged');
    await showsDarkness(page, '43', 'saved unchanged');
    check(await page.isVisible('text=203dpi'), 'the printing page does not show the resolution');
    const scalings = await page.$$eval('select[name="print-scaling"] option', (options) => options.map((o) => o.value));
    for (const scaling of ['auto', 'fill', 'fit', 'none'])
      check(scalings.includes(scaling), `the Scaling menu offers ${scalings.join(', ')}: no ${scaling}`);
    check(await selected(page, 'print-scaling') === 'auto', 'the Scaling menu does not show Automatic');
    await page.selectOption('select[name="print-darkness"]', '64');
    await page.selectOption('select[name="print-speed"]', '2');
    await saveChanges(page, 'the printing defaults');

    // Media: a custom 50 x 30 mm label, continuous, offsets 2.5 and 1 mm.
    answer = await page.goto(`${base}/${PRINTER}/media`);
    check(answer && answer.ok(), `GET /${PRINTER}/media answered ${answer && answer.status()}`);
    await page.selectOption('select[name="ready0-size"]', 'custom');
    check(await page.isVisible('input[name="ready0-custom-width"]'), 'the custom size fields stay hidden');
    await page.click('label[for="ready0-custom-units-mm"]');
    await page.fill('input[name="ready0-custom-width"]', '50');
    await page.fill('input[name="ready0-custom-length"]', '30');
    await page.selectOption('select[name="ready0-tracking"]', 'continuous');
    await page.fill('input[name="ready0-left-offset"]', '2.5');
    await page.fill('input[name="ready0-top-offset"]', '1');
    await page.screenshot({ path: path.join(shotDir, 'web-media.png'), fullPage: true });
    await saveChanges(page, 'the media');

    answer = await page.goto(`${base}/${PRINTER}/printing`);
    await page.screenshot({ path: path.join(shotDir, 'web-printing.png'), fullPage: true });

    // The test label, with the button, as a person prints it.
    await page.goto(`${base}/${PRINTER}/`);
    await Promise.all([page.waitForNavigation(),
                       page.click('input[type="submit"][value="Print Test Page"]')]);
    const banner = await page.textContent('div.banner').catch(() => null);
    check(banner === 'Test page printed.', `the test label button answered ${JSON.stringify(banner)}`);
    const job = await waitForDeviceFile(deviceDir);
    const { lines, bitmap } = parseStream(job.bytes);
    const expected = { SIZE: '50mm,30mm', GAP: '0.000,0.000', SPEED: '2', DENSITY: '10' };
    for (const [name, value] of Object.entries(expected))
      check(commandValue(lines, name) === value,
            `${name} is ${JSON.stringify(commandValue(lines, name))}, not ${value}: ${lines.join(' | ')}`);
    check(bitmap !== null, 'the block has no BITMAP');
    check(bitmap.x === 20 && bitmap.y === 8, `the BITMAP is at ${bitmap.x},${bitmap.y}, not 20,8`);
    // The test label fills the 50 x 30 mm label at 203 dpi: 399 x 239 dots.
    check(bitmap.widthBytes === 50 && bitmap.rows === 239,
          `the BITMAP is ${bitmap.widthBytes} bytes x ${bitmap.rows} rows, not 50 x 239`);
    check(lines[lines.length - 1].startsWith('PRINT '), `the block ends with ${lines[lines.length - 1]}`);
    await page.goto(`${base}/${PRINTER}/`);
    await page.screenshot({ path: path.join(shotDir, 'web-printer.png'), fullPage: true });
    check(lines.indexOf('CLS') >= 0 && lines.indexOf('CLS') < lines.findIndex((l) => l.startsWith('BITMAP')),
          'CLS does not come before the BITMAP');

    // A tall black picture (chromium's screenshot of a black page, 200 x
    // 300) on the wide 50 x 30 mm label (399 x 239 dots): with Scaling
    // Automatic, the default, it is turned and fitted whole, 358 x 239 dots
    // and white at both ends; with Fill chosen on the page it covers the label.
    rmSync(path.join(deviceDir, job.name));
    const picture = await browser.context.newPage();
    await picture.setViewportSize({ width: 200, height: 300 });
    await picture.setContent('<html><body style="margin:0;background:#000"></body></html>');
    const black = path.join(workDir, 'black.png');
    await picture.screenshot({ path: black });
    await picture.close();
    const label = 399 * 239;
    const fitted = await printPicture(app, stateDir, deviceDir, black);
    const fittedDots = countDots(fitted.bytes, fitted.bitmap, 399);
    check(Math.abs(fittedDots - 358 * 239) < 2 * 239,
          `with Scaling Automatic the black picture gave ${fittedDots} dots, not about ${358 * 239} of ${label}`);
    await page.goto(`${base}/${PRINTER}/printing`);
    await page.selectOption('select[name="print-scaling"]', 'fill');
    await saveChanges(page, 'Scaling Fill');
    const filled = await printPicture(app, stateDir, deviceDir, black);
    const filledDots = countDots(filled.bytes, filled.bitmap, 399);
    check(filledDots === label, `with Scaling Fill the black picture gave ${filledDots} dots, not ${label}`);

    // A restart keeps what the pages set, and the pages show it.
    const stopped = await stopServer(server);
    check(stopped.code === 0 || stopped.signal === 'SIGTERM',
          `the server ended with ${JSON.stringify(stopped)}: ${server.output.slice(-4000)}`);
    server = await startServer(app, stateDir, logFile);
    base = `http://127.0.0.1:${server.port}`;
    await page.goto(`${base}/${PRINTER}/printing`);
    check(await selected(page, 'print-darkness') === '64', 'the darkness is not kept over a restart');
    check(await selected(page, 'print-speed') === '2', 'the speed is not kept over a restart');
    check(await selected(page, 'print-scaling') === 'fill', 'the scaling is not kept over a restart');
    await page.goto(`${base}/${PRINTER}/media`);
    check(await selected(page, 'ready0-size') === 'custom', 'the custom size is not kept over a restart');
    check(await selected(page, 'ready0-tracking') === 'continuous', 'the tracking is not kept over a restart');
    const offsets = await page.$eval('input[name="ready0-left-offset"]', (e) => e.value) + ' '
        + await page.$eval('input[name="ready0-top-offset"]', (e) => e.value);
    check(offsets === '2.5 1.0', `the offsets after a restart are ${offsets}, not 2.5 1.0`);

    console.log(`printer_settings: ${browser.executablePath} set darkness, speed, a custom size, tracking`
                + ` and offsets on ${base}/${PRINTER}/, printed a picture fitted (${fittedDots} dots)`
                + ` and filled (${filledDots} of ${label}), printed the test label (${lines.filter((l) => /^(SIZE|GAP|SPEED|DENSITY|BITMAP)/.test(l)).join('; ')})`
                + ` and found the settings after a restart; screenshots in ${shotDir}`);
  } finally {
    if (browser)
      await browser.close();
    await stopServer(server);
  }
}

const [app, workDir, shotDir] = process.argv.slice(2);
if (!app || !workDir) {
  console.error('usage: node printer_settings.mjs APP WORKDIR [SCREENSHOT_DIR]');
  process.exit(2);
}
// A hung browser or server fails the test instead of holding it.
const watchdog = setTimeout(() => {
  console.error('printer_settings: FAILED: no result after 150 s');
  for (const child of running)
    child.kill('SIGKILL');
  process.exit(1);
}, 150000);
watchdog.unref();
main(app, workDir, shotDir || workDir).then(
  () => process.exit(0),
  (error) => {
    console.error(`printer_settings: FAILED: ${error.stack || error}`);
    process.exit(1);
  });
