// The page keeps the user's work: a streaming answer stays in its own
// session, a picture too large for browser storage never costs the chat's
// text, and damaged stored sessions never lock the page.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { createServer } from 'node:http';
import { artifact, startApp } from './harness.mjs';

const MODEL_FILES = [
  'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf',
  'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf',
];

function installModel(server) {
  mkdirSync(join(server.dataDir, 'models'), { recursive: true });
  for (const f of MODEL_FILES) writeFileSync(join(server.dataDir, 'models', f), 'gguf');
}

async function ready(page) {
  await page.waitForSelector('#boot-overlay.done', { state: 'attached' });
  await page.waitForSelector('#d-chat-input');
}

async function send(page, text) {
  await page.fill('#d-chat-input', text);
  await page.press('#d-chat-input', 'Enter');
}

const idle = (page) =>
  page.waitForFunction(() => document.querySelector('#d-send-btn')?.textContent === '↑', null, { timeout: 60000 });
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tovel_d_sessions') || '[]'));

// Session B: a finished exchange whose last message is an answer.
const SESSION_B = {
  id: 'ds_1000',
  title: 'Older chat',
  updatedAt: 1000,
  messages: [
    { role: 'user', text: 'question B', image: null, ts: 1000 },
    { role: 'assistant', text: 'Answer B', thinking: 'thought B', tps: 2.5, ts: 1001 },
  ],
};

describe('the page keeps the user\'s work', () => {
  it('keeps a streaming answer in its own session while another session is shown', async (t) => {
    const pieces = Array.from({ length: 12 }, (_, i) => `part${i} `);
    const { server, page, errors } = await startApp(t, {
      env: { FAKE_LLAMA_REPLIES: JSON.stringify([{ reasoning: ['thinking A'], content: pieces, chunk_delay_ms: 250 }]) },
      storage: { tovel_d_sessions: JSON.stringify([SESSION_B]), tovel_d_active: SESSION_B.id },
    });
    installModel(server);
    await ready(page);
    await page.click('#d-new-session');
    await send(page, 'hello A');
    await page.waitForFunction(() => document.querySelector('#d-messages .ct-bot:last-child .ct-body')?.textContent.includes('part0'),
      null, { timeout: 60000 });

    await page.click(`#d-session-tree .session-item[data-session="${SESSION_B.id}"]`);
    // Watch B's bubble until A's stream has ended: nothing of A may appear in it.
    await page.evaluate(() => {
      window.__seenInB = [];
      const observe = () => {
        const bot = document.querySelector('#d-messages .ct-bot:last-child');
        window.__seenInB.push(bot?.textContent ?? '');
        if (document.querySelector('#d-send-btn')?.textContent !== '↑') requestAnimationFrame(observe);
      };
      observe();
    });
    await idle(page);
    const seen = await page.evaluate(() => window.__seenInB);
    assert.ok(seen.length > 1);
    for (const text of seen) {
      assert.doesNotMatch(text, /part\d|thinking A/);
      assert.match(text, /Answer B/);
    }
    assert.equal(await page.textContent('#d-messages .ct-bot:last-child .ct-body'), 'Answer B');
    assert.equal(await page.textContent('#d-messages .ct-bot:last-child .ct-tps'), '2.5 tok/s');
    assert.equal(await page.textContent('#d-messages .ct-bot:last-child .ct-think-text'), 'thought B');
    assert.equal(await page.locator('#d-messages .ct-cursor').count(), 0);

    // A is complete in storage and on screen.
    const sessions = await stored(page);
    const a = sessions.find((s) => s.id !== SESSION_B.id);
    assert.equal(a.messages.at(-1).text, pieces.join(''));
    assert.equal(a.messages.at(-1).thinking, 'thinking A');
    assert.deepEqual(sessions.find((s) => s.id === SESSION_B.id), SESSION_B);
    await page.click(`#d-session-tree .session-item[data-session="${a.id}"]`);
    assert.equal(await page.textContent('#d-messages .ct-bot:last-child .ct-body'), pieces.join(''));
    assert.deepEqual(errors, []);
  });

  it('saves every text when a picture is too large for browser storage', async (t) => {
    const { server, page, errors } = await startApp(t, { env: { FAKE_LLAMA_REPLIES: JSON.stringify(['Seen it.']) } });
    installModel(server);
    await ready(page);
    await page.evaluate(() => {
      window.__notes = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('quiet-note')) window.__notes += 1;
      }).observe(document.body, { childList: true });
    });

    // A photo of several megabytes: as a data URL it outgrows the storage quota.
    const photo = Buffer.alloc(4 * 1024 * 1024, 0x5a);
    Buffer.from('89504e470d0a1a0a', 'hex').copy(photo);
    await page.setInputFiles('#d-vision-input', { name: 'photo.png', mimeType: 'image/png', buffer: photo });
    await page.waitForSelector('#d-attach-row:not([hidden])');
    await send(page, 'what is in this photo');
    await idle(page);
    await send(page, 'typed after the photo');
    await idle(page);
    await page.click('.look-dot[data-look="void"]');
    await page.click('#rail-settings-btn');
    await page.click('[data-set-bg="off"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__notes), 1);
    // The picture stays on screen for this page's life.
    assert.equal(await page.locator('#d-messages .ct-pic').count(), 1);

    await page.reload();
    await ready(page);
    const texts = await page.$$eval('#d-messages .ct-user .ct-text', (els) => els.map((e) => e.textContent));
    assert.deepEqual(texts, ['[picture not kept: storage full]\nwhat is in this photo', 'typed after the photo']);
    assert.deepEqual(await page.$$eval('#d-messages .ct-bot .ct-body', (els) => els.map((e) => e.textContent)),
      ['Seen it.', 'Seen it.']);
    assert.equal(await page.getAttribute('html', 'data-look'), 'void');
    assert.match(await page.getAttribute('#d-ambient-bg', 'class'), /\boff\b/);
    await page.screenshot({ path: artifact('keep-picture-dropped.png') });
    assert.deepEqual(errors, []);
  });

  it('boots with damaged stored sessions and the rail works', async (t) => {
    const damaged = [
      {
        id: 'ds_2000',
        title: 'Damaged',
        messages: [
          { role: 'user', text: 'question', ts: 1 },
          { role: 'assistant', text: 'answer without speed' },
          { role: 'assistant', text: null, thinking: ['x'], tps: '7' },
          'not a message',
          { role: 'tool', text: 'unknown role' },
        ],
      },
      { id: 42, messages: 'nope' },
      null,
    ];
    const { page, errors } = await startApp(t, {
      storage: { tovel_d_sessions: JSON.stringify(damaged), tovel_d_active: 'ds_2000' },
    });
    await ready(page);
    assert.deepEqual(await page.$$eval('#d-messages .ct-msg', (els) => els.map((e) => e.querySelector('.ct-text, .ct-body').textContent)),
      ['question', 'answer without speed', '']);
    assert.equal(await page.locator('#d-messages .ct-tps:not([hidden])').count(), 0);
    assert.equal(await page.locator('#d-session-tree .session-item').count(), 1);
    await page.click('.rail-btn[data-view="models"]');
    await page.waitForSelector('#view-models.active');
    await page.keyboard.press('Control+K');
    await page.waitForSelector('#cmd-modal.open');
    assert.deepEqual(errors, []);
  });
});

describe('no stuck states', () => {
  it('says why voice input stopped, and draws the orb in 2-D when its shader fails', async (t) => {
    const { page, context, errors } = await startApp(t);
    await context.addInitScript(() => {
      // A recogniser like an offline WebView's: it fails with "network", or
      // just ends, as window.__voiceEnd says.
      window.SpeechRecognition = class {
        start() {
          setTimeout(() => {
            if (window.__voiceEnd === 'network') this.onerror?.({ error: 'network' });
            this.onend?.();
          }, 20);
        }
        stop() {}
      };
      window.__voiceEnd = 'network';
      const real = WebGLRenderingContext.prototype.getShaderParameter;
      WebGLRenderingContext.prototype.getShaderParameter = function (shader, pname) {
        return pname === this.COMPILE_STATUS ? false : real.call(this, shader, pname);
      };
    });
    await page.reload();
    await ready(page);

    await page.keyboard.press('Control+J');
    await page.waitForFunction(() => /online service/.test(document.querySelector('#d-voice-out')?.textContent));
    assert.equal(await page.isVisible('#voice-modal'), true);
    await page.click('#d-voice-close');
    await page.evaluate(() => { window.__voiceEnd = 'silence'; });
    await page.click('#d-voice-btn');
    await page.waitForFunction(() => /ended without a prompt/.test(document.querySelector('#d-voice-out')?.textContent));
    await page.click('#d-voice-close');

    await page.waitForFunction(() => document.querySelector('#d-reactor-fps')?.textContent === 'RENDER · 2D');
    // The orb's centre is drawn in its colours, not left blank.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('#d-reactor-canvas');
      const ctx = canvas?.getContext('2d');
      if (!ctx || canvas.width === 0) return false;
      const [r, g, b] = ctx.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
      return r + g + b > 200;
    });
    assert.equal(await page.locator('#d-reactor-canvas').count(), 1);
    assert.deepEqual(errors.filter((e) => !/Orb shader/.test(e)), []);
  });

  it('keeps a running download\'s meter when the store refreshes its cards', async (t) => {
    // A model hub that sends half of every file, then holds the rest until released.
    let release;
    const released = new Promise((r) => { release = r; });
    const hub = createServer((req, res) => {
      const body = Buffer.alloc(64 * 1024, 7);
      res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
      if (req.method === 'HEAD') return res.end();
      // Progress is reported on arriving data, a little after the headers.
      res.write(body.subarray(0, 1024));
      setTimeout(() => res.write(body.subarray(1024, body.length / 2)), 400);
      released.then(() => setTimeout(() => res.end(body.subarray(body.length / 2)), 500));
    });
    await new Promise((r) => hub.listen(0, '127.0.0.1', r));
    t.after(() => new Promise((r) => { release(); hub.closeAllConnections(); hub.close(() => r()); }));
    const hubUrl = `http://127.0.0.1:${hub.address().port}`;
    const { page, errors } = await startApp(t, { env: { TOVEL_HUB_URL: hubUrl } });
    await ready(page);
    await page.click('.rail-btn[data-view="models"]');
    const model = '.ms-card[data-model="deepseek-v4-pro-4b-q4"]';
    await page.waitForSelector(`${model} .ms-dl-mod`);
    await page.click(`${model} .ms-dl-mod`);
    await page.waitForFunction((sel) => /[1-9]\d*% · /.test(document.querySelector(`${sel} .ms-prog`)?.textContent), model);

    // A refresh (as after a sibling card finishes) rebuilds every card.
    await page.$eval(model, (el) => { el.dataset.old = '1'; });
    await page.click('#ms-refresh-btn');
    await page.waitForFunction((sel) => document.querySelector(sel) && !document.querySelector(sel).dataset.old, model);
    const meter = await page.$eval(`${model} .ms-prog`, (el) => ({ hidden: el.hidden, text: el.textContent }));
    assert.equal(meter.hidden, false);
    assert.match(meter.text, /[1-9]\d*% · /);
    // It goes on updating the new card to the end.
    release();
    await page.waitForFunction((sel) => document.querySelector(`${sel} .chip`)?.textContent === 'READY ON DISK', model, { timeout: 60000 });
    assert.deepEqual(errors, []);
  });
});
