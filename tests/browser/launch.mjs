// Starts Debian's chromium headless for the browser tests, through
// playwright-core, which drives it and never downloads a browser of its own.

import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

// Switches that keep chromium quiet and local: no GPU, no QUIC, no first-run
// pages, and none of its own traffic (updates, sync, background fetches).
export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// True when file exists and may be run.
function isExecutable(file) {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// The chromium to run: $CHROMIUM, else chromium on PATH, else
// /usr/bin/chromium; null when there is none.
export function findChromium(env = process.env) {
  if (env.CHROMIUM)
    return isExecutable(env.CHROMIUM) ? env.CHROMIUM : null;
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    if (dir && isExecutable(path.join(dir, 'chromium')))
      return path.join(dir, 'chromium');
  }
  return isExecutable('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

// Launches chromium headless with a fresh profile in a temporary folder.
// Returns { context, executablePath, close }: close ends the browser and
// removes the profile. Throws when no chromium can be found or started.
export async function launchChromium(options = {}) {
  const executablePath = findChromium();
  if (!executablePath)
    throw new Error('chromium not found: install Debian\'s chromium or set $CHROMIUM');
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'kq212-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout: 30000,
      ...options,
    });
  } catch (error) {
    rmSync(userDataDir, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    executablePath,
    async close() {
      try {
        await context.close();
      } finally {
        rmSync(userDataDir, { recursive: true, force: true });
      }
    },
  };
}
