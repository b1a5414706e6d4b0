// Driver of bench/page.sh (see there).
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';
import { launchBrowser, startServer } from '../tests/e2e/harness.mjs';
import { ACCESS_KEY, AUTH, benchResult, pageAddress } from './lib.mjs';

const runs = Number(process.env.BENCH_RUNS || 7);
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
// Median of the finite values (a run without a paint entry has NaN).
const median = (xs) => {
  const ok = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return ok.length ? ok[Math.floor(ok.length / 2)] : NaN;
};

// Records the first animation frame in which `ready()` holds, so both pages
// are timed to the same event: a frame that shows their content.
const PROBE = `(() => {
  const ready = () => location.pathname === '/blank'
    ? !!document.body && document.body.childElementCount > 0
    : !!document.querySelector('#view-chat.active') && document.querySelector('#view-chat').childElementCount > 0;
  const tick = () => {
    if (ready()) { requestAnimationFrame(() => { window.__paintedAt = performance.now(); }); return; }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // When the boot card starts to fade, uncovering what was built under it.
  const overlay = () => document.getElementById('boot-overlay');
  const watchFade = () => {
    if (!overlay()) return;
    new MutationObserver((_, obs) => {
      if (!overlay().classList.contains('done')) return;
      window.__fadeAt = performance.now();
      obs.disconnect();
    }).observe(overlay(), { attributes: true, attributeFilter: ['class'] });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchFade, { once: true });
  else watchFade();
})();`;

const server = await startServer({ env: { TOVEL_ACCESS_KEY: ACCESS_KEY } });
const pageUrl = pageAddress(server.url);
const blank = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>blank</title></head><body><p>blank</p></body></html>');
});
await new Promise((r) => blank.listen(0, '127.0.0.1', r));
const blankUrl = `http://127.0.0.1:${blank.address().port}/blank`;
const browser = await launchBrowser();
try {
  // Sizes of what the page's first load fetches.
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const bodies = [];
  page.on('response', async (res) => {
    try {
      bodies.push({ url: new URL(res.url()).pathname, size: (await res.body()).length });
    } catch {
      // Redirects and aborted requests carry no body.
    }
  });
  await page.goto(pageUrl, { waitUntil: 'networkidle' });
  await page.waitForTimeout(500);
  await context.close();
  const fetchBytes = async (path) => Buffer.from(await (await fetch(server.url + path, { headers: AUTH })).arrayBuffer());
  const html = (await fetchBytes('/')).toString();
  const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
  const style = /href="(\/assets\/index-[^"]+\.css)"/.exec(html)?.[1];
  const three = /"(\/assets\/three-[^"]+\.js)"/.exec(html)?.[1];
  console.log('asset                          raw        gzip');
  for (const [name, path] of [['application script', script], ['style sheet', style], ['three.js (not counted)', three]]) {
    if (!path) continue;
    const b = await fetchBytes(path);
    console.log(`${name.padEnd(30)} ${kb(b.length).padStart(9)}  ${kb(gzipSync(b, { level: 9 }).length).padStart(9)}`);
  }
  const total = bodies.reduce((s, b) => s + b.size, 0);
  const withoutThree = bodies.filter((b) => !b.url.includes('/three-')).reduce((s, b) => s + b.size, 0);
  console.log(`first view loads ${bodies.length} files, ${kb(total)} (${kb(withoutThree)} without three.js)`);

  // First painted frame, alternating the two pages so load on the machine hits both alike.
  const time = async (url) => {
    const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await ctx.addInitScript(PROBE);
    const p = await ctx.newPage();
    await p.goto(url);
    await p.waitForFunction(() => window.__paintedAt && (location.pathname === '/blank' || window.__fadeAt),
      null, { timeout: 30000 });
    // The paint entry is recorded when the frame is presented, which comes
    // after the animation frame that set __paintedAt: wait for it.
    const ms = await p.evaluate(() => new Promise((resolve) => {
      const done = (fcp) => resolve({ view: window.__paintedAt, fcp, fade: window.__fadeAt });
      new PerformanceObserver((list) => {
        const e = list.getEntriesByName('first-contentful-paint')[0];
        if (e) done(e.startTime);
      }).observe({ type: 'paint', buffered: true });
      setTimeout(() => done(NaN), 10000);
    }));
    await ctx.close();
    return ms;
  };
  await time(blankUrl);
  await time(pageUrl);
  const chat = [];
  const base = [];
  for (let i = 0; i < runs; i++) {
    base.push(await time(blankUrl));
    chat.push(await time(pageUrl));
  }
  const c = median(chat.map((x) => x.view));
  const b = median(base.map((x) => x.view));
  const cf = median(chat.map((x) => x.fcp));
  const bf = median(base.map((x) => x.fcp));
  console.log(`first contentful paint (boot card): page ${cf.toFixed(0)} ms, blank page ${bf.toFixed(0)} ms, ratio ${(cf / bf).toFixed(2)}x`);
  const fade = median(chat.map((x) => x.fade));
  const lateRuns = chat.filter((x) => !(x.view <= x.fade)).length;
  console.log(`first frame showing the chat view: ${c.toFixed(0)} ms, blank page ${b.toFixed(0)} ms (medians of ${runs})`);
  console.log(`boot card starts to fade at ${fade.toFixed(0)} ms; chat view ready after it began fading in ${lateRuns} of ${runs} runs`);
  benchResult('boot card first paint page/blank', `${(cf / bf).toFixed(2)}x`, '<= 1.5x', cf / bf <= 1.5);
  benchResult('chat view ready under the boot card', `${c.toFixed(0)} ms, fade ${fade.toFixed(0)} ms`,
    'ready before the fade, every run', lateRuns === 0);
} finally {
  await browser.close();
  blank.close();
  await server.stop();
}
