// The chat view: sessions kept in browser storage, the hero with the orb and
// the engine card for an empty session, and a conversation whose answers
// stream in live with their reasoning shown apart.

import { ARTWORKS } from '../artworks';
import { currentBackdropId, currentMascot, openGallery, setBackdropMode } from '../backdrop';
import { callHook, type ChatSessionSummary } from '../hooks';
import { byId, escapeHtml } from '../html';
import { renderMarkdown } from '../markdown';
import { fetchJSON, streamSSE } from '../net';
import { startReactor } from '../reactor';
import type { ViewHandle } from '../router';
import { quietNote } from '../note';
import { STORAGE, appState, notifyState, readStore } from '../state';
import '../styles/chat.css';
import {
  buildWireMessages,
  formatTps,
  parseSessions,
  saveSessions,
  splitBlocks,
  splitThink,
  titleFrom,
  type AssistantMessage,
  type ChatMessage,
  type ChatSession,
} from './chat-logic';

const MODEL_ID = 'deepseek-v4-pro-4b-q4';
const NOT_READY = 'Engine not ready. Open Model Store to download DeepSeek-V4-Pro 4B + llama.cpp.';
const STORE_HINT =
  '. Use **Model Store** in the left rail to download & launch **DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF**.';

const QUICK_PROMPTS: readonly [string, string][] = [
  ['Local 4B architecture tradeoffs', 'Analyze system architecture tradeoffs between quantized local 4B reasoning models and cloud APIs.'],
  ['GLSL Bayer 4x4 shader', 'Write a fast WebGL2 Bayer 4x4 ordered dithering fragment shader in GLSL.'],
  ['Benchmark GPU vs CPU', 'Create a step-by-step plan to benchmark GPU vs CPU throughput locally.'],
];

const TEMPLATE = `
<div class="ct-wrap">
  <div id="d-chat-scroll" class="ct-scroll">
    <section id="d-hero" class="ct-hero">
      <div class="ct-hero-top">
        <div class="reactor-frame ct-reactor">
          <canvas id="d-reactor-canvas"></canvas>
          <span class="reactor-tag tl">SYS.RENDER · GLSL</span>
          <span class="reactor-tag tr">DITHER · BAYER/4</span>
          <span class="reactor-tag bl">SIG · 0x0D302977<br><span id="d-reactor-fps">FPS · 60</span></span>
          <span class="reactor-tag br">RTX ENGINE<br>4B PRO VISION</span>
        </div>
        <div class="ct-hero-body">
          <div class="kicker">01 · Local Pro Inference + Vision</div>
          <h1 class="title">DeepSeek-V4 <span class="accent-text">Pro.</span></h1>
          <p class="lede"><code>DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF</code> + <code>mmproj-Q8_0.gguf</code>
            run locally via native <code>llama-server</code>. Offline. Private. Yours.</p>
          <div class="ct-term panel">
            <div class="ct-term-bar"><span class="ct-dots"><i></i><i></i><i></i></span>tovel@local: ~ hardware telemetry</div>
            <pre id="d-hw-term" class="ct-term-body"></pre>
          </div>
        </div>
      </div>
      <div class="ct-hero-row">
        <div class="ct-engine card">
          <div class="ct-engine-head"><span class="kicker">Engine/01 · Pro + Vision</span><span class="chip filled">DeepSeek-V4-Pro</span></div>
          <div class="ct-engine-name">4B Uncensored</div>
          <dl class="ct-engine-rows">
            <dt>Model</dt><dd>Q4_K_M (2.78 GB)</dd>
            <dt>Vision</dt><dd>mmproj-Q8_0 (367 MB)</dd>
            <dt>License</dt><dd>Apache-2.0</dd>
          </dl>
          <div class="ct-engine-btns">
            <button id="d-init-llm-btn" class="btn primary" type="button">⚡ Start 4B Pro Engine</button>
            <button id="d-open-models-btn" class="btn quiet" type="button">Model Store</button>
          </div>
        </div>
        <div class="ct-qprompts">
          <div class="kicker">Quick prompts</div>
          ${QUICK_PROMPTS.map(([caption, prompt]) =>
            `<button class="d-qprompt" type="button" data-p="${escapeHtml(prompt)}"><span>${escapeHtml(caption)}</span><b>→</b></button>`).join('')}
        </div>
      </div>
      <div class="ct-atmo">
        <div class="ct-atmo-head">
          <span class="kicker">Visual Atmosphere · Curated Stock Art</span>
          <button id="d-hero-gallery-btn" class="btn quiet btn-xs" type="button">Gallery (10) →</button>
        </div>
        <div id="d-hero-atmo-strip" class="ct-atmo-strip"></div>
      </div>
    </section>
    <div id="d-messages" class="ct-messages"></div>
  </div>
  <footer class="ct-composer">
    <div id="d-attach-row" class="ct-attach" hidden>
      <img id="d-attach-img" alt="Attached picture">
      <span id="d-attach-lbl"></span>
      <button id="d-attach-rm" class="btn quiet btn-xs" type="button">Remove</button>
    </div>
    <div class="ct-box">
      <span class="ct-prompt-mark">❯</span>
      <textarea id="d-chat-input" rows="1" placeholder="Ask DeepSeek-V4-Pro 4B + Vision, or drop an image…"></textarea>
      <button id="d-send-btn" class="ct-send" type="button" title="Send (Enter)">↑</button>
    </div>
    <div class="ct-tools">
      <button id="d-think-btn" class="btn btn-xs ct-think on" type="button">◐ Think ON</button>
      <button id="d-vision-btn" class="btn btn-xs" type="button">+ Vision Image</button>
      <input id="d-vision-input" type="file" accept="image/*" hidden>
      <button id="d-voice-btn" class="btn btn-xs" type="button">◎ Voice (^J)</button>
      <span class="ct-hint">Enter send · Shift+Enter newline</span>
      <span class="chip ok">⛉ Local</span>
    </div>
  </footer>
</div>`;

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

function clock(ts: number): string {
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return clockFormat.format(new Date(ts));
}

export function buildChatView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const scroller = byId('d-chat-scroll');
  const hero = byId('d-hero');
  const list = byId('d-messages');
  const input = byId<HTMLTextAreaElement>('d-chat-input');
  const sendBtn = byId<HTMLButtonElement>('d-send-btn');
  const thinkBtn = byId<HTMLButtonElement>('d-think-btn');
  const visionInput = byId<HTMLInputElement>('d-vision-input');
  const attachRow = byId('d-attach-row');
  const initBtn = byId<HTMLButtonElement>('d-init-llm-btn');

  const sessions: ChatSession[] = parseSessions(readStore(STORAGE.sessions));
  let activeId = readStore(STORAGE.active) || '';
  let think = true;
  let attachment: { url: string; name: string } | null = null;
  let streaming = false;
  let abort: AbortController | null = null;
  // The reply being streamed. Only its own bubble is live: another session
  // shown meanwhile must never receive its text.
  let streamReply: AssistantMessage | null = null;
  // Set while the streamed reply is on screen: its nodes, redrawn in place.
  let live: {
    msg: AssistantMessage;
    body: HTMLElement;
    thinkText: HTMLElement | null;
    card: HTMLElement;
    settled: HTMLElement;
    tail: HTMLElement;
    // The answer's finished pieces already in `settled`, and their text.
    done: number;
    doneText: string;
  } | null = null;

  const active = (): ChatSession | undefined => sessions.find((s) => s.id === activeId);

  // Whether the view follows the end of the conversation. Only the reader
  // unpins it by scrolling away: blocks far from the viewport take their real
  // height only when first shown, so the end also moves by itself.
  let pinned = true;
  let readerScrolledAt = -Infinity;
  let pointerHeld = false;
  const gapToEnd = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  const readerIntent = () => {
    readerScrolledAt = performance.now();
  };
  scroller.addEventListener('wheel', readerIntent, { passive: true });
  scroller.addEventListener('touchmove', readerIntent, { passive: true });
  scroller.addEventListener('pointerdown', () => {
    pointerHeld = true;
  });
  window.addEventListener('pointerup', () => {
    pointerHeld = false;
  });
  window.addEventListener('keydown', (ev) => {
    const target = ev.target as HTMLElement | null;
    if (target?.closest?.('input, textarea, select, [contenteditable]')) return;
    if (['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', ' '].includes(ev.key)) readerIntent();
  });
  scroller.addEventListener('scroll', () => {
    if (gapToEnd() < 80) pinned = true;
    else if (pointerHeld || performance.now() - readerScrolledAt < 1000) pinned = false;
  }, { passive: true });

  /** Shows the end, and keeps showing it while blocks coming into view settle their heights. */
  function scrollToEnd(): void {
    pinned = true;
    scroller.scrollTop = scroller.scrollHeight;
    let frames = 0;
    const follow = () => {
      if (!pinned || frames++ >= 6 || gapToEnd() <= 1) return;
      scroller.scrollTop = scroller.scrollHeight;
      requestAnimationFrame(follow);
    };
    requestAnimationFrame(follow);
  }

  let pictureNoteShown = false;

  function persist(): void {
    // Pictures are kept inline and soon fill the quota: the stored copy gives
    // up pictures step by step so that every text is kept; the pictures stay
    // on screen for the life of the page.
    let result = { saved: false, droppedPictures: false };
    try {
      result = saveSessions(localStorage, sessions, activeId, STORAGE);
    } catch {
      // No storage at all: the sessions live on in memory.
    }
    if (!result.saved) console.warn('Chat sessions could not be saved to browser storage.');
    if (result.droppedPictures && !pictureNoteShown) {
      pictureNoteShown = true;
      quietNote('A picture was too large for browser storage and will not be kept after a restart; all text is saved.');
    }
    callHook('__renderSessionTree');
  }

  // ---------- hero pieces ----------

  function renderTerminal(): void {
    const info = appState.sysInfo;
    const running = appState.engineState.llm.running;
    const gpus = info?.gpus ?? [];
    const gpuText = gpus.length
      ? gpus.map((g) => `${g.name} [${g.vram_mb ? g.vram_mb : '?'} MB]`).join(', ')
      : 'CPU / Auto-detect';
    const rows: [string, string][] = [
      ['os.host', `${info?.os || 'detecting'} · ${info?.cpu_cores ?? '?'} threads`],
      ['gpu.backend', gpuText],
      ['ram.total', `${info?.ram_gb ?? '?'} GB · recommended: ${info?.recommended_backend || 'vulkan'}`],
      ['engine.llm', running ? 'online · 127.0.0.1:17781' : 'standby · click Start 4B Pro Engine'],
    ];
    byId('d-hw-term').innerHTML = rows
      .map(([k, v]) => `<span class="ct-term-line"><b>$</b> <i>${k}</i> ${escapeHtml(v)}</span>`)
      .join('\n');
    initBtn.textContent = running ? '✓ 4B Pro Online' : '⚡ Start 4B Pro Engine';
    initBtn.classList.toggle('ct-online', running);
  }

  function renderStrip(): void {
    const current = currentBackdropId();
    const strip = byId('d-hero-atmo-strip');
    strip.replaceChildren();
    for (const art of ARTWORKS.filter((a) => a.featured)) {
      const card = document.createElement('button');
      card.type = 'button';
      card.className = `ct-atmo-card${art.id === current ? ' active' : ''}`;
      card.title = `${art.title} — click to set horizon backdrop`;
      card.innerHTML = `<img src="${escapeHtml(art.src)}" alt="" loading="lazy">
        <span class="ct-atmo-title">${escapeHtml(art.title)}</span><span class="ct-atmo-cat">${escapeHtml(art.cat)}</span>`;
      card.addEventListener('click', () => {
        setBackdropMode(art.id);
        renderStrip();
      });
      strip.appendChild(card);
    }
  }

  // ---------- conversation ----------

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
        done: 0,
        doneText: '',
      };
      drawAnswer(m.text);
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

  function renderConversation(): void {
    live = null;
    const session = active();
    if (!session || session.messages.length === 0) {
      hero.hidden = false;
      list.replaceChildren();
      return;
    }
    hero.hidden = true;
    const frag = document.createDocumentFragment();
    for (const m of session.messages) {
      frag.appendChild(m.role === 'user' ? userNode(m) : assistantNode(m, m === streamReply));
    }
    list.replaceChildren(frag);
    scrollToEnd();
  }

  // Redraws of the streaming answer wait for the next frame, so a burst of
  // chunks costs one markdown pass instead of one per chunk.
  let frameQueued = false;
  let liveMsg: AssistantMessage | null = null;
  let liveSync: (() => void) | null = null;

  function drawLive(): void {
    frameQueued = false;
    const m = liveMsg;
    if (!m) return;
    liveSync?.();
    if (!live || live.msg !== m) return;
    drawAnswer(m.text);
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
    if (pinned) scroller.scrollTop = scroller.scrollHeight;
  }

  /** Appends the newly finished pieces of the streaming answer and redraws its open tail. */
  function drawAnswer(text: string): void {
    if (!live) return;
    if (!text.startsWith(live.doneText)) {
      live.settled.replaceChildren();
      live.done = 0;
      live.doneText = '';
    }
    // A cut is never inside a code fence, so the text after the pieces already
    // settled splits the same on its own: each frame scans only the new part.
    const pieces = splitBlocks(text.slice(live.doneText.length));
    if (pieces.length > 1) {
      const fresh = pieces.slice(0, -1);
      live.settled.insertAdjacentHTML('beforeend', fresh.map(renderPiece).join(''));
      live.done += fresh.length;
      live.doneText += fresh.join('');
    }
    const tail = pieces[pieces.length - 1];
    live.tail.innerHTML = text
      ? `${renderMarkdown(tail)}<span class="ct-cursor"> ▌</span>`
      : '<span class="ct-cursor">▌</span>';
  }

  /** Finishes the streamed message in place; false when it is no longer on screen. */
  function settleLive(m: AssistantMessage): boolean {
    if (!live || live.msg !== m || !live.body.isConnected) return false;
    drawAnswer(m.text);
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
    if (pinned) scrollToEnd();
    return true;
  }

  function queueLive(m: AssistantMessage, sync: () => void): void {
    liveMsg = m;
    liveSync = sync;
    if (!frameQueued) {
      frameQueued = true;
      requestAnimationFrame(drawLive);
    }
  }

  // ---------- sending ----------

  function setAttachment(next: { url: string; name: string } | null): void {
    attachment = next;
    attachRow.hidden = !next;
    byId<HTMLImageElement>('d-attach-img').src = next ? next.url : '';
    byId('d-attach-lbl').textContent = next ? next.name : '';
  }

  function growInput(): void {
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, 220)}px`;
  }

  async function send(): Promise<void> {
    if (streaming) {
      abort?.abort();
      return;
    }
    const text = input.value.trim();
    if (!text && !attachment) return;

    let session = active();
    if (!session) {
      const now = Date.now();
      session = { id: `ds_${now}`, title: text ? titleFrom(text) : 'Vision Chat', updatedAt: now, messages: [] };
      sessions.unshift(session);
      activeId = session.id;
    } else if (session.messages.length === 0 && text) {
      session.title = titleFrom(text);
    }
    const picture = attachment?.url ?? null;
    session.messages.push({ role: 'user', text: text || 'Describe this image.', image: picture, ts: Date.now() });
    setAttachment(null);
    visionInput.value = '';
    input.value = '';
    growInput();
    persist();
    renderConversation();

    const reply: AssistantMessage = { role: 'assistant', text: '', thinking: '', tps: 0, ts: Date.now() };
    const history = session.messages.slice();
    session.messages.push(reply);
    streaming = true;
    streamReply = reply;
    const controller = new AbortController();
    abort = controller;
    sendBtn.textContent = '■';
    sendBtn.classList.add('streaming');
    renderConversation();

    let raw = '';
    let reasoning = '';
    // The answer and reasoning are derived from the raw text once per frame
    // and at the end, not per chunk: each derivation reads the whole text.
    const syncReply = () => {
      const split = splitThink(raw, reasoning);
      reply.text = split.answer;
      reply.thinking = split.thinking;
    };
    try {
      if (!appState.engineState.llm.running) {
        const started = await fetchJSON<{ running?: boolean; message?: string }>('/api/chat/start', {
          method: 'POST',
          body: JSON.stringify({ model_id: MODEL_ID }),
          signal: controller.signal,
        });
        if (started.running) {
          appState.engineState.llm.running = true;
          appState.engineState.llm.status = 'READY';
          notifyState();
        }
      }
      const begun = performance.now();
      let chunks = 0;
      await streamSSE(
        '/api/chat/stream',
        { messages: buildWireMessages(history), think },
        (event, data) => {
          if (event === 'error') {
            raw += `\n\n⚠ ${data?.error || NOT_READY}`;
          } else {
            const delta = data?.choices?.[0]?.delta;
            if (delta && typeof delta.reasoning_content === 'string') reasoning += delta.reasoning_content;
            if (delta && typeof delta.content === 'string') {
              raw += delta.content;
              chunks += 1;
              const seconds = (performance.now() - begun) / 1000;
              if (seconds > 0.1) reply.tps = chunks / seconds;
            }
          }
          queueLive(reply, syncReply);
        },
        controller.signal,
      );
    } catch (err) {
      if (!controller.signal.aborted) {
        const message = err instanceof Error ? err.message : String(err);
        raw += `\n\n⚠ ${message}${STORE_HINT}`;
      }
    } finally {
      syncReply();
      streaming = false;
      streamReply = null;
      abort = null;
      liveMsg = null;
      liveSync = null;
      sendBtn.textContent = '↑';
      sendBtn.classList.remove('streaming');
      persist();
      // The answer on screen is already the final one but for its open tail:
      // settling it in place spares a long answer a full redraw at the end.
      if (!settleLive(reply)) renderConversation();
    }
  }

  async function startEngine(): Promise<void> {
    try {
      const reply = await fetchJSON<{ running?: boolean }>('/api/chat/start', {
        method: 'POST',
        body: JSON.stringify({ model_id: MODEL_ID }),
      });
      const running = !!reply.running;
      appState.engineState.llm.running = running;
      appState.engineState.llm.status = running ? 'READY' : 'NEEDS_DOWNLOAD';
      notifyState();
      renderTerminal();
      if (!running) callHook('__switchView', 'models');
    } catch {
      callHook('__switchView', 'models');
    }
  }

  // ---------- wiring ----------

  sendBtn.addEventListener('click', () => void send());
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      sendBtn.click();
    }
  });
  input.addEventListener('input', growInput);
  thinkBtn.addEventListener('click', () => {
    think = !think;
    thinkBtn.classList.toggle('on', think);
    thinkBtn.textContent = think ? '◐ Think ON' : '○ Think OFF';
  });
  byId('d-vision-btn').addEventListener('click', () => visionInput.click());
  visionInput.addEventListener('change', () => {
    const file = visionInput.files?.[0];
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') setAttachment({ url: reader.result, name: file.name });
    };
    reader.readAsDataURL(file);
  });
  byId('d-attach-rm').addEventListener('click', () => {
    setAttachment(null);
    visionInput.value = '';
  });
  byId('d-voice-btn').addEventListener('click', () => callHook('__openVoice'));
  pane.querySelectorAll<HTMLButtonElement>('.d-qprompt').forEach((b) => {
    b.addEventListener('click', () => {
      input.value = b.dataset.p ?? '';
      sendBtn.click();
    });
  });
  initBtn.addEventListener('click', () => void startEngine());
  byId('d-open-models-btn').addEventListener('click', () => callHook('__switchView', 'models'));
  byId('d-hero-gallery-btn').addEventListener('click', () => openGallery());
  window.addEventListener('tovel:backdrop-changed', renderStrip);
  window.addEventListener('tovel:mascot-changed', () => {
    renderConversation();
  });

  window.__chatNewSession = () => {
    const now = Date.now();
    sessions.unshift({ id: `ds_${now}`, title: 'New Pro Session', updatedAt: now, messages: [] });
    activeId = sessions[0].id;
    persist();
    renderConversation();
  };
  window.__chatSelectSession = (id: string) => {
    activeId = id;
    persist();
    renderConversation();
  };
  window.__getChatSessions = () => ({ sessions: sessions as unknown as ChatSessionSummary[], activeId });

  startReactor(byId<HTMLCanvasElement>('d-reactor-canvas'), byId('d-reactor-fps'));
  if ('requestIdleCallback' in window) requestIdleCallback(() => clock(Date.now()), { timeout: 5000 });
  renderStrip();
  renderTerminal();
  renderConversation();
  callHook('__renderSessionTree');

  return {
    onEnter: renderStrip,
    onUpdate: renderTerminal,
  };
}
