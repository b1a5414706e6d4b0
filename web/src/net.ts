// Requests to the local service: plain JSON calls and event streams.

async function failure(res: Response): Promise<Error> {
  let text = '';
  try {
    text = (await res.text()).trim();
  } catch {
    // An unreadable error body still leaves the status to report.
  }
  return new Error(text || `HTTP ${res.status}`);
}

/** Sends a JSON request; a non-2xx reply raises an error carrying the server's text. */
export async function fetchJSON<T = any>(url: string, options: RequestInit = {}): Promise<T> {
  const headers = new Headers(options.headers);
  headers.set('Content-Type', 'application/json');
  const res = await fetch(url, { ...options, headers });
  if (!res.ok) throw await failure(res);
  return (await res.json()) as T;
}

export type SSEHandler = (event: string, data: any) => void;

/** The longest stretch of event handling before the stream gives the page a turn. */
const SLICE_MS = 12;

/** Lets the page run its other tasks (input, the next frame) before going on. */
function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Parses one complete event block; returns null for a block without data. */
export function parseSSEBlock(block: string): { event: string; data: any } | null {
  let event = 'message';
  let data = '';
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) event = line.slice(6).trim();
    else if (line.startsWith('data:')) data += line.slice(5).trim();
  }
  if (!data) return null;
  if (data === '[DONE]') return { event: 'done', data: {} };
  try {
    return { event, data: JSON.parse(data) };
  } catch {
    return { event, data: { raw: data } };
  }
}

/**
 * Reads an event stream (POST with a JSON body, or GET without one) and calls
 * onEvent once per complete block. An abort rejects with the abort error.
 */
export async function streamSSE(
  url: string,
  body: unknown,
  onEvent: SSEHandler,
  signal?: AbortSignal,
): Promise<void> {
  const init: RequestInit =
    body === undefined || body === null
      ? { method: 'GET', signal }
      : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), signal };
  const res = await fetch(url, init);
  if (!res.ok) throw await failure(res);
  if (!res.body) return;

  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  // Reads of data already received resolve at once, one after another in the
  // same task: a fast stream would hold the page for as long as its backlog
  // takes, so the handling gives the page a turn every few milliseconds.
  let sliceStart = performance.now();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    // Servers may frame with CRLF; the blank-line cut works on LF only.
    buffer = (buffer + decoder.decode(value, { stream: true })).replace(/\r\n/g, '\n');
    const blocks = buffer.split('\n\n');
    buffer = blocks.pop() ?? '';
    for (const block of blocks) {
      const parsed = parseSSEBlock(block);
      if (parsed) onEvent(parsed.event, parsed.data);
      if (performance.now() - sliceStart > SLICE_MS) {
        await yieldToPage();
        signal?.throwIfAborted();
        sliceStart = performance.now();
      }
    }
  }
}
