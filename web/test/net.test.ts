import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchJSON, streamSSE } from '../src/net';

/** A fetch stand-in answering with the given body chunks, delivered one read at a time. */
function mockFetch(chunks: (string | Uint8Array)[], status = 200) {
  const enc = new TextEncoder();
  const fn = vi.fn(async (_url: string, _init?: RequestInit) => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const c of chunks) controller.enqueue(typeof c === 'string' ? enc.encode(c) : c);
        controller.close();
      },
    });
    return new Response(body, { status });
  });
  vi.stubGlobal('fetch', fn);
  return fn;
}

async function collect(chunks: (string | Uint8Array)[], body: unknown = { q: 1 }) {
  const fn = mockFetch(chunks);
  const events: [string, unknown][] = [];
  await streamSSE('/api/x', body, (name, data) => events.push([name, data]));
  return { events, fn };
}

afterEach(() => vi.unstubAllGlobals());

describe('streamSSE', () => {
  it('delivers a block split across chunks once, whole', async () => {
    const { events } = await collect(['event: progress\ndata: {"perc', 'ent": 40, "message": "hé', 'llo"}\n', '\n']);
    expect(events).toEqual([['progress', { percent: 40, message: 'héllo' }]]);
  });

  it('decodes a multi-byte character split between chunks', async () => {
    const bytes = new TextEncoder().encode('data: {"t":"✓"}\n\n');
    // The check mark is three bytes starting at offset 12: cut inside it.
    const { events } = await collect([bytes.slice(0, 13), bytes.slice(13)]);
    expect(events).toEqual([['message', { t: '✓' }]]);
  });

  it('maps [DONE] to done, non-JSON data to raw, and skips blocks without data', async () => {
    const { events } = await collect([
      'data: {"choices":[{"delta":{"content":"Hi"}}]}\n\n',
      ': keep-alive\n\n',
      'event: error\ndata: not json\n\n',
      'data: [DONE]\n\n',
    ]);
    expect(events).toEqual([
      ['message', { choices: [{ delta: { content: 'Hi' } }] }],
      ['error', { raw: 'not json' }],
      ['done', {}],
    ]);
  });

  it('joins several data lines and accepts CRLF framing', async () => {
    const { events } = await collect(['event: tool_result\r\ndata: {"a":\r\ndata: 1}\r\n\r\n']);
    expect(events).toEqual([['tool_result', { a: 1 }]]);
  });

  it('drops an incomplete last block', async () => {
    const { events } = await collect(['data: {"a":1}\n\ndata: {"b":2}\n']);
    expect(events).toEqual([['message', { a: 1 }]]);
  });

  it('gives the page a turn during a long backlog, and stops at an abort made meanwhile', async () => {
    const backlog = Array.from({ length: 6 }, (_, i) => `data: {"n":${i}}\n\n`).join('');
    const busy = () => {
      const end = performance.now() + 8;
      while (performance.now() < end) { /* a handler that takes its time */ }
    };
    // Another task queued at the first event runs before the backlog is through.
    mockFetch([backlog]);
    const order: string[] = [];
    await streamSSE('/x', {}, (_e, data) => {
      if (data.n === 0) setTimeout(() => order.push('other task'), 0);
      order.push(`event ${data.n}`);
      busy();
    });
    expect(order.indexOf('other task')).toBeGreaterThan(0);
    expect(order.indexOf('other task')).toBeLessThan(order.length - 1);
    expect(order.filter((o) => o.startsWith('event'))).toHaveLength(6);

    mockFetch([backlog]);
    const controller = new AbortController();
    const seen: number[] = [];
    const run = streamSSE('/x', {}, (_e, data) => {
      seen.push(data.n);
      if (data.n === 0) setTimeout(() => controller.abort(), 0);
      busy();
    }, controller.signal);
    await expect(run).rejects.toThrow(/abort/i);
    expect(seen.length).toBeLessThan(6);
  });

  it('POSTs JSON with a body and GETs without one', async () => {
    const post = await collect([], { x: 1 });
    const [, init] = post.fn.mock.calls[0];
    expect(init?.method).toBe('POST');
    expect(new Headers(init?.headers).get('Content-Type')).toBe('application/json');
    expect(init?.body).toBe('{"x":1}');
    const get = await collect([], null);
    expect(get.fn.mock.calls[0][1]?.method).toBe('GET');
  });

  it('raises the reply text, or HTTP <status> when it is empty', async () => {
    mockFetch(['model file missing'], 503);
    await expect(streamSSE('/x', {}, () => {})).rejects.toThrow('model file missing');
    mockFetch([], 500);
    await expect(streamSSE('/x', {}, () => {})).rejects.toThrow('HTTP 500');
  });

  it('ends with an abort error when the caller aborts', async () => {
    const ctrl = new AbortController();
    vi.stubGlobal('fetch', vi.fn(async (_u: string, init?: RequestInit) => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('data: {"a":1}\n\n'));
          init?.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(body);
    }));
    const seen: string[] = [];
    const run = streamSSE('/x', {}, (name) => { seen.push(name); ctrl.abort(); }, ctrl.signal);
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toEqual(['message']);
  });
});

describe('fetchJSON', () => {
  it('parses a 2xx reply and sends JSON headers', async () => {
    const fn = mockFetch(['{"ok":true}']);
    await expect(fetchJSON('/api/y', { method: 'POST', body: '{}' })).resolves.toEqual({ ok: true });
    expect(new Headers(fn.mock.calls[0][1]?.headers).get('Content-Type')).toBe('application/json');
  });

  it('raises the plain-text error of a failed reply', async () => {
    mockFetch(['bad request: model_id'], 400);
    await expect(fetchJSON('/api/y')).rejects.toThrow('bad request: model_id');
    mockFetch([''], 404);
    await expect(fetchJSON('/api/y')).rejects.toThrow('HTTP 404');
  });
});
