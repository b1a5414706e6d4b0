// Shared helpers for the browser tests: the real server on a free loopback
// port with its own data folder, and Debian's Chromium driven by
// playwright-core. Everything started here is stopped by the test's cleanup.
//
// Exports:
//   BUILD_DIR                      the build folder (run.sh sets TOVEL_BUILD_DIR)
//   startServer({ env, path, args }) → { url, key, pageURL, authHeaders, port, dataRoot, dataDir, proc, stderr(), stop() }
//       Runs `<build>/tovel -headless -port 0` with LOCALAPPDATA set to a fresh
//       temporary folder (dataDir = <dataRoot>/TOVEL-AI) and PATH = path
//       (default "<build>/fakes:/usr/bin:/bin"); resolves once it logs its address.
//       `url` is the bare http://127.0.0.1:PORT; `key` the access key from the
//       log line (random unless env sets TOVEL_ACCESS_KEY); `pageURL` the
//       address with ?key=; `authHeaders` the { Authorization: 'Bearer …' }
//       every request from Node must carry (fetch(`${url}/api/…`, { headers: authHeaders })).
//   launchBrowser() → playwright Browser (headless Debian chromium, no sandbox,
//       no background networking)
//   openPage(browser, url, { viewport, storage, reducedMotion }) → { page, context, errors }
//       A fresh browser context (own storage); `storage` pre-seeds localStorage.
//       A url of a server started here is opened with its key (?key=…), so the
//       context gets the access cookie and the page lands on the bare address.
//       reducedMotion defaults to "reduce", which stills the backdrop's slow
//       drift so a busy machine spends its time on the test.
//       `errors` collects console errors and uncaught page errors, except the
//       resource errors of routes the server reports as not built (501).
//   startApp(t, opts) → { server, browser, page, context, errors }
//       startServer + launchBrowser + openPage, with cleanup registered on the
//       node:test context `t` (a test or a suite's `before`).
//   artifact(name) → absolute path under tests/e2e/artifacts/ (git-ignored)
//   waitFor(fn, { timeout, interval }) → polls an async predicate in Node

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const require = createRequire(join(repo, 'web', 'package.json'));
const { chromium } = require('playwright-core');

export const BUILD_DIR = resolve(process.env.TOVEL_BUILD_DIR || join(repo, 'build'));

export function artifact(name) {
  const dir = join(here, 'artifacts');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

export async function waitFor(fn, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting (last: ${last})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Access keys of the servers started here, by origin, so openPage can hand
// the browser its cookie.
const keysByOrigin = new Map();

export async function startServer({ env = {}, path, args = [] } = {}) {
  const dataRoot = mkdtempSync(join(tmpdir(), 'tovel-e2e-'));
  const proc = spawn(join(BUILD_DIR, 'tovel'), ['-headless', '-port', '0', ...args], {
    env: {
      HOME: process.env.HOME ?? dataRoot,
      LANG: 'C.UTF-8',
      ...env,
      LOCALAPPDATA: dataRoot,
      PATH: path ?? `${join(BUILD_DIR, 'fakes')}:/usr/bin:/bin`,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  let exited = false;
  const exitPromise = new Promise((r) => {
    proc.on('exit', () => { exited = true; r(); });
    // A program that could not be started never exits.
    proc.on('error', () => { exited = true; r(); });
  });
  const stop = async () => {
    if (!exited) {
      proc.kill('SIGTERM');
      const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exitPromise;
      clearTimeout(killer);
    }
    rmSync(dataRoot, { recursive: true, force: true });
  };
  try {
    const [url, key] = await new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error(`server did not report its address:\n${log}`)), 15000);
      proc.stderr.setEncoding('utf8');
      proc.stderr.on('data', (chunk) => {
        log += chunk;
        const m = /headless daemon listening at (http:\/\/127\.0\.0\.1:\d+)\/\?key=([A-Za-z0-9._~-]+)\n/.exec(log);
        if (m) { clearTimeout(timer); res([m[1], m[2]]); }
      });
      proc.on('error', (err) => { clearTimeout(timer); rej(err); });
      proc.on('exit', (code) => { clearTimeout(timer); rej(new Error(`server exited (${code}):\n${log}`)); });
    });
    keysByOrigin.set(url, key);
    return {
      url,
      key,
      pageURL: `${url}/?key=${key}`,
      authHeaders: { Authorization: `Bearer ${key}` },
      port: Number(new URL(url).port),
      dataRoot,
      dataDir: join(dataRoot, 'TOVEL-AI'),
      proc,
      stderr: () => log,
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TOVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

export async function openPage(browser, url, { viewport = { width: 1440, height: 900 }, storage, reducedMotion = 'reduce' } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion });
  if (storage) {
    await context.addInitScript((entries) => {
      // Seed only on the first load, so a reload sees what the page stored.
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  const page = await context.newPage();
  const errors = [];
  const notBuilt = new Set();
  page.on('response', (res) => { if (res.status() === 501) notBuilt.add(res.url()); });
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const loc = msg.location()?.url ?? '';
    if (msg.text().startsWith('Failed to load resource') && notBuilt.has(loc)) return;
    errors.push(loc ? `${msg.text()} (${loc})` : msg.text());
  });
  page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));
  if (url) {
    const u = new URL(url);
    const key = keysByOrigin.get(u.origin);
    if (key && !u.searchParams.has('key')) u.searchParams.set('key', key);
    await page.goto(u.href);
  }
  return { page, context, errors };
}

export async function startApp(t, opts = {}) {
  const server = await startServer(opts);
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const { page, context, errors } = await openPage(browser, server.url, opts);
  return { server, browser, page, context, errors };
}
