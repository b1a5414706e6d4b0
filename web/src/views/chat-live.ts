// Drawing the conversation: the messages of a session, and the answer being
// streamed, redrawn in place once per frame while it grows.

import { currentMascot } from '../backdrop';
import { escapeHtml } from '../html';
import { renderMarkdown } from '../markdown';
import { formatTps, splitBlocks, type AssistantMessage, type ChatMessage, type ChatSession } from './chat-logic';
import type { Follow } from './chat-follow';

// Rendered pieces of answers by their text: a finished answer is redrawn from
// the pieces its stream already rendered, and a long answer never goes
// through the markdown pass whole.
const pieceCache = new Map<string, string>();

function renderPiece(piece: string): string {
  let html = pieceCache.get(piece);
  if (html === undefined) {
    html = renderMarkdown(piece);
    if (pieceCache.size > 4000) pieceCache.clear();
    pieceCache.set(piece, html);
  }
  return html;
}

function renderAnswer(text: string): string {
  return splitBlocks(text).map(renderPiece).join('');
}

// Building a formatter loads the locale's data, which costs tens of
// milliseconds the first time: one is made once, ahead of the first send.
let clockFormat: Intl.DateTimeFormat | null = null;

export function clock(ts: number): string {
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return clockFormat.format(new Date(ts));
}

// The faces answers are drawn in. One not yet used on the page (bold text,
// often) would load only when an answer first shows it, and swapping it in
// mid-stream lays the whole conversation out again: they load ahead, when the
// page is idle.
const ANSWER_FACES = ['400 13px Inter', '700 13px Inter', '400 12.5px "JetBrains Mono"', '600 10px "JetBrains Mono"'];

export function loadAnswerFaces(): void {
  for (const face of ANSWER_FACES) {
    document.fonts?.load(face, 'Ab').catch(() => {
      // A face that does not load leaves its fallback: nothing to tell.
    });
  }
}

// A burst of chunks (a fast model, or text that piled up while another task
// ran) can finish dozens of blocks at once, and drawing them all in one frame
// stalls the page for as long as their style and layout take. Each frame
// draws finished blocks up to this much text (their style and layout cost
// follows their size) or this long in markdown, whichever comes first; the
// rest, and the open tail, follow in the next frames. On a slow 2-core
// machine a frame of 12,000 characters of mixed prose and code took 45-52 ms
// in all, the blocks that come into view laid out in a second pass: 9,000
// keep every frame well inside the 50 ms one may take, and a long answer
// settles no later.
const FRAME_BUDGET_CHARS = 9000;
const FRAME_BUDGET_MS = 8;

export interface Conversation {
  /** Redraws a session whole (the hero when it is empty); `streaming` is the reply being streamed, if any. */
  render(session: ChatSession | undefined, streaming: AssistantMessage | null): void;
  /** Asks for a redraw of the streamed reply on the next frame; `sync` brings the reply up to date first. */
  queue(reply: AssistantMessage, sync: () => void): void;
  /** Ends the stream: no redraw is queued for it any more. */
  stop(): void;
  /**
   * Finishes the streamed reply in place, over as many frames as drawing its
   * last blocks takes; then calls `done`, with false when the reply is no
   * longer on screen (it is then drawn whole with its session).
   */
  settle(reply: AssistantMessage, done: (inPlace: boolean) => void): void;
}

export function buildConversation(hero: HTMLElement, list: HTMLElement, follow: Follow): Conversation {
  // Set while the streamed reply is on screen: its nodes, redrawn in place.
  let live: {
    msg: AssistantMessage;
    body: HTMLElement;
    thinkText: HTMLElement | null;
    card: HTMLElement;
    settled: HTMLElement;
    tail: HTMLElement;
    // The text of the answer's finished pieces already in `settled`.
    doneText: string;
  } | null = null;

  function userNode(m: ChatMessage & { role: 'user' }): HTMLElement {
    const row = document.createElement('div');
    row.className = 'ct-msg ct-user';
    row.innerHTML = `<div class="ct-label">YOU · ${escapeHtml(clock(m.ts))}</div>
      <div class="ct-bubble">${m.image ? `<img class="ct-pic" src="${escapeHtml(m.image)}" alt="Attached picture">` : ''}<div class="ct-text"></div></div>`;
    row.querySelector<HTMLElement>('.ct-text')!.textContent = m.text;
    return row;
  }

  function assistantNode(m: AssistantMessage, isLive: boolean): HTMLElement {
    const mascot = currentMascot();
    const row = document.createElement('div');
    row.className = 'ct-msg ct-bot';
    row.innerHTML = `<img class="ct-avatar" src="${escapeHtml(mascot.src)}" alt="${escapeHtml(mascot.name)}">
      <div class="ct-card">
        <div class="ct-label ct-bot-label"><span>${escapeHtml(mascot.name)} · DEEPSEEK-V4-PRO-4B</span>
          <span class="chip ct-tps"${m.tps ? '' : ' hidden'}>${escapeHtml(formatTps(m.tps))}</span></div>
        <div class="ct-think-slot"></div>
        <div class="ct-body md"></div>
      </div>`;
    const card = row.querySelector<HTMLElement>('.ct-card')!;
    const body = row.querySelector<HTMLElement>('.ct-body')!;
    let thinkText: HTMLElement | null = null;
    if (m.thinking || isLive) {
      thinkText = thinkBox(card, m.thinking, isLive);
    }
    if (isLive) {
      body.innerHTML = '<div class="ct-settled"></div><div class="ct-tail"></div>';
      live = {
        msg: m, body, thinkText, card,
        settled: body.firstElementChild as HTMLElement,
        tail: body.lastElementChild as HTMLElement,
        doneText: '',
      };
      if (!drawAnswer(m.text)) kick();
    } else {
      body.innerHTML = renderAnswer(m.text);
    }
    return row;
  }

  /** The folding reasoning box; returns the element holding its text. */
  function thinkBox(card: HTMLElement, thinking: string, open: boolean): HTMLElement {
    const slot = card.querySelector<HTMLElement>('.ct-think-slot')!;
    slot.innerHTML = `<div class="think-box ct-think-box${open ? ' open' : ''}"${thinking ? '' : ' hidden'}>
      <button type="button" class="ct-think-toggle"><span>◐ Reasoning Trace</span><span class="ct-think-len"></span></button>
      <div class="ct-think-text"></div></div>`;
    const box = slot.firstElementChild as HTMLElement;
    box.querySelector('.ct-think-toggle')!.addEventListener('click', () => box.classList.toggle('open'));
    const text = box.querySelector<HTMLElement>('.ct-think-text')!;
    text.textContent = thinking;
    box.querySelector<HTMLElement>('.ct-think-len')!.textContent = `${thinking.length} chars`;
    return text;
  }

  function render(session: ChatSession | undefined, streaming: AssistantMessage | null): void {
    live = null;
    if (!session || session.messages.length === 0) {
      hero.hidden = false;
      list.replaceChildren();
      return;
    }
    hero.hidden = true;
    const frag = document.createDocumentFragment();
    for (const m of session.messages) {
      frag.appendChild(m.role === 'user' ? userNode(m) : assistantNode(m, m === streaming));
    }
    list.replaceChildren(frag);
    follow.scrollToEnd();
  }

  // Redraws of the streaming answer wait for the next frame, so a burst of
  // chunks costs one markdown pass instead of one per chunk.
  let frameQueued = false;
  let liveMsg: AssistantMessage | null = null;
  let liveSync: (() => void) | null = null;

  function kick(): void {
    if (frameQueued || !liveMsg) return;
    frameQueued = true;
    requestAnimationFrame(drawLive);
  }

  function drawLive(): void {
    frameQueued = false;
    const m = liveMsg;
    if (!m) return;
    liveSync?.();
    if (!live || live.msg !== m) return;
    if (!drawAnswer(m.text)) kick();
    if (live.thinkText) {
      const box = live.thinkText.parentElement!;
      box.hidden = !m.thinking;
      if (live.thinkText.textContent !== m.thinking) live.thinkText.textContent = m.thinking;
      box.querySelector<HTMLElement>('.ct-think-len')!.textContent = `${m.thinking.length} chars`;
    }
    const chip = live.card.querySelector<HTMLElement>('.ct-tps');
    if (chip && m.tps) {
      chip.hidden = false;
      chip.textContent = formatTps(m.tps);
    }
    // Follow the answer only while the reader stays at the end, so scrolling
    // back up to read is not fought.
    follow.keepUp();
  }

  /**
   * Appends the newly finished pieces of the streaming answer, as many as the
   * frame's budget allows (all of them when `unbounded`), and redraws its open
   * tail once they are all in. False while pieces are left for later frames.
   */
  function drawAnswer(text: string, unbounded = false): boolean {
    if (!live) return true;
    if (!text.startsWith(live.doneText)) {
      live.settled.replaceChildren();
      live.doneText = '';
    }
    // A cut is never inside a code fence, so the text after the pieces already
    // settled splits the same on its own: each frame scans only the new part.
    const pieces = splitBlocks(text.slice(live.doneText.length));
    const finished = pieces.length - 1;
    let n = 0;
    if (finished > 0) {
      const started = performance.now();
      let html = '';
      let doneText = '';
      const within = () => doneText.length < FRAME_BUDGET_CHARS && performance.now() - started < FRAME_BUDGET_MS;
      while (n < finished && (unbounded || n === 0 || within())) {
        html += renderPiece(pieces[n]);
        doneText += pieces[n];
        n += 1;
      }
      live.settled.insertAdjacentHTML('beforeend', html);
      live.doneText += doneText;
    }
    if (n < finished) {
      // The open tail waits for the pieces before it: shown now, it would
      // repeat text that is about to settle above it.
      live.tail.innerHTML = '<span class="ct-cursor">▌</span>';
      return false;
    }
    const tail = pieces[pieces.length - 1];
    live.tail.innerHTML = text
      ? `${renderMarkdown(tail)}<span class="ct-cursor"> ▌</span>`
      : '<span class="ct-cursor">▌</span>';
    return true;
  }

  function settle(m: AssistantMessage, done: (inPlace: boolean) => void): void {
    if (!live || live.msg !== m || !live.body.isConnected) return done(false);
    // A hidden page draws no frames: there nothing is left for later.
    if (!drawAnswer(m.text, document.hidden)) {
      requestAnimationFrame(() => settle(m, done));
      return;
    }
    live.tail.innerHTML = renderPiece(m.text.slice(live.doneText.length));
    if (live.thinkText) {
      const box = live.thinkText.parentElement!;
      box.hidden = !m.thinking;
      box.classList.remove('open');
      live.thinkText.textContent = m.thinking;
      box.querySelector<HTMLElement>('.ct-think-len')!.textContent = `${m.thinking.length} chars`;
    }
    const chip = live.card.querySelector<HTMLElement>('.ct-tps');
    if (chip) {
      chip.hidden = !m.tps;
      chip.textContent = formatTps(m.tps);
    }
    live = null;
    if (follow.pinned()) follow.scrollToEnd();
    done(true);
  }

  return {
    render,
    queue(m, sync) {
      liveMsg = m;
      liveSync = sync;
      kick();
    },
    stop() {
      liveMsg = null;
      liveSync = null;
    },
    settle,
  };
}
