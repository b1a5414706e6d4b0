// The page under its content security policy: the header is sent, every view
// runs without a violation (scripts, styles, fonts, three.js, data: and blob:
// pictures, /outputs/ media), and model or file text that looks like markup
// never becomes an element anywhere the page shows it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifact, startApp, waitFor } from './harness.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const MODEL = 'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf';
const VIEWS = ['chat', 'agent', 'coding', 'image', 'video', 'forge3d', 'models'];

/** Records every policy violation from the first script on. */
async function watchViolations(page) {
  await page.context().addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`);
    });
  });
  const res = await page.reload();
  await page.waitForSelector('#boot-overlay.done', { state: 'attached' });
  return res;
}

const violations = (page) => page.evaluate(() => window.__csp);

async function imageLoads(page, src) {
  return page.evaluate((url) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(0);
    img.src = url;
  }), src);
}

describe('content security policy', () => {
  it('is sent with the page, and every view runs under it without a violation', async (t) => {
    const { server, page, errors } = await startApp(t);
    mkdirSync(join(server.dataDir, 'outputs'), { recursive: true });
    writeFileSync(join(server.dataDir, 'outputs', 'csp.png'), PNG);

    const res = await watchViolations(page);
    const policy = res.headers()['content-security-policy'] ?? '';
    assert.match(policy, /script-src 'self'(;|$)/);
    // The boot card's inline style is admitted by its hash alone.
    assert.match(policy, /style-src 'self' 'sha256-[A-Za-z0-9+/]+=*'(;|$)/);
    assert.match(policy, /connect-src 'self'/);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/);

    for (const view of VIEWS) {
      await page.click(`.rail-btn[data-view="${view}"]`);
      await page.waitForSelector(`#view-${view}.active`);
    }
    // three.js is a module of its own, loaded by the 3-D view.
    await waitFor(() => page.evaluate(() =>
      performance.getEntriesByType('resource').some((e) => /\/assets\/three[-.]/.test(e.name))), { timeout: 30000 });
    await page.click('#rail-gallery-btn');
    await page.waitForSelector('#d-gallery-modal.open .gallery-card img');
    await page.keyboard.press('Escape');

    // Pictures the views use: their own files, /outputs/, data: and blob: URLs;
    // the 3-D loaders read blob: URLs with fetch.
    assert.equal(await imageLoads(page, '/outputs/csp.png'), 1);
    assert.equal(await imageLoads(page, `data:image/png;base64,${PNG.toString('base64')}`), 1);
    const blobOk = await page.evaluate(async () => {
      const blob = await (await fetch('/outputs/csp.png')).blob();
      const url = URL.createObjectURL(blob);
      const again = await (await fetch(url)).blob();
      const img = new Image();
      img.src = url;
      await img.decode();
      return again.size === blob.size && img.naturalWidth === 1;
    });
    assert.equal(blobOk, true);
    assert.equal(await page.evaluate(async () => {
      await document.fonts.load('16px Inter');
      return document.fonts.check('16px Inter');
    }), true);
    assert.ok(await page.evaluate(() =>
      document.querySelector('#view-image .img-empty-art') &&
      getComputedStyle(document.querySelector('#view-image .img-empty-art')).backgroundImage.includes('stock_moon_molten')));

    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
  });

  it('shows markup-like text from the model, files and errors as text only', async (t) => {
    const P = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const dir = mkdtempSync(join(tmpdir(), 'tovel-csp-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const script = join(dir, 'script.json');
    const log = join(dir, 'fake.log');
    writeFileSync(log, '');
    const ws = join(dir, 'ws');
    mkdirSync(ws);
    const fileName = '<img src=x onerror=window.__pwned=3>.txt';
    writeFileSync(join(ws, fileName), 'first\n');
    const git = (...args) => execFileSync('git', args, {
      cwd: ws,
      env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' },
    });
    git('init', '-q');
    git('add', '.');
    git('commit', '-qm', 'init');
    writeFileSync(join(ws, fileName), `first\n${P}\n`);

    // Request N of the fake gets reply N: later replies are queued after the ones already asked.
    const asked = () => readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('"event":"request"')).length;
    const queue = (...replies) => writeFileSync(script, JSON.stringify([...Array(asked()).fill('unused'), ...replies]));
    const call = (name, args) => `<tool_call>${JSON.stringify({ name, arguments: args })}</tool_call>`;

    queue({ reasoning: [P], content: [`${P}\n\n\`\`\`html\n${P}\n\`\`\`\n`] });
    const { server, page, context, errors } = await startApp(t, { env: { FAKE_LLAMA_SCRIPT: script, FAKE_LLAMA_LOG: log } });
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    writeFileSync(join(server.dataDir, 'models', MODEL), 'gguf');
    await watchViolations(page);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    const idle = () => page.waitForFunction(() => document.querySelector('#d-send-btn')?.textContent === '↑', null, { timeout: 60000 });

    // Chat: answer, reasoning, code block, then an error from the model server.
    await page.fill('#d-chat-input', 'show me markup');
    await page.press('#d-chat-input', 'Enter');
    await idle();
    queue({ status: 500, body: P });
    await page.fill('#d-chat-input', 'fail please');
    await page.press('#d-chat-input', 'Enter');
    await idle();
    await page.click('#d-messages .code-copy');
    await page.waitForFunction(() => document.querySelector('#d-messages .code-copy')?.textContent === 'Copied ✓');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${P}\n`);

    // Agent: a tool call whose result is the file's text, then the answer.
    queue(`${P}\n${call('read_file', { path: join(ws, fileName) })}`, P);
    await page.click('.rail-btn[data-view="agent"]');
    await page.check('#ag-auto-chk');
    await page.fill('#ag-prompt', 'read the file');
    await page.click('#ag-run-btn');
    await page.locator('.ag-agent .ag-answer').last().waitFor({ timeout: 60000 });
    await page.waitForFunction(() => document.querySelector('#ag-run-btn')?.textContent === 'Run Agent', null, { timeout: 60000 });

    // Coding: the file's name in the tree, its diff, and the coding agent's feed.
    await page.click('.rail-btn[data-view="coding"]');
    await page.fill('#code-cwd-input', ws);
    await page.click('#code-cwd-set');
    await page.locator('#code-tree .code-row', { hasText: fileName }).click();
    await page.click('#code-diff-btn');
    await page.waitForSelector('#code-diff-view .diff-add');
    queue(`${P}\n${call('read_file', { path: join(ws, fileName) })}`, P);
    await page.check('#code-auto-chk');
    await page.fill('#code-agent-prompt', 'read it');
    await page.click('#code-agent-send');
    await page.locator('#code-agent-feed .code-card', { hasText: '✓ read_file' }).waitFor({ timeout: 60000 });
    await waitFor(async () => (await page.locator('#code-agent-feed .code-card').last().textContent()).trim() === P,
      { timeout: 60000 });
    await page.screenshot({ path: artifact('csp-markup-as-text.png') });

    const shown = await page.evaluate(() => ({
      chat: document.querySelector('#d-messages').textContent,
      thinking: document.querySelector('#d-messages .ct-think-text').textContent,
      agent: document.querySelector('#ag-timeline').textContent,
      tree: document.querySelector('#code-tree').textContent,
      diff: document.querySelector('#code-diff-view').textContent,
      feed: document.querySelector('#code-agent-feed').textContent,
    }));
    for (const [where, text] of Object.entries(shown)) {
      assert.ok(text.includes('<img src=x onerror='), `${where} shows the markup as text`);
    }
    assert.ok(shown.chat.includes(`⚠ `), 'the error is shown');
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], script:not([src])').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
  });
});
