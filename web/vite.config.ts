/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';

// The executable embeds whatever lands in <repo>/webdist, so the build writes
// there directly.
const outDir = fileURLToPath(new URL('../webdist', import.meta.url));

// three.js is large and only the 3-D view needs it: it lives in its own
// module file. The page names it in a meta tag and preloads it once the first
// view has painted (main.ts), so its 800 KB never compete with start-up.
function preloadThree(): Plugin {
  return {
    name: 'tovel-preload-three',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === 'chunk' && c.name === 'three',
        );
        if (!chunk) return [];
        return [{ tag: 'meta', attrs: { name: 'tovel-preload-module', content: `/${chunk.fileName}` }, injectTo: 'head' }];
      },
    },
  };
}

// The first frame shows the boot card alone, so only the boot card's sheet
// (boot.css: tokens, font faces, the card) may hold it back. That sheet is a
// build entry of its own, linked first in the head; the page's main sheet is
// only preloaded, and main.ts applies it (named in a meta tag) and waits for
// it before the shell starts, under the card. Both are files of our own, so
// the policy's style-src 'self' holds.
const BOOT_SHEET = 'src/styles/boot.css';
const MAIN_SHEET = /<link rel="stylesheet" crossorigin href="(\/assets\/index-[^"]+\.css)">/;

function bootSheetFirst(): Plugin {
  return {
    name: 'tovel-boot-sheet',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle) {
          // The dev server: the sheet as it is, the main styles come with the modules.
          return [{ tag: 'link', attrs: { rel: 'stylesheet', href: `/${BOOT_SHEET}` }, injectTo: 'head-prepend' }];
        }
        const boot = Object.values(ctx.bundle).find(
          (c) => c.type === 'asset' && c.fileName.endsWith('.css') && c.names.includes('boot.css'),
        );
        if (!boot) throw new Error('the boot sheet is missing from the bundle');
        const main = MAIN_SHEET.exec(html);
        if (!main) throw new Error('the main style sheet link is missing from index.html');
        if (!html.includes('</title>')) throw new Error('index.html has no title to place the boot sheet after');
        return html
          .replace('</title>', `</title>\n  <link rel="stylesheet" href="/${boot.fileName}">`)
          .replace(main[0],
            `<link rel="preload" as="style" crossorigin href="${main[1]}">\n  <meta name="tovel-stylesheet" content="${main[1]}">`);
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [preloadThree(), bootSheetFirst()],
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1000,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { index: 'index.html', boot: BOOT_SHEET },
      output: {
        manualChunks(id) {
          if (id.includes('/node_modules/three/')) return 'three';
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
