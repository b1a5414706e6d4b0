// The code studio against the real server, a real git repository and real
// bash: open, edit, save, status and diff; the terminal; a folder of 20,000
// entries and a 1 MiB file; the coding agent writing a file through the fake
// model server.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';

const call = (name, args) => `<tool_call>${JSON.stringify({ name, arguments: args })}</tool_call>`;

function git(dir, ...args) {
  execFileSync('git', args, {
    cwd: dir,
    env: {
      ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com',
    },
  });
}

describe('code studio', () => {
  let server;
  let browser;
  let root;
  let repo;
  let big;
  let agentDir;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'tovel-code-'));
    repo = join(root, 'repo');
    mkdirSync(join(repo, 'src'), { recursive: true });
    writeFileSync(join(repo, 'hello.txt'), 'hello\n');
    writeFileSync(join(repo, 'src', 'main.c'), 'int main(void) { return 0; }\n');
    git(repo, 'init', '-q');
    git(repo, 'add', '.');
    git(repo, 'commit', '-qm', 'init');

    big = join(root, 'big');
    mkdirSync(big);
    for (let i = 0; i < 20000; i++) writeFileSync(join(big, `f${String(i).padStart(5, '0')}.txt`), '');
    const line = 'const value = 42; // a line of a long generated file\n';
    writeFileSync(join(big, 'aaa-large.js'), line.repeat(Math.ceil((1 << 20) / line.length) + 100));

    agentDir = join(root, 'agent');
    mkdirSync(agentDir);
    const replies = [
      `Writing it.\n${call('write_file', { path: 'notes/agent.txt', content: 'written by the agent\n' })}`,
      'Done: notes/agent.txt holds the text.',
    ];
    server = await startServer({ env: { FAKE_LLAMA_REPLIES: JSON.stringify(replies) } });
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    writeFileSync(join(server.dataDir, 'models', 'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf'), 'GGUF');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  async function openCoding() {
    const res = await openPage(browser, server.url);
    await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    await res.page.click('.rail-btn[data-view="coding"]');
    // Built with an empty folder field, the tree shows the server's workspace.
    await res.page.waitForFunction(() => document.querySelector('#code-cwd-input')?.value !== '');
    return res;
  }

  async function setFolder(page, dir) {
    await page.fill('#code-cwd-input', dir);
    await page.click('#code-cwd-set');
    await page.waitForFunction((d) => document.querySelector('#code-term-cwd')?.textContent === d, dir);
  }

  const row = (page, name) => page.locator('#code-tree .code-row', { hasText: new RegExp(`^[▸·]${name}$`) });

  it('opens a file, saves an edit, and shows the git status and the diff', async () => {
    const { page, context, errors } = await openCoding();
    assert.equal(await page.textContent('#code-active-file'), 'No file open');
    await setFolder(page, repo);
    assert.deepEqual(await page.$$eval('#code-tree .code-row', (els) => els.map((e) => e.textContent)),
      ['▸..', '▸src', '·hello.txt']);
    await page.waitForFunction(() => document.querySelector('#code-git-box')?.textContent === 'clean');

    await row(page, 'hello.txt').click();
    await page.waitForFunction(() => document.querySelector('#code-editor')?.value === 'hello\n');
    assert.equal(await page.textContent('#code-active-file'), join(repo, 'hello.txt'));
    await waitFor(async () => (await row(page, 'hello.txt').getAttribute('class')).includes('active'));

    await page.fill('#code-editor', 'hello\nworld\n');
    await page.click('#code-save-btn');
    await page.waitForFunction(() => document.querySelector('#code-git-box')?.textContent === 'M hello.txt');
    assert.equal(readFileSync(join(repo, 'hello.txt'), 'utf8'), 'hello\nworld\n');

    await page.click('#code-diff-btn');
    await page.waitForSelector('#code-diff-view .diff-add');
    assert.ok(await page.isHidden('#code-editor'));
    assert.match(await page.getAttribute('#code-diff-btn', 'class'), /accent/);
    assert.deepEqual(await page.$$eval('#code-diff-view .diff-add', (els) => els.map((e) => e.textContent)), ['+world']);
    assert.ok((await page.$$eval('#code-diff-view .diff-hunk', (els) => els.length)) >= 2);
    assert.equal(await page.$$eval('#code-diff-view .diff-del', (els) => els.length), 0);
    await page.screenshot({ path: artifact('code-diff.png') });
    await page.click('#code-diff-btn');
    assert.ok(await page.isVisible('#code-editor'));

    // Clicking ".." lists the parent and the terminal header follows.
    await row(page, '\\.\\.').click();
    await page.waitForFunction((d) => document.querySelector('#code-term-cwd')?.textContent === d, root);
    assert.equal(await page.inputValue('#code-cwd-input'), root);
    await page.waitForFunction(() => document.querySelector('#code-git-box')?.textContent === 'not a git repo');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('runs commands in the terminal in the listed folder and refreshes the tree', async () => {
    const { page, context, errors } = await openCoding();
    await setFolder(page, repo);
    assert.equal(await page.textContent('#code-term-out'), 'tovel@local:~$ terminal ready.\n');

    await page.fill('#code-term-in', '  printf "in %s" "$(basename "$PWD")"; echo made > made.txt  ');
    await page.press('#code-term-in', 'Enter');
    assert.equal(await page.inputValue('#code-term-in'), '');
    await page.waitForFunction(() => document.querySelector('#code-term-out')?.textContent.includes('[exit 0]'));
    // Output without a final line break still leaves "[exit" on its own line.
    assert.match(await page.textContent('#code-term-out'), /\n\$ printf .*made\.txt\nin repo\n\[exit 0\]\n$/);
    await row(page, 'made.txt').waitFor();

    await page.fill('#code-term-in', 'echo oops >&2; exit 7');
    await page.click('#code-term-run');
    await page.waitForFunction(() => document.querySelector('#code-term-out')?.textContent.endsWith('oops\n\n[exit 7]\n'));
    await page.screenshot({ path: artifact('code-terminal.png') });
    await page.click('#code-term-clear');
    assert.equal(await page.textContent('#code-term-out'), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('stays responsive with a 20,000-entry folder and a 1 MiB file', async () => {
    const { page, context, errors } = await openCoding();
    await setFolder(page, big);
    await row(page, 'aaa-large.js').waitFor();
    // Only the rows in sight are in the document.
    const drawn = await page.$$eval('#code-tree .code-row', (els) => els.length);
    assert.ok(drawn > 10 && drawn < 200, `rows drawn: ${drawn}`);
    await page.$eval('#code-tree', (el) => { el.scrollTop = el.scrollHeight; });
    await row(page, 'f19999.txt').waitFor();

    await page.$eval('#code-tree', (el) => { el.scrollTop = 0; });
    await row(page, 'aaa-large.js').click();
    await page.waitForFunction(() => document.querySelector('#code-editor')?.value.length === 1 << 20, null,
      { timeout: 30000 });
    // The page still answers promptly once the large file is shown.
    const started = Date.now();
    await page.fill('#code-term-in', 'true');
    await page.$eval('#code-tree', (el) => { el.scrollTop = 200000; });
    await page.waitForFunction(() => document.querySelector('#code-tree .code-row[data-i="9100"]') !== null);
    assert.ok(Date.now() - started < 5000, `took ${Date.now() - started} ms`);
    await page.screenshot({ path: artifact('code-large.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('lets the coding agent write a file, and the tree refreshes', async () => {
    const { page, context, errors } = await openCoding();
    await setFolder(page, agentDir);
    await page.check('#code-auto-chk');
    await page.fill('#code-agent-prompt', '  write the notes  ');
    await page.click('#code-agent-send');
    assert.equal(await page.inputValue('#code-agent-prompt'), '');
    await page.locator('#code-agent-feed .code-card', { hasText: '✓ write_file' }).waitFor({ timeout: 60000 });
    await row(page, 'notes').waitFor();
    await page.locator('#code-agent-feed .code-card', { hasText: 'Done: notes/agent.txt' }).waitFor({ timeout: 60000 });
    assert.equal(readFileSync(join(agentDir, 'notes', 'agent.txt'), 'utf8'), 'written by the agent\n');
    const cards = await page.$$eval('#code-agent-feed .code-card', (els) => els.map((e) => e.textContent.trim()));
    assert.equal(cards[0], 'write the notes');
    await page.screenshot({ path: artifact('code-agent.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
