// Draws the page's ten artworks, the product symbol and the icons.
//
// Each picture is an SVG scene in grey levels (scenes.mjs), rasterised by
// Chromium, then dithered into the three-colour palette ink #0B0B0C, molten
// #FF6A1A and bone #EDE6DA (dark greys become ink, middle greys molten, light
// greys bone). The results are committed under web/public/, so the page build
// never runs this.
//
//   node web/tools/artwork/generate.mjs
//
// Needs: web/node_modules (playwright-core), /usr/bin/chromium, cwebp
// (Debian package "webp").

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SCENES, SYMBOL_SVG } from './scenes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..');
const publicDir = join(web, 'public');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');

const only = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'tovel-art-'));

// Runs inside the page: rasterise, reduce to grey, dither, return PNG bytes.
async function renderInPage({ svg, width, height, style, scale, gamma, gain }) {
  const img = new Image();
  img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(img, 0, 0, width, height);
  const data = ctx.getImageData(0, 0, width, height);
  const px = data.data;
  const v = new Float32Array(width * height);
  for (let i = 0; i < v.length; i++) {
    const l = (0.2126 * px[i * 4] + 0.7152 * px[i * 4 + 1] + 0.0722 * px[i * 4 + 2]) / 255;
    v[i] = Math.min(1, Math.max(0, Math.pow(l, gamma) * gain));
  }
  const BAYER = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];
  const level = new Uint8Array(width * height);
  const ordered = (x, y, val) => {
    const t = Math.min(1.999, val * 2);
    const base = Math.floor(t);
    const thr = (BAYER[(y % 4) * 4 + (x % 4)] + 0.5) / 16;
    return base + (t - base > thr ? 1 : 0);
  };
  if (style === 'bayer' || style === 'scanline') {
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        let val = v[y * width + x];
        // Every other row runs dim, like the gaps between a tube's lines.
        if (style === 'scanline' && y % 2 === 1) val *= 0.42;
        level[y * width + x] = ordered(x, y, val);
      }
    }
  } else {
    const err = Float32Array.from(v);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = y * width + x;
        let val = err[i];
        if (style === 'etching') val += 0.16 * Math.sin((x + y * 0.35) * 1.9);
        const q = val < 0.25 ? 0 : val < 0.75 ? 1 : 2;
        level[i] = q;
        const e = (val - q * 0.5) / 8;
        const spread = [[1, 0], [2, 0], [-1, 1], [0, 1], [1, 1], [0, 2]];
        for (const [dx, dy] of spread) {
          const xx = x + dx;
          const yy = y + dy;
          if (xx >= 0 && xx < width && yy < height) err[yy * width + xx] += e;
        }
      }
    }
  }
  const COLORS = [[0x0b, 0x0b, 0x0c], [0xff, 0x6a, 0x1a], [0xed, 0xe6, 0xda]];
  const out = document.createElement('canvas');
  out.width = width * scale;
  out.height = height * scale;
  const octx = out.getContext('2d');
  const small = ctx.createImageData(width, height);
  for (let i = 0; i < level.length; i++) {
    const c = COLORS[level[i]];
    small.data.set([c[0], c[1], c[2], 255], i * 4);
  }
  ctx.putImageData(small, 0, 0);
  octx.imageSmoothingEnabled = false;
  octx.drawImage(canvas, 0, 0, width * scale, height * scale);
  return out.toDataURL('image/png').split(',')[1];
}

function pngFromPage(page, opts) {
  return page.evaluate(renderInPage, opts).then((b64) => Buffer.from(b64, 'base64'));
}

function toWebp(png, dest) {
  const src = join(work, 'in.png');
  writeFileSync(src, png);
  execFileSync('cwebp', ['-quiet', '-lossless', '-z', '9', '-exact', src, '-o', dest]);
}

/** An .ico holding PNG images (accepted by every current system). */
function buildIco(pngs) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(pngs.length, 4);
  const entries = [];
  let offset = 6 + 16 * pngs.length;
  for (const { size, data } of pngs) {
    const e = Buffer.alloc(16);
    e.writeUInt8(size >= 256 ? 0 : size, 0);
    e.writeUInt8(size >= 256 ? 0 : size, 1);
    e.writeUInt8(0, 2);
    e.writeUInt8(0, 3);
    e.writeUInt16LE(1, 4);
    e.writeUInt16LE(32, 6);
    e.writeUInt32LE(data.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += data.length;
    entries.push(e);
  }
  return Buffer.concat([header, ...entries, ...pngs.map((p) => p.data)]);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>art</title>');
  mkdirSync(join(publicDir, 'artwork'), { recursive: true });
  for (const scene of SCENES) {
    if (only.length && !only.includes(scene.id)) continue;
    const png = await pngFromPage(page, {
      svg: scene.svg, width: scene.width ?? 640, height: scene.height ?? 400,
      style: scene.style, scale: 1, gamma: scene.gamma ?? 1, gain: scene.gain ?? 1,
    });
    toWebp(png, join(publicDir, 'artwork', `stock_${scene.id}.webp`));
    writeFileSync(join(work, `${scene.id}.png`), png);
    console.log(`artwork/stock_${scene.id}.webp`);
  }
  if (!only.length || only.includes('symbol')) {
    // The symbol is drawn on a 32-pixel grid and enlarged without smoothing,
    // so it stays crisp at every size the page shows it.
    const grid = (size, scale) => pngFromPage(page, {
      svg: SYMBOL_SVG, width: size, height: size, style: 'bayer', scale, gamma: 1, gain: 1,
    });
    const big = await grid(32, 8);
    writeFileSync(join(publicDir, 'symbol-k.png'), big);
    toWebp(big, join(publicDir, 'symbol-k.webp'));
    const fav32 = await grid(32, 1);
    writeFileSync(join(publicDir, 'favicon-32.png'), fav32);
    const ico = buildIco([
      { size: 16, data: await grid(16, 1) },
      { size: 32, data: fav32 },
      { size: 48, data: await grid(16, 3) },
      { size: 256, data: big },
    ]);
    writeFileSync(join(publicDir, 'tovel.ico'), ico);
    console.log('symbol-k.png symbol-k.webp favicon-32.png tovel.ico');
  }
  if (process.env.TOVEL_ART_KEEP) console.log(`PNG copies in ${work}`);
} finally {
  await browser.close();
  if (!process.env.TOVEL_ART_KEEP) rmSync(work, { recursive: true, force: true });
}
