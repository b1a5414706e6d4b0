// A loopback stand-in for the model hub and the code-hosting releases API,
// for the store's browser tests. Model files are a few kilobytes, sent in
// slow pieces with their Content-Length so the page sees the meter move; the
// llama.cpp release is a tar.gz whose llama-server is the fake model server.

import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const MODEL_FILES = {
  '/mradermacher/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF/resolve/main/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf': 96 * 1024,
  '/mradermacher/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF/resolve/main/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf': 32 * 1024,
  '/stabilityai/sdxl-turbo/resolve/main/sd_xl_turbo_1.0_fp16.safetensors': 4096,
};

function llamaArchive(llamaServer) {
  const dir = mkdtempSync(join(tmpdir(), 'tovel-hub-'));
  try {
    mkdirSync(join(dir, 'llama-b1'));
    copyFileSync(llamaServer, join(dir, 'llama-b1', 'llama-server'));
    const out = join(dir, 'llama.tar.gz');
    const r = spawnSync('tar', ['-czf', out, '-C', dir, 'llama-b1']);
    if (r.status !== 0) throw new Error(`tar failed: ${r.stderr}`);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Sends `bytes` in `pieces` parts, `gapMs` apart, honouring a Range start. */
function sendSlowly(req, res, bytes, pieces, gapMs) {
  const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
  const start = m ? Math.min(Number(m[1]), bytes.length) : 0;
  const body = bytes.subarray(start);
  res.writeHead(m ? 206 : 200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
  const size = Math.ceil(body.length / pieces) || 1;
  let at = 0;
  const next = () => {
    if (res.destroyed) return;
    if (at >= body.length) return res.end();
    res.write(body.subarray(at, at + size));
    at += size;
    setTimeout(next, gapMs);
  };
  next();
}

export async function startFixtureHub({ llamaServer }) {
  const archive = llamaArchive(llamaServer);
  const assets = ['llama-b1-bin-ubuntu-x64.tar.gz', 'llama-b1-bin-ubuntu-vulkan-x64.tar.gz'];
  let base = '';
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/repos/ggml-org/llama.cpp/releases') {
      const body = JSON.stringify([{
        tag_name: 'b1',
        assets: assets.map((name) => ({ name, browser_download_url: `${base}/dl/${name}` })),
      }]);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      return res.end(body);
    }
    if (path.startsWith('/dl/') && assets.includes(path.slice(4))) return sendSlowly(req, res, archive, 8, 150);
    if (Object.hasOwn(MODEL_FILES, path)) return sendSlowly(req, res, Buffer.alloc(MODEL_FILES[path], 7), 12, 200);
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: base,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}
