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

export default defineConfig({
  base: '/',
  plugins: [preloadThree()],
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1000,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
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
