// The chat view against the real server and the fake llama-server: sessions,
// streaming with reasoning, the picture rule, stop, and the failure texts.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';

const MODEL_FILES = [
  'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf',
  'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf',
];
// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function openChat(browser, url, opts) {
  const res = await openPage(browser, url, opts);
  await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
  await res.page.waitForSelector('#d-chat-input');
  return res;
}

async function send(page, text) {
  await page.fill('#d-chat-input', text);
  await page.press('#d-chat-input', 'Enter');
}

const lastBody = (page) => page.$eval('#d-messages .ct-bot:last-child .ct-body', (el) => el.textContent);
const idle = (page) => page.waitForFunction(() => document.querySelector('#d-send-btn')?.textContent === '↑', null, { timeout: 30000 });

describe('chat view with the fake model server', () => {
  let server;
  let browser;
  let dir;
  let script;
  let log;

  const reply = (r) => writeFileSync(script, JSON.stringify([r]));
  const requests = () =>
    readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.event === 'request');

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tovel-chat-'));
    script = join(dir, 'script.json');
    log = join(dir, 'fake.log');
    writeFileSync(log, '');
    reply('Hello from the fake model.');
    writeFileSync(join(dir, 'pic.png'), PNG);
    server = await startServer({ env: { FAKE_LLAMA_SCRIPT: script, FAKE_LLAMA_LOG: log } });
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    for (const f of MODEL_FILES) writeFileSync(join(server.dataDir, 'models', f), 'gguf');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows the hero first, then a session titled from the first message with its reasoning split from the answer', async () => {
    const { page, context, errors } = await openChat(browser, server.url);
    assert.equal(await page.isVisible('#d-hero'), true);
    await waitFor(() => page.$eval('#d-hw-term', (el) => el.textContent.includes('threads')), { timeout: 15000 });
    await page.screenshot({ path: artifact('chat-hero.png') });

    reply({ content: ['<think>', 'step 1', '</think>', 'Hi'], chunk_delay_ms: 400 });
    const text = 'Explain the orb shader in one breath, please, with all details';
    await send(page, text);
    // While streaming: the reasoning box is open with "step 1" and the answer is still empty.
    await page.waitForFunction(() => document.querySelector('.ct-think-text')?.textContent === 'step 1', null, { timeout: 30000 });
    assert.equal(await page.textContent('#d-send-btn'), '■');
    assert.equal(await page.isVisible('.ct-think-text'), true);
    await idle(page);
    assert.equal(await lastBody(page), 'Hi');
    assert.equal(await page.textContent('.ct-think-text'), 'step 1');
    assert.equal(await page.textContent('.ct-think-len'), '6 chars');
    assert.equal(await page.isVisible('#d-hero'), false);

    const { sessions, activeId } = await page.evaluate(() => window.__getChatSessions());
    assert.equal(sessions.length, 1);
    assert.equal(sessions[0].id, activeId);
    assert.match(activeId, /^ds_\d+$/);
    assert.equal(sessions[0].title, text.slice(0, 40));
    assert.equal(await page.textContent('#d-session-tree .session-item.active .session-title'), text.slice(0, 40));
    assert.equal(await page.textContent('#d-top-llm-txt'), '4B PRO · READY');

    // The think switch goes out with the request.
    await page.click('#d-think-btn');
    assert.equal(await page.textContent('#d-think-btn'), '○ Think OFF');
    reply({
      reasoning: 'The user wants code. I will write a tiny shader and explain the matrix.',
      content: [
        'Here is a **Bayer** shader:\n\n```glsl\nfloat bayer4(vec2 p) {\n  return fract(p.x * 0.5 + p.y * 0.25);\n}\n```\n\n',
        'It uses `fract` to <b>stay</b> cheap.',
      ],
    });
    await send(page, 'Now write the shader');
    await idle(page);
    const last = requests().at(-1).body;
    assert.equal(last.messages.length, 3);
    assert.deepEqual(last.messages[1], { role: 'assistant', content: 'Hi' });
    assert.equal(await page.$eval('#d-messages .ct-bot:last-child .ct-think-text', (el) => el.textContent),
      'The user wants code. I will write a tiny shader and explain the matrix.');
    // Folded once the stream is over; a click opens it.
    assert.equal(await page.isVisible('#d-messages .ct-bot:last-child .ct-think-text'), false);
    await page.click('#d-messages .ct-bot:last-child .ct-think-toggle');
    assert.equal(await page.isVisible('#d-messages .ct-bot:last-child .ct-think-text'), true);
    assert.equal(await page.$$eval('#d-messages .ct-bot:last-child .code-block', (els) => els.length), 1);
    // Model text is shown as text, never as markup.
    assert.equal(await page.$$eval('#d-messages b', (els) => els.length), 0);
    assert.match(await lastBody(page), /<b>stay<\/b>/);
    await page.screenshot({ path: artifact('chat-conversation.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('sends a picture only on the last user turn, and a picture alone starts a "Vision Chat"', async () => {
    const { page, context, errors } = await openChat(browser, server.url);
    reply('I see a single pixel.');
    const before = requests().length;
    await page.setInputFiles('#d-vision-input', join(dir, 'pic.png'));
    await page.waitForSelector('#d-attach-row:not([hidden])');
    assert.equal(await page.textContent('#d-attach-lbl'), 'pic.png');
    await page.click('#d-send-btn');
    await idle(page);
    assert.equal(await page.isHidden('#d-attach-row'), true);
    let { sessions } = await page.evaluate(() => window.__getChatSessions());
    assert.equal(sessions[0].title, 'Vision Chat');
    assert.equal(sessions[0].messages[0].text, 'Describe this image.');

    await page.setInputFiles('#d-vision-input', join(dir, 'pic.png'));
    await page.waitForSelector('#d-attach-row:not([hidden])');
    await send(page, 'And this one?');
    await idle(page);
    const [first, second] = requests().slice(before).map((r) => r.body.messages);
    const url = `data:image/png;base64,${PNG.toString('base64')}`;
    const parts = (t) => [{ type: 'image_url', image_url: { url } }, { type: 'text', text: t }];
    assert.deepEqual(first, [{ role: 'user', content: parts('Describe this image.') }]);
    assert.deepEqual(second, [
      { role: 'user', content: 'Describe this image.' },
      { role: 'assistant', content: 'I see a single pixel.' },
      { role: 'user', content: parts('And this one?') },
    ]);
    assert.equal(await page.$$eval('#d-messages .ct-pic', (els) => els.length), 2);
    ({ sessions } = await page.evaluate(() => window.__getChatSessions()));
    assert.equal(sessions.length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('follows a long answer to its end, unless the reader scrolls up while it streams', async () => {
    const { page, context, errors } = await openChat(browser, server.url);
    const block = 'A paragraph of the plan.\n\n```js\nlet x = 1;\nx += 2;\n```\n\n- one\n- two\n\n';
    const gap = () => page.$eval('#d-chat-scroll', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    // Blocks far from view take their real height only when shown: the view
    // must still come to rest on the end.
    // 400 blocks arriving at once are more than one frame draws: they settle
    // over several frames, ending as the same answer a redraw shows.
    reply({ content: Array(400).fill(block) });
    await send(page, 'A long plan');
    await idle(page);
    await waitFor(async () => (await gap()) <= 2, { timeout: 5000 });
    assert.equal(await page.$$eval('#d-messages .ct-bot:last-child .code-block', (els) => els.length), 400);
    const settled = await lastBody(page);
    assert.equal(settled.split('A paragraph of the plan.').length - 1, 400);
    assert.doesNotMatch(settled, /▌/);
    await page.evaluate(() => window.__chatSelectSession(window.__getChatSessions().activeId));
    assert.equal(await lastBody(page), settled);

    reply({ content: Array(150).fill(block), chunk_delay_ms: 20 });
    await send(page, 'Another long plan');
    await page.waitForFunction(() => document.querySelectorAll('#d-messages .ct-bot:last-child .code-block').length > 20, null, { timeout: 30000 });
    const box = await page.locator('#d-chat-scroll').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -3000);
    await waitFor(async () => (await gap()) > 1000, { timeout: 5000 });
    const readAt = await page.$eval('#d-chat-scroll', (el) => el.scrollTop);
    await idle(page);
    assert.equal(await page.$eval('#d-chat-scroll', (el) => el.scrollTop), readAt);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('stops a running answer with the send button and keeps what arrived', async () => {
    const { page, context, errors } = await openChat(browser, server.url);
    reply({ content: 'one two three four five six', hang_after: 3 });
    await send(page, 'Count slowly');
    await waitFor(async () => (await lastBody(page)).includes('two'), { timeout: 30000 });
    assert.equal(await page.textContent('#d-send-btn'), '■');
    await page.click('#d-send-btn');
    await idle(page);
    const body = await lastBody(page);
    assert.match(body, /^one two/);
    assert.doesNotMatch(body, /⚠|▌/);
    const { sessions } = await page.evaluate(() => window.__getChatSessions());
    assert.match(sessions[0].messages[1].text, /^one two/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('shows the server error of a failed answer, and the Model Store note when the request itself fails', async () => {
    const { page, context, errors } = await openChat(browser, server.url);
    reply({ status: 500, body: '{"error":{"message":"context overflow"}}' });
    await send(page, 'Too long');
    await idle(page);
    assert.match(await lastBody(page), /⚠ .*context overflow/);

    // The relay refuses a body it cannot read: the note points at the Model Store.
    await page.route('**/api/chat/stream', (route) => route.fulfill({ status: 503, contentType: 'text/plain', body: 'relay unavailable' }));
    await send(page, 'Again');
    await idle(page);
    assert.equal(await lastBody(page),
      '⚠ relay unavailable. Use Model Store in the left rail to download & launch DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF.');
    assert.equal(await page.$$eval('#d-messages .ct-bot:last-child .ct-body strong', (els) => els.map((e) => e.textContent).join('|')),
      'Model Store|DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF');
    await context.close();
    assert.deepEqual(errors.filter((e) => !e.includes('503')), []);
  });

  it('writes only the newest 40 sessions, so a reload shows 40', async () => {
    const stored = Array.from({ length: 45 }, (_, i) => ({
      id: `ds_${1000 + 45 - i}`, title: `Old ${45 - i}`, updatedAt: 1000 + 45 - i, messages: [],
    }));
    const { page, context } = await openChat(browser, server.url, {
      storage: { tovel_d_sessions: JSON.stringify(stored), tovel_d_active: '' },
    });
    assert.equal((await page.evaluate(() => window.__getChatSessions())).sessions.length, 45);
    await page.evaluate(() => window.__chatNewSession());
    assert.equal((await page.evaluate(() => window.__getChatSessions())).sessions.length, 46);
    await page.reload();
    await page.waitForSelector('#d-chat-input');
    const { sessions, activeId } = await page.evaluate(() => window.__getChatSessions());
    assert.equal(sessions.length, 40);
    assert.equal(sessions[0].title, 'New Pro Session');
    assert.equal(sessions[0].id, activeId);
    assert.equal(sessions[39].title, 'Old 7');
    // Picking an older session from the sidebar shows it.
    await page.click('#d-session-tree .session-item:nth-child(2)');
    assert.equal((await page.evaluate(() => window.__getChatSessions())).activeId, sessions[1].id);
    await context.close();
  });
});

describe('chat view without an engine', () => {
  it('tells the user the llama-server binary is not installed', async (t) => {
    const server = await startServer({ path: '/usr/bin:/bin' });
    t.after(() => server.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const { page, errors } = await openChat(browser, server.url);
    await send(page, 'Hello?');
    await idle(page);
    assert.equal(await lastBody(page), '⚠ llama-server binary not installed. Open Model Store to install llama.cpp.');
    assert.equal(await page.textContent('#d-top-llm-txt'), 'LLM · STANDBY');
    // The start button sends the user to the store.
    await page.evaluate(() => window.__chatNewSession());
    await page.click('#d-init-llm-btn');
    await page.waitForFunction(() => document.querySelector('#view-models')?.classList.contains('active'), null, { timeout: 15000 });
    assert.deepEqual(errors, []);
  });
});
