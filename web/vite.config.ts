/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';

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

// The first frame shows the boot card alone, so nothing may hold it back but
// the card's own few styles (boot.css: tokens and the card). They are built
// as an entry of their own and written into the head as an inline style, so
// the first frame waits on no request at all; the policy admits that one
// style by its hash, which the build writes to STYLE_HASHES for the server.
// The page's main sheet, with the font faces, is only preloaded: main.ts
// applies it (named in a meta tag) and waits for it before the shell starts,
// under the card. The card's text swaps to its faces when they arrive.
const BOOT_SHEET = 'src/styles/boot.css';
const STYLE_HASHES = 'inline-style-hashes.txt';
const MAIN_SHEET = /<link rel="stylesheet" crossorigin href="(\/assets\/index-[^"]+\.css)">/;

function bootSheetInline(): Plugin {
  return {
    name: 'tovel-boot-sheet',
    enforce: 'post',
    // The hashes are taken from the page as written, after every rewrite.
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      const hashes = [...String(page.source).matchAll(/<style>([\s\S]*?)<\/style>/g)]
        .map((m) => `sha256-${createHash('sha256').update(m[1]).digest('base64')}\n`);
      this.emitFile({ type: 'asset', fileName: STYLE_HASHES, source: hashes.join('') });
    },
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
        if (!boot || boot.type !== 'asset') throw new Error('the boot sheet is missing from the bundle');
        const main = MAIN_SHEET.exec(html);
        if (!main) throw new Error('the main style sheet link is missing from index.html');
        if (!html.includes('</title>')) throw new Error('index.html has no title to place the boot sheet after');
        const css = String(boot.source).trim();
        if (css.includes('</style')) throw new Error('the boot sheet cannot be written inline');
        // Only the inline copy is served.
        delete ctx.bundle[boot.fileName];
        return html
          // A function, so that no '$' in the styles is read as a pattern.
          .replace('</title>', () => `</title>\n  <style>${css}</style>`)
          .replace(main[0],
            `<link rel="preload" as="style" crossorigin href="${main[1]}">\n  <meta name="tovel-stylesheet" content="${main[1]}">`);
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [preloadThree(), bootSheetInline()],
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
