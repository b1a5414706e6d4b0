// The agent view against the real server, the fake model server and a private
// Xvfb display: a run with an approval the test allows, a run with
// auto-approve, and the screen monitor capturing the display and sending a
// click that a test X client receives at the mapped coordinates.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';

const SCREEN = { width: 1280, height: 720 };
const call = (name, args) => `<tool_call>${JSON.stringify({ name, arguments: args })}</tool_call>`;
const REPLIES = [
  `Running it.\n${call('run_command', { command: 'echo agent-e2e' })}`,
  'The command printed agent-e2e.',
  call('run_command', { command: 'echo auto' }),
  'Auto run finished.',
];

// Starts a program and ends it (by its own pid) when the suite ends.
function launch(cmd, args, env) {
  const proc = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = [];
  createInterface({ input: proc.stdout }).on('line', (l) => lines.push(l));
  return { proc, lines, stop: () => { if (proc.exitCode === null) proc.kill('SIGKILL'); } };
}

describe('agent view', () => {
  let xvfb;
  let probe;
  let server;
  let browser;
  const display = `:${70 + (process.pid % 200)}`;

  before(async () => {
    xvfb = launch('Xvfb', [display, '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {});
    await waitFor(() => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), { timeout: 20000 });
    // One window over the whole screen that reports every click it receives.
    probe = launch(join(BUILD_DIR, 'fakes', 'x_probe'),
      ['--title', 'Probe Window', '--geometry', `0,0,${SCREEN.width},${SCREEN.height}`, '--bg', '3366aa'],
      { DISPLAY: display });
    await waitFor(() => probe.lines.some((l) => l.startsWith('ready')), { timeout: 20000 });

    server = await startServer({ env: { DISPLAY: display, FAKE_LLAMA_REPLIES: JSON.stringify(REPLIES) } });
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    writeFileSync(join(server.dataDir, 'models', 'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf'), 'GGUF');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    probe?.stop();
    xvfb?.stop();
  });

  async function openAgent() {
    const res = await openPage(browser, server.url);
    await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    await res.page.click('.rail-btn[data-view="agent"]');
    await res.page.waitForSelector('#ag-run-btn');
    return res;
  }

  it('runs a task, asks before the command, and shows the result and the answer', async () => {
    const { page, context, errors } = await openAgent();
    assert.equal(await page.textContent('#ag-status-chip'), 'IDLE');
    await page.fill('#ag-prompt', '  say hello  ');
    await page.press('#ag-prompt', 'Enter');
    assert.equal(await page.inputValue('#ag-prompt'), '');

    const ask = page.locator('#ag-timeline .tool-card.needs-ok');
    await ask.waitFor({ timeout: 60000 });
    assert.equal(await page.textContent('#ag-status-chip'), 'RUNNING');
    assert.equal(await page.textContent('#cu-ctrl-pill'), 'AGENT');
    assert.equal(await page.textContent('#ag-run-btn'), 'Stop');
    assert.match(await ask.textContent(), /run_command\s+map\[command:echo agent-e2e\]\s*NEEDS OK/);
    await page.screenshot({ path: artifact('agent-approval.png') });
    await ask.getByText('✓ Allow').click();

    const answer = page.locator('.ag-agent .ag-answer');
    await answer.waitFor({ timeout: 60000 });
    assert.equal(await answer.textContent(), 'The command printed agent-e2e.');
    assert.equal(await page.locator('#ag-timeline .tool-card.needs-ok').count(), 0);
    assert.match(await page.locator('#ag-timeline .ag-verdict').first().textContent(), /ALLOWED/);
    const user = await page.locator('.ag-user').textContent();
    assert.match(user, /USER TASK\s*say hello$/);

    // The result box opens on its toggle row and holds the command's output.
    const box = page.locator('#ag-timeline .think-box');
    assert.match(await box.locator('.ag-toggle').textContent(), /run_command · done\s*Inspect/);
    assert.equal(await box.locator('.ag-output').isVisible(), false);
    await box.locator('.ag-toggle').click();
    assert.equal(await box.locator('.ag-output').textContent(), '[exit 0]\nagent-e2e\n');
    await waitFor(async () => (await page.textContent('#ag-status-chip')) === 'IDLE');
    assert.equal(await page.textContent('#ag-run-btn'), 'Run Agent');
    assert.equal(await page.textContent('#cu-ctrl-pill'), 'YOU');

    // Auto-approve: the next run asks nothing.
    await page.check('#ag-auto-chk');
    await page.fill('#ag-prompt', 'again');
    await page.click('#ag-run-btn');
    await page.locator('.ag-agent .ag-answer', { hasText: 'Auto run finished.' }).waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#ag-timeline .ag-ask').count(), 1);
    assert.equal(await page.locator('#ag-timeline .think-box').count(), 2);
    await page.screenshot({ path: artifact('agent-run.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('captures the screen and maps a click on the picture to screen coordinates', async () => {
    const { page, context, errors } = await openAgent();
    assert.equal(await page.isVisible('#cu-screen-img'), false);
    await page.click('#cu-placeholder-cap');
    const img = page.locator('#cu-screen-img');
    await img.waitFor({ state: 'visible', timeout: 30000 });
    await waitFor(() => img.evaluate((el) => el.complete && el.naturalWidth === 1280));
    assert.equal(await page.isVisible('#cu-placeholder'), false);

    const box = await img.boundingBox();
    const offset = { x: 101, y: 57 };
    await img.click({ position: offset });
    const want = [Math.round((offset.x / box.width) * SCREEN.width), Math.round((offset.y / box.height) * SCREEN.height)];
    const line = await waitFor(() => probe.lines.find((l) => l.startsWith('press 1 ')), { timeout: 20000 });
    const got = line.split(' ').slice(2).map(Number);
    // The browser may place the pointer on a fractional pixel: one pixel of slack.
    assert.ok(Math.abs(got[0] - want[0]) <= 1 && Math.abs(got[1] - want[1]) <= 1, `${line} vs ${want}`);

    await page.click('#cu-windows-btn');
    await page.locator('#cu-windows-list button', { hasText: 'Probe Window' }).waitFor({ timeout: 20000 });
    await page.screenshot({ path: artifact('agent-monitor.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
