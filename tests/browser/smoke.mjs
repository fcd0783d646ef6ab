// Browser smoke test: a page with a form, served by a local HTTP server of
// its own, filled in and submitted in Debian's headless chromium; the values
// must reach the server and the answer must show them.
//
//   node smoke.mjs SCREENSHOT.png
//
// Exit status 0 when every check passed, 1 otherwise.

import http from 'node:http';
import { launchChromium } from './launch.mjs';

const FORM = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Label settings</title></head>
<body>
<h1>Label settings</h1>
<form method="post" action="/settings">
  <label>Media <select name="media">
    <option value="w144h72">2 x 1 in</option>
    <option value="w288h432">4 x 6 in</option>
    <option value="oe_60x40mm">60 x 40 mm</option>
  </select></label>
  <label>Label name <input type="text" name="label-name" value=""></label>
  <button type="submit">Save</button>
</form>
</body></html>`;

// Replaces the characters HTML gives a meaning to.
function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// Starts the form server on a free port of 127.0.0.1. Each POST /settings is
// recorded in received and answered with a page that shows its values.
function startServer(received) {
  const server = http.createServer((request, response) => {
    if (request.method === 'GET' && request.url === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(FORM);
      return;
    }
    if (request.method === 'POST' && request.url === '/settings') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        const values = Object.fromEntries(new URLSearchParams(body));
        received.push({ contentType: request.headers['content-type'], values });
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(`<!DOCTYPE html><html><head><meta charset="utf-8"><title>Saved</title></head>
<body><p id="saved">Saved ${escapeHtml(values.media ?? '')} for ${escapeHtml(values['label-name'] ?? '')}</p></body></html>`);
      });
      return;
    }
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found\n');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Fails the test with message.
function check(condition, message) {
  if (!condition)
    throw new Error(message);
}

// Runs the test; resolves when every check passed.
async function main(screenshotPath) {
  const received = [];
  const server = await startServer(received);
  const { port } = server.address();
  const base = `http://127.0.0.1:${port}`;
  let browser;
  try {
    browser = await launchChromium();
    const page = await browser.context.newPage();
    const loaded = await page.goto(`${base}/`);
    check(loaded && loaded.ok(), `GET / answered ${loaded && loaded.status()}`);
    check((await page.title()) === 'Label settings', 'the form page did not load');

    await page.selectOption('select[name="media"]', 'w288h432');
    await page.fill('input[name="label-name"]', 'Dock 3 & "fragile"');
    await Promise.all([page.waitForURL(`${base}/settings`), page.click('button[type="submit"]')]);

    check(received.length === 1, `the server received ${received.length} submissions, not 1`);
    const { contentType, values } = received[0];
    check(contentType === 'application/x-www-form-urlencoded', `form sent as ${contentType}`);
    check(values.media === 'w288h432', `media arrived as ${JSON.stringify(values.media)}`);
    check(values['label-name'] === 'Dock 3 & "fragile"',
          `label-name arrived as ${JSON.stringify(values['label-name'])}`);
    const shown = await page.textContent('#saved');
    check(shown === 'Saved w288h432 for Dock 3 & "fragile"', `the answer shows ${JSON.stringify(shown)}`);

    await page.screenshot({ path: screenshotPath, fullPage: true });
    console.log(`browser_smoke: ${browser.executablePath} (${browser.context.browser()?.version() ?? 'chromium'})`
                + ` filled and submitted the form at ${base}; screenshot ${screenshotPath}`);
  } finally {
    if (browser)
      await browser.close();
    server.close();
  }
}

const screenshotPath = process.argv[2];
if (!screenshotPath) {
  console.error('usage: node smoke.mjs SCREENSHOT.png');
  process.exit(2);
}
// A hung browser fails the test instead of holding it.
const watchdog = setTimeout(() => {
  console.error('browser_smoke: FAILED: no result after 90 s');
  process.exit(1);
}, 90000);
watchdog.unref();
main(screenshotPath).then(
  () => process.exit(0),
  (error) => {
    console.error(`browser_smoke: FAILED: ${error.stack || error}`);
    process.exit(1);
  });
