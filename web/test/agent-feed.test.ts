// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cardFrom, createAgentFeed, type FeedSkin } from '../src/views/agent-feed';

/** A plain look: each card names its kind in a data attribute. */
const SKIN: FeedSkin = {
  user: (task) => Object.assign(cardFrom('user', ''), { textContent: task }),
  answer() {
    const card = cardFrom('answer', '<p></p>');
    return { card, text: card.querySelector('p')! };
  },
  approval(tool, summary) {
    const card = cardFrom('approval needs-ok', `<b>${tool}</b><i>${summary}</i><button class="allow"></button><button class="deny"></button><span class="verdict">NEEDS OK</span>`);
    return { card, allow: card.querySelector('.allow')!, deny: card.querySelector('.deny')!, verdict: card.querySelector<HTMLElement>('.verdict')! };
  },
  result: (tool, output) => Object.assign(cardFrom('result', ''), { textContent: `${tool}: ${output}` }),
  note: (text) => Object.assign(cardFrom('note', ''), { textContent: text }),
};

const cards = (list: HTMLElement) => [...list.children].map((c) => `${c.className.split(' ')[0]}|${c.textContent}`);

afterEach(() => vi.unstubAllGlobals());

describe('createAgentFeed', () => {
  it('rewrites one answer card until another card comes, and reports each tool', () => {
    const list = document.createElement('div');
    const tools: string[] = [];
    const feed = createAgentFeed(list, SKIN, { onToolResult: (t) => tools.push(t) });
    feed.user('do it');
    feed.onEvent('assistant', { text: 'Thinking' });
    feed.onEvent('assistant', { text: 'Thinking more' });
    feed.onEvent('tool_result', { tool: 'run_command', output: '[exit 0]' });
    feed.onEvent('assistant', { text: 'Done.' });
    feed.onEvent('step', { n: 1 });
    feed.onEvent('error', {});
    feed.onEvent('error', { error: 'model went away' });
    feed.onEvent('assistant', { text: 'after the error' });
    expect(cards(list)).toEqual([
      'user|do it',
      'answer|Thinking more',
      'result|run_command: [exit 0]',
      'answer|Done.',
      'note|⚠ Agent error',
      'note|⚠ model went away',
      'answer|after the error',
    ]);
    expect(tools).toEqual(['run_command']);
  });

  it('marks an approval decided only once the server took it', async () => {
    const answers = [new Response('gone', { status: 500 }), new Response('{}', { status: 200 })];
    const fetchFn = vi.fn(async () => answers.shift()!);
    vi.stubGlobal('fetch', fetchFn);
    const list = document.createElement('div');
    createAgentFeed(list, SKIN).onEvent('approval_required', { id: 'a1', tool: 'write_file', summary: 'notes.txt' });
    const card = list.querySelector<HTMLElement>('.approval')!;
    const verdict = card.querySelector('.verdict')!;

    card.querySelector<HTMLElement>('.deny')!.click();
    await vi.waitFor(() => expect(fetchFn).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(card.classList.contains('needs-ok')).toBe(true);
    expect(verdict.textContent).toBe('NEEDS OK');

    card.querySelector<HTMLElement>('.allow')!.click();
    await vi.waitFor(() => expect(verdict.textContent).toBe('ALLOWED'));
    expect(card.classList.contains('needs-ok')).toBe(false);
    const [url, init] = fetchFn.mock.calls[1] as unknown as [string, RequestInit];
    expect(url).toBe('/api/agent/approve');
    expect(JSON.parse(String(init.body))).toEqual({ id: 'a1', allow: true });
  });
});
