// The model store against the real server, with a local model hub and
// releases API (tests/e2e/fixture-hub.mjs): installing the engine, downloading
// a model with a moving meter, launching it, and deleting a model.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUILD_DIR, artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';
import { startFixtureHub } from './fixture-hub.mjs';

async function openStore(browser, url, opts) {
  const res = await openPage(browser, url, opts);
  await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
  await res.page.click('.rail-btn[data-view="models"]');
  await res.page.waitForSelector('#ms-models-grid .ms-card');
  return res;
}

const card = (kind, id) => `.ms-card[data-${kind}="${id}"]`;

describe('model store', () => {
  let hub;
  let server;
  let browser;

  before(async () => {
    hub = await startFixtureHub({ llamaServer: join(BUILD_DIR, 'fakes', 'llama-server') });
    // No llama-server on the search path: only the one the store installs.
    server = await startServer({
      path: '/usr/bin:/bin',
      env: { TOVEL_HUB_URL: hub.url, TOVEL_GITHUB_API: hub.url, TOVEL_GITHUB_URL: hub.url },
    });
    // An image model already on disk.
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    writeFileSync(join(server.dataDir, 'models', 'sd_xl_turbo_1.0_fp16.safetensors'), 'weights');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await hub?.close();
  });

  it('installs the engine, downloads a model with a moving meter, launches it and the top bar turns ready', async () => {
    const { page, context, errors } = await openStore(browser, server.url);
    const engine = card('engine', 'llama.cpp');
    const model = card('model', 'deepseek-v4-pro-4b-q4');
    assert.equal(await page.textContent(`${engine} .chip`), 'NOT INSTALLED');
    assert.match(await page.textContent('#ms-hw-text'), / · Recommended Backend: [A-Z]+$/);
    assert.equal(await page.textContent(`${model} .ms-dl-mod`), 'Download (3.15 GB)');
    assert.equal(await page.textContent('#d-top-llm-txt'), 'LLM · STANDBY');
    await page.screenshot({ path: artifact('store.png'), fullPage: false });

    // Every meter text the progress area showed, as the page saw it.
    await page.evaluate(() => {
      window.__meters = [];
      new MutationObserver(() => {
        document.querySelectorAll('.ms-prog:not([hidden])').forEach((el) => window.__meters.push(el.textContent));
      }).observe(document.getElementById('view-models'), { subtree: true, childList: true, characterData: true });
    });

    await page.click(`${engine} .ms-inst-eng`);
    await page.waitForSelector(`${engine} .ms-prog:not([hidden])`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'INSTALLED', `${engine} .chip`, { timeout: 60000 });
    assert.equal(await page.textContent(`${engine} .ms-inst-eng`), 'Reinstall / Update');
    const installMeters = await page.evaluate(() => window.__meters.splice(0));
    assert.ok(installMeters.some((m) => /querying GitHub release for ggml-org\/llama\.cpp/.test(m)), installMeters.join('\n'));
    assert.ok(installMeters.some((m) => m.includes('extracting llama-b1-bin-')), installMeters.join('\n'));
    assert.ok(installMeters.includes('✓ Complete'));

    await page.click(`${model} .ms-dl-mod`);
    await page.waitForSelector(`${model} .ms-prog:not([hidden])`);
    await page.screenshot({ path: artifact('store-downloading.png') });
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'READY ON DISK', `${model} .chip`, { timeout: 60000 });
    const meters = await page.evaluate(() => window.__meters.splice(0));
    const percents = meters.map((m) => /(\d+)% · /.exec(m)).filter(Boolean).map((m) => Number(m[1]));
    assert.ok(percents.some((p) => p > 0 && p < 100), `a meter between 0 and 100: ${meters.join('\n')}`);
    assert.ok(meters.some((m) => m.includes('▮') && m.includes(' MB')), meters.join('\n'));
    assert.deepEqual(
      await page.$$eval(`${model} .ms-btns button`, (els) => els.map((e) => e.textContent)),
      ['Launch Server', 'Delete'],
    );

    await page.click(`${model} .ms-start-llm`);
    await page.waitForFunction(() => document.querySelector('#d-top-llm-txt')?.textContent === '4B PRO · READY', null, { timeout: 60000 });
    assert.equal(await page.getAttribute('#d-top-led', 'class'), 'led ready');
    await page.screenshot({ path: artifact('store-ready.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('offers only Delete for an image model on disk, and deleting brings the download back', async () => {
    const { page, context, errors } = await openStore(browser, server.url);
    const sdxl = card('model', 'sdxl-turbo');
    assert.equal(await page.textContent(`${sdxl} .chip`), 'READY ON DISK');
    assert.deepEqual(await page.$$eval(`${sdxl} .ms-btns button`, (els) => els.map((e) => e.textContent)), ['Delete']);
    await page.click(`${sdxl} .ms-del-mod`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Download (6.94 GB)', `${sdxl} .ms-dl-mod`, { timeout: 20000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('shows the failure of a download in its card, and a refresh failure in the hardware line', async () => {
    const { page, context, errors } = await openStore(browser, server.url);
    // The hub has nothing for this model: the stream ends with an error.
    const wan = card('model', 'wan2.1-t2v-1.3b');
    await page.click(`${wan} .ms-dl-mod`);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.startsWith('✕ '), `${wan} .ms-prog`, { timeout: 30000 });
    assert.match(await page.textContent(`${wan} .ms-prog`), /✕ .*404/);
    assert.equal(await page.getAttribute(`${wan} .ms-prog span`, 'class'), 'bd');

    await page.route('**/api/models/catalog', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'catalog broke' }));
    await page.click('#ms-refresh-btn');
    await page.waitForFunction(() => document.querySelector('#ms-hw-text')?.textContent === 'Error loading catalog: catalog broke', null, { timeout: 20000 });
    // The grids keep what they showed.
    assert.ok((await page.$$(`${wan}`)).length === 1);
    await context.close();
    assert.deepEqual(errors.filter((e) => !e.includes('500')), []);
  });

  it('writes adapters with unknown memory as "?" and a machine without adapters as CPU Fallback', async () => {
    const { page, context } = await openPage(browser, server.url);
    const info = { os: 'linux', arch: 'amd64', cpu_cores: 4, ram_gb: 8, recommended_backend: 'vulkan' };
    let gpus = [{ name: 'Test Adapter', vendor: 'x', vram_mb: 0 }];
    await page.route('**/api/system/info', (route) => route.fulfill({ json: { ...info, gpus } }));
    await page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    await page.click('.rail-btn[data-view="models"]');
    await page.waitForFunction(() => document.querySelector('#ms-hw-text')?.textContent.includes('Test Adapter'), null, { timeout: 20000 });
    assert.equal(await page.textContent('#ms-hw-text'),
      'linux/amd64 · 4 Threads · 8 GB RAM · GPU: Test Adapter · ? MB VRAM · Recommended Backend: VULKAN');
    gpus = null;
    await page.click('#ms-refresh-btn');
    await page.waitForFunction(() => document.querySelector('#ms-hw-text')?.textContent.includes('CPU Fallback'), null, { timeout: 20000 });
    await context.close();
  });
});
