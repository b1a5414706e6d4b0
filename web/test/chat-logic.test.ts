import { describe, expect, it } from 'vitest';
import {
  buildWireMessages,
  PICTURE_DROPPED,
  parseSessions,
  saveSessions,
  sessionsToStore,
  splitBlocks,
  splitThink,
  titleFrom,
  withoutPictures,
  type ChatMessage,
  type ChatSession,
} from '../src/views/chat-logic';
import { hardwareLine } from '../src/views/models-view';

const user = (text: string, image: string | null = null): ChatMessage => ({ role: 'user', text, image, ts: 1 });
const bot = (text: string): ChatMessage => ({ role: 'assistant', text, thinking: 'x', tps: 0, ts: 2 });

describe('buildWireMessages', () => {
  it('sends only a picture on the last user turn, as image part then text part', () => {
    const wire = buildWireMessages([user('first', 'data:image/png;base64,AAA'), bot('ok'), user('second', 'data:image/png;base64,BBB')]);
    expect(wire).toEqual([
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'ok' },
      {
        role: 'user',
        content: [
          { type: 'image_url', image_url: { url: 'data:image/png;base64,BBB' } },
          { type: 'text', text: 'second' },
        ],
      },
    ]);
  });

  it('sends plain text when the last user turn has no picture', () => {
    expect(buildWireMessages([user('a', 'data:x'), bot('b'), user('c')])).toEqual([
      { role: 'user', content: 'a' },
      { role: 'assistant', content: 'b' },
      { role: 'user', content: 'c' },
    ]);
  });
});

describe('splitThink', () => {
  it.each([
    // raw, reasoning_content, answer, thinking
    ['<think>', '', '', ''],
    ['<think>step 1', '', '', 'step 1'],
    ['<think>step 1</think>', '', '', 'step 1'],
    ['<think>step 1</think>Hi', 'ignored', 'Hi', 'step 1'],
    ['<think>\n a \n</think>\n\n  Hi there', '', 'Hi there', 'a'],
    ['Hi <think>no</think>', 'rc', 'Hi <think>no</think>', 'rc'],
    ['plain', 'from reasoning_content', 'plain', 'from reasoning_content'],
  ])('%j with reasoning %j', (raw, rc, answer, thinking) => {
    expect(splitThink(raw, rc)).toEqual({ answer, thinking });
  });
});

describe('sessions', () => {
  const make = (n: number): ChatSession[] =>
    Array.from({ length: n }, (_, i) => ({ id: `ds_${n - i}`, title: `t${i}`, updatedAt: n - i, messages: [] }));

  it('stores the newest 40 and reads back what it stored', () => {
    const stored = sessionsToStore(make(45));
    expect(stored).toHaveLength(40);
    expect(stored[0].id).toBe('ds_45');
    expect(parseSessions(JSON.stringify(stored))).toHaveLength(40);
  });

  it.each([null, '', 'not json', '{"a":1}', '[1,null,{"id":3}]'])('reads %j as no sessions', (text) => {
    expect(parseSessions(text)).toEqual([]);
  });

  it('drops pictures from every session but the kept one', () => {
    const s = (id: string): ChatSession => ({ id, title: id, updatedAt: 0, messages: [user('p', 'data:img')] });
    const out = withoutPictures([s('a'), s('b')], 'b');
    expect((out[0].messages[0] as { image: string | null }).image).toBeNull();
    expect((out[1].messages[0] as { image: string | null }).image).toBe('data:img');
  });

  it('repairs or drops damaged stored messages one by one, keeping the rest', () => {
    const stored = [
      {
        id: 'ds_1',
        title: 7,
        messages: [
          { role: 'user', text: 'hi', image: 'javascript:alert(1)', ts: 5 },
          { role: 'assistant', text: 'answer' },
          { role: 'assistant', text: 'fast', thinking: 3, tps: 'x', ts: 'y' },
          { role: 'system', text: 'injected' },
          null,
          'text',
          { role: 'user', text: { nested: true }, image: 'data:image/png;base64,AAA' },
        ],
      },
      { id: 'ds_2', title: 'no messages' },
      { id: 'ds_1', title: 'duplicate', messages: [] },
      { title: 'no id', messages: [] },
    ];
    expect(parseSessions(JSON.stringify(stored))).toEqual([
      {
        id: 'ds_1',
        title: 'Untitled',
        updatedAt: 0,
        messages: [
          { role: 'user', text: 'hi', image: null, ts: 5 },
          { role: 'assistant', text: 'answer', thinking: '', tps: 0, ts: 0 },
          { role: 'assistant', text: 'fast', thinking: '', tps: 0, ts: 0 },
          { role: 'user', text: '', image: 'data:image/png;base64,AAA', ts: 0 },
        ],
      },
      { id: 'ds_2', title: 'no messages', updatedAt: 0, messages: [] },
    ]);
  });

  it('titles take 40 characters, whole code points', () => {
    expect(titleFrom('x'.repeat(50))).toBe('x'.repeat(40));
    expect(titleFrom('😀'.repeat(45))).toBe('😀'.repeat(40));
  });
});

describe('hardwareLine', () => {
  it('names each adapter, "?" for unknown memory, and CPU Fallback without adapters', () => {
    const base = { os: 'linux', arch: 'amd64', cpu_cores: 8, ram_gb: 16, recommended_backend: 'vulkan' };
    expect(hardwareLine({ ...base, gpus: [{ name: 'GPU A', vram_mb: 0 }, { name: 'GPU B', vram_mb: 4096 }] })).toBe(
      'linux/amd64 · 8 Threads · 16 GB RAM · GPU: GPU A · ? MB VRAM | GPU B · 4096 MB VRAM · Recommended Backend: VULKAN',
    );
    expect(hardwareLine({ ...base, gpus: null, recommended_backend: 'cpu' })).toBe(
      'linux/amd64 · 8 Threads · 16 GB RAM · GPU: CPU Fallback · Recommended Backend: CPU',
    );
  });
});

describe('splitBlocks', () => {
  it.each([
    ['', ['']],
    ['one', ['one']],
    ['a\n\nb', ['a\n\n', 'b']],
    ['a\n\n\nb\n\n', ['a\n\n', '\nb\n\n', '']],
    ['x\n\n```js\nf()\n\ng()\n```\n\ny', ['x\n\n', '```js\nf()\n\ng()\n```\n\n', 'y']],
    ['```py\nopen\n\nstill open', ['```py\nopen\n\nstill open']],
  ])('%j', (text, pieces) => {
    expect(splitBlocks(text)).toEqual(pieces);
  });

  it('keeps earlier cuts as the text grows', () => {
    const full = 'p1\n\n```c\nint a;\n\nint b;\n```\n\n- x\n- y\n\nend';
    for (let n = 0; n <= full.length; n++) {
      const now = splitBlocks(full.slice(0, n));
      const later = splitBlocks(full);
      expect(later.slice(0, now.length - 1)).toEqual(now.slice(0, -1));
    }
  });
});

describe('saveSessions', () => {
  const KEYS = { sessions: 'tovel_d_sessions', active: 'tovel_d_active' };
  const pic = (c: string) => `data:image/png;base64,${c.repeat(100)}`;

  /** A storage holding at most `quota` characters, keys and values together, like a browser's. */
  function quotaStorage(quota: number) {
    const items = new Map<string, string>();
    return {
      items,
      setItem(key: string, value: string) {
        let used = key.length + value.length;
        for (const [k, v] of items) if (k !== key) used += k.length + v.length;
        if (used > quota) throw new DOMException('full', 'QuotaExceededError');
        items.set(key, value);
      },
    };
  }

  const sessions = (): ChatSession[] => [
    { id: 'ds_3', title: 'active', updatedAt: 3, messages: [user('old', pic('A')), bot('ok'), user('new', pic('B'))] },
    { id: 'ds_2', title: 'other', updatedAt: 2, messages: [user('theirs', pic('C'))] },
  ];
  const stored = (st: { items: Map<string, string> }) => parseSessions(st.items.get(KEYS.sessions) ?? null);
  const images = (list: ChatSession[]) => list.map((s) => s.messages.map((m) => (m.role === 'user' ? m.image : '-')));

  it.each([
    { quota: 10_000, dropped: false, expected: [[pic('A'), '-', pic('B')], [pic('C')]] },
    // Room for two pictures: other sessions' pictures go first.
    { quota: 650, dropped: true, expected: [[pic('A'), '-', pic('B')], [null]] },
    // Room for one: the active session keeps its newest.
    { quota: 560, dropped: true, expected: [[null, '-', pic('B')], [null]] },
    // Room for text only.
    { quota: 470, dropped: true, expected: [[null, '-', null], [null]] },
  ])('with a quota of $quota characters keeps every text and the pictures that fit', ({ quota, dropped, expected }) => {
    const st = quotaStorage(quota);
    const list = sessions();
    const result = saveSessions(st, list, 'ds_3', KEYS);
    expect(result).toEqual({ saved: true, droppedPictures: dropped });
    const back = stored(st);
    expect(images(back)).toEqual(expected);
    expect(back.map((s) => s.messages.map((m) => m.text.replace(`${PICTURE_DROPPED}\n`, '')))).toEqual([
      ['old', 'ok', 'new'],
      ['theirs'],
    ]);
    // A dropped picture leaves its marker; the list in memory keeps every picture.
    if (dropped) expect(back[1].messages[0].text).toBe(`${PICTURE_DROPPED}\ntheirs`);
    expect(images(list)).toEqual([[pic('A'), '-', pic('B')], [pic('C')]]);
    expect(st.items.get(KEYS.active)).toBe('ds_3');
  });

  it('still writes the active id when not even the text fits', () => {
    const st = quotaStorage(40);
    expect(saveSessions(st, sessions(), 'ds_2', KEYS)).toEqual({ saved: false, droppedPictures: false });
    expect(st.items.get(KEYS.active)).toBe('ds_2');
  });
});
