// The page shell and its atmosphere, clicked through as a user would, against
// the real server.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';

const VIEWS = ['chat', 'agent', 'coding', 'image', 'video', 'forge3d', 'models'];

describe('page shell', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function open(opts) {
    const res = await openPage(browser, server.url, opts);
    await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    return res;
  }

  it('loads without console errors and keeps a screenshot of each look', async () => {
    const { page, context, errors } = await open();
    assert.equal(await page.title(), 'TOVEL AI LOCAL — Multimodal Workstation');
    assert.equal(await page.getAttribute('html', 'data-look'), 'etch');
    await page.waitForTimeout(600);
    for (const look of ['etch', 'void', 'molten']) {
      await page.click(`.look-dot[data-look="${look}"]`);
      assert.equal(await page.getAttribute('html', 'data-look'), look);
      await page.waitForTimeout(900);
      await page.screenshot({ path: artifact(`shell-${look}.png`) });
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('fades the boot card only after the chat view under it has been drawn, however slow that frame', async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      const boot = (window.__boot = { frames: 0 });
      // Frames begun since the first frame that had the chat view to draw: by
      // the next one's callbacks, that frame is on screen.
      const count = () => {
        boot.frames += 1;
        requestAnimationFrame(count);
      };
      const look = () => {
        if (document.querySelector('#view-chat.active')?.childElementCount) requestAnimationFrame(count);
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      new MutationObserver(() => {
        const html = document.documentElement;
        if (html.classList.contains('started') && boot.startedAt === undefined) {
          boot.startedAt = performance.now();
          // A machine too busy to draw the built shell for longer than the card shows.
          while (performance.now() - boot.startedAt < 900);
        }
        if (document.getElementById('boot-overlay')?.classList.contains('done') && boot.fadeAt === undefined) {
          boot.fadeAt = performance.now();
          boot.framesAtFade = boot.frames;
        }
      }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(server.pageURL);
    await page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    const boot = await page.evaluate(() => window.__boot);
    assert.ok(boot.fadeAt - boot.startedAt >= 650, `faded ${boot.fadeAt - boot.startedAt} ms after the start`);
    assert.ok(boot.framesAtFade >= 1, `the fade began ${boot.framesAtFade} frames after the chat view's first`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('switches views from the rail and the sidebar, and the breadcrumb follows', async () => {
    const { page, context, errors } = await open();
    for (const view of VIEWS) {
      await page.click(`.rail-btn[data-view="${view}"]`);
      assert.equal(await page.textContent('#d-crumb-view'), view);
      const active = await page.$$eval('.view-pane.active', (els) => els.map((e) => e.id));
      assert.deepEqual(active, [`view-${view}`]);
      const marked = await page.$$eval('[data-view].active', (els) => els.map((e) => e.dataset.view));
      assert.ok(marked.length >= 2 && marked.every((v) => v === view), `marked: ${marked}`);
      assert.ok(await page.$eval(`#view-${view}`, (el) => el.children.length > 0), `${view} pane built`);
    }
    await page.click('.ws-item[data-view="models"]');
    assert.equal(await page.textContent('#d-crumb-view'), 'models');
    await page.click('#rail-symbol');
    assert.equal(await page.textContent('#d-crumb-view'), 'chat');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('Ctrl+K opens the palette, filters it and runs an entry', async () => {
    const { page, context } = await open();
    await page.keyboard.press('Control+k');
    assert.ok(await page.$eval('#cmd-modal', (m) => m.classList.contains('open')));
    assert.ok(await page.evaluate(() => document.activeElement?.id === 'cmd-search'));
    assert.equal(await page.$$eval('#cmd-list .cmd-item', (els) => els.length), 13);
    await page.fill('#cmd-search', 'STYLE ·');
    const labels = await page.$$eval('#cmd-list .cmd-item', (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels, ['Style · Etch (Default)', 'Style · Void (1-Bit)', 'Style · Molten (Glass)']);
    await page.click('#cmd-list .cmd-item:nth-child(2)');
    assert.equal(await page.getAttribute('html', 'data-look'), 'void');
    assert.ok(!(await page.$eval('#cmd-modal', (m) => m.classList.contains('open'))));
    await page.keyboard.press('Control+k');
    await page.fill('#cmd-search', 'video engine');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#d-crumb-view'), 'video');
    // The look chosen through the palette is the one stored for the next start.
    assert.equal(await page.evaluate(() => localStorage.getItem('tovel_d_look')), 'void');
    await context.close();
  });

  it('filters the gallery, names the download, and Escape closes lightbox and gallery', async () => {
    const { page, context } = await open();
    await page.click('#d-top-art-btn');
    assert.equal(await page.$$eval('#d-gallery-grid .gallery-card', (els) => els.length), 10);
    await page.click('#d-gallery-filters [data-cat="statues"]');
    const ids = await page.$$eval('#d-gallery-grid .gallery-card', (els) => els.map((e) => e.dataset.art));
    assert.deepEqual(ids, ['god_statues', 'statue_halftone']);
    await page.click('#d-gallery-filters [data-cat="renaissance"]');
    await page.click('#d-gallery-grid [data-art="renaissance_fresco"] [data-act="view"]');
    assert.ok(await page.$eval('#d-lightbox-modal', (m) => m.classList.contains('open')));
    assert.equal(await page.textContent('#d-lb-cat'), 'RENAISSANCE');
    assert.equal(await page.getAttribute('#d-lb-dl', 'download'), 'tovel-renaissance_fresco.webp');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#d-lb-dl')]);
    assert.equal(download.suggestedFilename(), 'tovel-renaissance_fresco.webp');
    await page.keyboard.press('Escape');
    const stillOpen = await page.$$eval('.modal-backdrop.open', (els) => els.map((e) => e.id));
    assert.deepEqual(stillOpen, []);
    await context.close();
  });

  it('alternates the backdrop layers and follows the view in auto mode', async () => {
    const { page, context } = await open();
    const shown = () => page.$$eval('.amb-layer.active', (els) => els.map((e) => `${e.id} ${e.getAttribute('src')}`));
    await waitFor(async () => (await shown()).join() === 'd-amb-a /artwork/stock_sunset_moon.webp');
    const expected = [
      ['moon_molten', 'd-amb-b'],
      ['god_statues', 'd-amb-a'],
      ['davinci_celestial', 'd-amb-b'],
    ];
    for (const [id, layer] of expected) {
      await page.evaluate((m) => window.__setBackdropMode(m), id);
      await waitFor(async () => (await shown()).join() === `${layer} /artwork/stock_${id}.webp`);
    }
    await page.evaluate(() => window.__setBackdropMode('auto'));
    await page.click('.rail-btn[data-view="agent"]');
    await waitFor(async () => (await shown())[0]?.endsWith('stock_cyberpunk_girl_wide.webp'));
    await page.evaluate(() => window.__setBackdropMode('off'));
    assert.ok(await page.$eval('#d-ambient-bg', (el) => el.classList.contains('off')));
    await page.click('.rail-btn[data-view="image"]');
    assert.ok(await page.$eval('#d-ambient-bg', (el) => el.classList.contains('off')));
    await context.close();
  });

  it('keeps the VIDEZ mascot across a reload', async () => {
    const { page, context } = await open();
    await page.click('.d-mascot-pill[data-mascot="boy"]');
    // The pill sits inside the mascot row, whose own click opens the models view.
    assert.equal(await page.textContent('#d-crumb-view'), 'chat');
    assert.equal(await page.textContent('#d-side-mascot-title'), 'VIDEZ · DeepSeek-V4-Pro 4B');
    assert.match(await page.getAttribute('#d-side-mascot-img', 'src'), /stock_cyberpunk_boy\.webp$/);
    await page.reload();
    await page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    assert.equal(await page.textContent('#d-side-mascot-title'), 'VIDEZ · DeepSeek-V4-Pro 4B');
    assert.equal(await page.getAttribute('.d-mascot-pill.active', 'data-mascot'), 'boy');
    await context.close();
  });

  it('lists at most 10 chat sessions, newest first, as plain text', async () => {
    const sessions = Array.from({ length: 40 }, (_, i) => ({
      id: `ds_${1000 + 40 - i}`, title: i === 0 ? '<b>newest</b>' : `session ${40 - i}`,
      updatedAt: 1000 + 40 - i, messages: [],
    }));
    const { page, context } = await open({
      storage: { tovel_d_sessions: JSON.stringify(sessions), tovel_d_active: 'ds_1039' },
    });
    await page.evaluate(() => {
      // Until the chat view publishes its session hooks, stand in for them
      // from the stored list.
      if (typeof window.__getChatSessions === 'function') return;
      window.__getChatSessions = () => ({
        sessions: JSON.parse(localStorage.getItem('tovel_d_sessions') || '[]'),
        activeId: localStorage.getItem('tovel_d_active') || '',
      });
      window.__chatSelectSession = (id) => localStorage.setItem('tovel_d_active', id);
    });
    await page.evaluate(() => window.__renderSessionTree());
    const items = await page.$$eval('#d-session-tree .session-item', (els) => els.map((e) => ({
      id: e.dataset.session, text: e.textContent, active: e.classList.contains('active'),
    })));
    assert.equal(items.length, 10);
    assert.equal(items[0].text, '<b>newest</b>');
    assert.deepEqual(items.filter((i) => i.active).map((i) => i.id), ['ds_1039']);
    await page.click('.rail-btn[data-view="models"]');
    await page.click('#d-session-tree .session-item:nth-child(3)');
    assert.equal(await page.textContent('#d-crumb-view'), 'chat');
    assert.equal(await page.getAttribute('#d-session-tree .session-item.active', 'data-session'), items[2].id);
    await context.close();
  });

  it('shows the probed machine in the status bar and settings', async () => {
    const { page, context } = await open();
    const res = await fetch(`${server.url}/api/system/info`, { headers: server.authHeaders });
    assert.equal(res.status, 200);
    const info = await res.json();
    const gpuText = info.gpus?.[0]?.name || `${info.cpu_cores}T CPU`;
    await waitFor(async () => (await page.textContent('#d-stat-gpu')) === gpuText);
    assert.equal(await page.textContent('#d-stat-cwd'), `workspace: ${info.data_dir}`);
    assert.equal(await page.textContent('#set-data-dir'), info.data_dir);
    assert.equal(info.data_dir, server.dataDir);
    assert.equal(await page.textContent('#side-backend-tag'), (info.recommended_backend || 'auto').toUpperCase());
    assert.equal(await page.textContent('#d-top-llm-txt'), 'LLM · STANDBY');
    await context.close();
  });
});
