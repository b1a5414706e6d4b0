// The three media studios clicked through against the real server, with the
// sd-cli and TripoSR stand-ins and the real ffmpeg.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { artifact, launchBrowser, openPage, startServer, waitFor } from './harness.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const MODEL_FILES = [
  'flux1-schnell-q4_0.gguf', 'ae.safetensors', 'clip_l.safetensors', 't5xxl_fp8_e4m3fn.safetensors',
  'Wan2.1-T2V-1.3B-Q4_K_S.gguf', 'umt5-xxl-encoder-Q4_K_M.gguf', 'wan_2.1_vae.safetensors',
];
// Generations on a loaded machine take a while; nothing here waits on a clock
// for success, only up to this limit for failure.
const SLOW = { timeout: 120000 };

describe('media studios', () => {
  let server;
  let browser;

  before(async () => {
    // sd-cli is found on the PATH (the harness puts the stand-ins there);
    // TripoSR is installed the way the installer lays it out.
    server = await startServer();
    mkdirSync(join(server.dataDir, 'models'), { recursive: true });
    for (const f of MODEL_FILES) writeFileSync(join(server.dataDir, 'models', f), 'weights');
    mkdirSync(join(server.dataDir, 'engines', 'triposr'), { recursive: true });
    copyFileSync(join(repo, 'tests/fakes/triposr_run.py'), join(server.dataDir, 'engines/triposr/run.py'));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function open(view) {
    const res = await openPage(browser, server.url);
    await res.page.waitForSelector('#boot-overlay.done', { state: 'attached' });
    await res.page.click(`.rail-btn[data-view="${view}"]`);
    return res;
  }

  it('generates an image, hands it to the forge and shows the reconstructed mesh', async () => {
    const { page, context, errors } = await open('image');
    const bodies = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && req.url().includes('/generate')) bodies.push([new URL(req.url()).pathname, req.postDataJSON()]);
    });

    // A preset fills the prompt; before any preset the reference is sunset_moon.
    await page.click('#img-preset-row .img-preset-card >> nth=1');
    assert.match(await page.inputValue('#img-prompt'), /monumental cratered full moon/);
    await page.click('#img-ref-from-preset');
    await page.waitForFunction(() => document.getElementById('img-ref-name')?.textContent === 'moon_molten.webp');
    await page.fill('#img-prompt', '  obsidian owl statue  ');
    await page.selectOption('#img-size', '1024x576');

    await page.click('#img-gen-btn');
    await page.waitForFunction(() => /^Done · \d+\.\ds$/.test(document.getElementById('img-prog-log')?.textContent ?? ''), null, SLOW);
    const [, sent] = bodies.find(([p]) => p === '/api/image/generate');
    assert.equal(sent.prompt, 'obsidian owl statue');
    assert.equal(sent.width, 1024);
    assert.equal(sent.height, 576);
    assert.equal(sent.seed, -1);
    assert.match(sent.init_image, /^data:image\/webp;base64,/);

    const src = await page.getAttribute('#img-preview', 'src');
    assert.match(src, /^\/outputs\/images\/img_\d+\.png\?t=\d+$/);
    assert.equal(await page.getAttribute('#img-dl-btn', 'href'), src.split('?')[0]);
    assert.ok(await page.isVisible('#img-preview'));
    assert.ok(await page.isHidden('#img-empty'));
    await page.waitForFunction(() => (document.getElementById('img-preview')).naturalWidth === 1024);
    await page.screenshot({ path: artifact('media-image-studio.png') });

    await page.click('#img-send-3d');
    assert.equal(await page.textContent('#d-crumb-view'), 'forge3d');
    assert.equal(await page.textContent('#f3d-drop-label'), 'From Image Studio');
    await page.waitForFunction(() => document.getElementById('f3d-mesh-stats')?.textContent === 'CALIBRATION CORE · 1856 TRIS');

    await page.click('.f3d-shade[data-shade="wire"]');
    await page.click('#f3d-gen-btn');
    await page.waitForFunction(() => document.getElementById('f3d-mesh-stats')?.textContent === 'TRIPOSR GLB · 4 TRIS', null, SLOW);
    assert.equal(await page.textContent('#f3d-prog-log'), '3D Mesh Ready.');
    const [, sent3d] = bodies.find(([p]) => p === '/api/3d/generate');
    assert.deepEqual(sent3d, { image: src.split('?')[0], device: 'auto', mc_resolution: 256, bake_texture: false });
    assert.match(await page.getAttribute('#f3d-dl-btn', 'href'), /^\/outputs\/3d\/mesh_\d+\/0\/mesh\.glb$/);
    await page.click('.f3d-shade[data-shade="lit"]');
    await page.screenshot({ path: artifact('media-forge3d.png') });

    assert.deepEqual(errors, []);
    await context.close();
  });

  it('plays a frames-only clip as a flip-book that pauses and resumes, and an MP4 in the player', async () => {
    const { page, context, errors } = await open('video');
    const frameSrc = () => page.getAttribute('#vid-frame-img', 'src');

    // "@odd" makes the stand-in write frames the H.264 encoder refuses, so the
    // server answers with frames only.
    await page.click('.vid-preset >> nth=0');
    assert.match(await page.inputValue('#vid-prompt'), /^Slow aerial push/);
    await page.fill('#vid-prompt', '@odd basalt moonrise');
    await page.selectOption('#vid-res', '640x384');
    await page.selectOption('#vid-frames', '17');
    await page.click('#vid-gen-btn');
    await page.waitForFunction(() => document.getElementById('vid-prog-log')?.textContent === 'Video ready.', null, SLOW);
    assert.ok(await page.isHidden('#vid-empty'));
    assert.ok(await page.isHidden('#vid-player'));
    assert.ok(await page.isEnabled('#vid-play-btn'));

    // Running: the frame changes by itself.
    const first = await frameSrc();
    await waitFor(async () => (await frameSrc()) !== first, { timeout: 30000 });
    await page.click('#vid-play-btn');
    const paused = await frameSrc();
    await page.waitForTimeout(600);
    assert.equal(await frameSrc(), paused);
    await page.click('#vid-play-btn');
    await waitFor(async () => (await frameSrc()) !== paused, { timeout: 30000 });
    await page.screenshot({ path: artifact('media-video-flipbook.png') });

    // A clip that encodes plays in the player.
    await page.fill('#vid-prompt', 'basalt moonrise');
    await page.click('#vid-gen-btn');
    await page.waitForFunction(() => (document.getElementById('vid-player')).getAttribute('src')?.endsWith('/clip.mp4'), null, SLOW);
    assert.ok(await page.isVisible('#vid-player'));
    // The newer result is the one on top of the earlier flip-book.
    assert.equal(await page.evaluate(() => {
      const r = document.getElementById('vid-player').getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.id;
    }), 'vid-player');
    assert.match(await page.getAttribute('#vid-dl-btn', 'href'), /^\/outputs\/videos\/vid_\d+\/clip\.mp4$/);
    await page.waitForFunction(() => (document.getElementById('vid-player')).readyState >= 1, null, SLOW);
    await page.screenshot({ path: artifact('media-video-player.png') });

    assert.deepEqual(errors, []);
    await context.close();
  });
});
