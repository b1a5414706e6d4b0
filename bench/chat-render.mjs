#!/usr/bin/env node
// Chat rendering benchmark: a 4,000-chunk answer with code blocks, streamed by
// the fake llama-server through the real relay into the chat view in headless
// Chromium, against the same stream consumed by a page that only appends text.
// Prints chunks rendered per second for both, their ratio (goal >= 0.5) and the
// longest main-thread task seen by each (goal: none over 50 ms); medians of
// BENCH_ROUNDS rounds (default 5).
//
//   node bench/chat-render.mjs [build-dir]      (default: build)

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

process.env.TOVEL_BUILD_DIR = resolve(process.argv[2] || process.env.TOVEL_BUILD_DIR || 'build');
const { launchBrowser, openPage, startServer } = await import('../tests/e2e/harness.mjs');
const { ACCESS_KEY, AUTH, benchResult, pageAddress } = await import('./lib.mjs');

const PIECES = [
  'Here ', 'is ', 'a ', '**step** ', 'of ', 'the ', 'plan, ', 'with ', '`inline` ', 'code:\n\n',
  '```js\n', 'for ', '(let ', 'i ', '= ', '0; ', 'i ', '< ', 'n; ', 'i++) ', '{\n', '  sum ', '+= ', 'a[i];\n', '}\n', '```\n\n',
  '- ', 'first ', 'point\n', '- ', 'second ', 'point\n\n',
  'And ', 'a ', 'closing ', 'sentence ', 'for ', 'this ', 'part.\n\n', '### Next\n\n',
];
const REPEAT = 100; // 40 pieces x 100 = 4,000 content chunks
const CHUNKS = PIECES.length * REPEAT;
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);

const dir = mkdtempSync(join(tmpdir(), 'tovel-bench-'));
const script = join(dir, 'script.json');
writeFileSync(script, JSON.stringify([{ content: PIECES, repeat: REPEAT }]));
const server = await startServer({ env: { FAKE_LLAMA_SCRIPT: script, TOVEL_ACCESS_KEY: ACCESS_KEY } });
mkdirSync(join(server.dataDir, 'models'), { recursive: true });
for (const f of ['DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf', 'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf']) {
  writeFileSync(join(server.dataDir, 'models', f), 'gguf');
}
const browser = await launchBrowser();

const watchTasks = () => {
  if (window.__tasks) return;
  window.__longest = 0;
  window.__tasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__longest = Math.max(window.__longest, e.duration);
      window.__tasks.push([Math.round(e.startTime), Math.round(e.duration)]);
    }
  }).observe({ type: 'longtask' });
};

// One round: a fresh page, the baseline, then the chat view, on the same stream.
const round = async () => {
  const { page, context } = await openPage(browser, pageAddress(server.url));
  await page.waitForSelector('#boot-overlay.done', { state: 'attached' });

  // Let the page finish its start-up work (the orb's shader) first.
  await page.waitForTimeout(3000);
  // Baseline: the same stream, each piece appended as text.
  const base = await page.evaluate(async (watch) => {
    new Function(`(${watch})()`)();
    const out = document.createElement('pre');
    document.body.appendChild(out);
    const t0 = performance.now();
    const res = await fetch('/api/chat/stream', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ role: 'user', content: 'go' }], think: true }),
    });
    const reader = res.body.getReader();
    const dec = new TextDecoder();
    let buf = '';
    let chunks = 0;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      const blocks = buf.split('\n\n');
      buf = blocks.pop();
      for (const b of blocks) {
        const line = b.split('\n').find((l) => l.startsWith('data:'));
        if (!line || line.includes('[DONE]')) continue;
        const c = JSON.parse(line.slice(5)).choices?.[0]?.delta?.content;
        if (typeof c === 'string') { out.append(c); chunks++; }
      }
    }
    await new Promise((r) => requestAnimationFrame(() => r()));
    const ms = performance.now() - t0;
    out.remove();
    return { ms, chunks, longest: window.__longest };
  }, watchTasks.toString());

  await page.evaluate((watch) => new Function(`(${watch})()`)(), watchTasks.toString());
  const clickAt = await page.evaluate(() => {
    window.__longest = 0;
    window.__tasks = [];
    return performance.now();
  });
  await page.fill('#d-chat-input', 'Write a long plan with code.');
  // Timed inside the page, from the click to the send button's return to "↑".
  const chatMs = await page.evaluate(() => new Promise((resolve) => {
    const btn = document.querySelector('#d-send-btn');
    const t0 = performance.now();
    new MutationObserver((_, obs) => {
      if (btn.textContent === '↑') {
        obs.disconnect();
        requestAnimationFrame(() => resolve(performance.now() - t0));
      }
    }).observe(btn, { childList: true, characterData: true, subtree: true });
    btn.click();
  }));
  const chat = await page.evaluate(() => ({
    longest: window.__longest,
    tasks: window.__tasks,
    blocks: document.querySelectorAll('#d-messages .ct-bot:last-child .code-block').length,
  }));
  await context.close();

  if (process.env.BENCH_VERBOSE) console.log('chat long tasks [start after click, ms]:', chat.tasks.map(([s, d]) => `${Math.round(s - clickAt)}+${d}`).join(' '));
  if (base.chunks !== CHUNKS) {
    throw new Error(`the baseline saw ${base.chunks} chunks, not ${CHUNKS}: is another model server still on port 17781?`);
  }
  const baseRate = base.chunks / (base.ms / 1000);
  const chatRate = CHUNKS / (chatMs / 1000);
  console.log(`baseline (append text): ${base.chunks} chunks in ${base.ms.toFixed(0)} ms = ${baseRate.toFixed(0)} chunks/s, longest task ${base.longest.toFixed(0)} ms; ` +
    `chat view: ${chatMs.toFixed(0)} ms = ${chatRate.toFixed(0)} chunks/s, longest task ${chat.longest.toFixed(0)} ms, ${chat.blocks} code blocks; ratio ${(chatRate / baseRate).toFixed(2)}`);
  return { ratio: chatRate / baseRate, longest: chat.longest };
};

try {
  // Both timings of a round move by a third and more from round to round on
  // a shared 2-core host (the baseline alone takes 70-150 ms): the figures are
  // medians over rounds, each round a fresh page timing both paths back to back.
  // The model server runs before the first page opens, so every page knows
  // it from its start-up probe and both paths time the stream alone.
  const started = await fetch(`${server.url}/api/chat/start`, {
    method: 'POST', headers: { ...AUTH, 'Content-Type': 'application/json' }, body: JSON.stringify({ model_id: 'deepseek-v4-pro-4b-q4' }),
  });
  if (!(await started.json()).running) throw new Error('the fake model server did not start');
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) rounds.push(await round());
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ratio = median(rounds.map((r) => r.ratio));
  const longest = median(rounds.map((r) => r.longest));
  const over = rounds.filter((r) => r.longest > 50).length;
  console.log(`median of ${ROUNDS} rounds: ratio ${ratio.toFixed(2)} (goal >= 0.5); longest chat task ${longest.toFixed(0)} ms ` +
    `(goal <= 50 ms; the worst round's ${Math.max(...rounds.map((r) => r.longest)).toFixed(0)} ms, ${over} of ${ROUNDS} rounds over)`);
  benchResult('chat rendering chat/plain-append', ratio.toFixed(2), '>= 0.5', ratio >= 0.5);
  benchResult('chat rendering longest task', `${longest.toFixed(0)} ms`, '<= 50 ms', longest <= 50);
} finally {
  await browser.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
