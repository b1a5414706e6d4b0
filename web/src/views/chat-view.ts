// The chat view: sessions kept in browser storage, the hero with the orb and
// the engine card for an empty session, and a conversation whose answers
// stream in live with their reasoning shown apart. The pieces live in their
// own modules (store, hero, composer, live renderer); this one sends a
// message and streams its answer.

import { callHook, type ChatSessionSummary } from '../hooks';
import { byId } from '../html';
import { fetchJSON, streamSSE } from '../net';
import { startReactor } from '../reactor';
import type { ViewHandle } from '../router';
import { appState, notifyState } from '../state';
import '../styles/chat.css';
import { buildWireMessages, splitThink, type AssistantMessage } from './chat-logic';
import { COMPOSER_HTML, buildComposer } from './chat-composer';
import { followEnd } from './chat-follow';
import { HERO_HTML, MODEL_ID, buildHero } from './chat-hero';
import { buildConversation, clock, loadAnswerFaces } from './chat-live';
import { openChatStore } from './chat-store';

const NOT_READY = 'Engine not ready. Open Model Store to download DeepSeek-V4-Pro 4B + llama.cpp.';
const STORE_HINT =
  '. Use **Model Store** in the left rail to download & launch **DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF**.';

const TEMPLATE = `
<div class="ct-wrap">
  <div id="d-chat-scroll" class="ct-scroll">${HERO_HTML}
    <div id="d-messages" class="ct-messages"></div>
  </div>${COMPOSER_HTML}
</div>`;

export function buildChatView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const store = openChatStore();
  const conversation = buildConversation(byId('d-hero'), byId('d-messages'), followEnd(byId('d-chat-scroll')));
  const composer = buildComposer(() => void send());
  const hero = buildHero(pane, (prompt) => composer.submit(prompt));

  let streaming = false;
  let abort: AbortController | null = null;
  // The reply being streamed. Only its own bubble is live: another session
  // shown meanwhile must never receive its text.
  let streamReply: AssistantMessage | null = null;

  const redraw = () => conversation.render(store.active(), streamReply);

  async function send(): Promise<void> {
    if (streaming) {
      abort?.abort();
      return;
    }
    const { text, picture } = composer.draft();
    if (!text && !picture) return;

    const session = store.sessionFor(text);
    session.messages.push({ role: 'user', text: text || 'Describe this image.', image: picture, ts: Date.now() });
    composer.clear();
    store.persist();

    // The question and the reply's bubble are drawn together, below.
    const reply: AssistantMessage = { role: 'assistant', text: '', thinking: '', tps: 0, ts: Date.now() };
    const history = session.messages.slice();
    session.messages.push(reply);
    streaming = true;
    streamReply = reply;
    const controller = new AbortController();
    abort = controller;
    composer.setStreaming(true);
    redraw();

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
        { messages: buildWireMessages(history), think: composer.think() },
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
          conversation.queue(reply, syncReply);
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
      conversation.stop();
      store.persist();
      // The answer on screen is already the final one but for its last
      // blocks and open tail: settling it in place spares a long answer a
      // full redraw at the end. That starts in the next frame, not in this
      // task, which has just written the sessions to storage, and may take a
      // few frames; the send button comes back with the final answer. A
      // hidden page draws no frames, so a timer stands in.
      let finished = false;
      const finish = () => {
        if (finished) return;
        finished = true;
        conversation.settle(reply, (inPlace) => {
          streaming = false;
          streamReply = null;
          abort = null;
          if (!inPlace) redraw();
          composer.setStreaming(false);
        });
      };
      requestAnimationFrame(finish);
      setTimeout(finish, 250);
    }
  }

  window.addEventListener('tovel:mascot-changed', redraw);
  window.__chatNewSession = () => {
    store.create('New Pro Session');
    store.persist();
    redraw();
  };
  window.__chatSelectSession = (id: string) => {
    store.select(id);
    store.persist();
    redraw();
  };
  window.__getChatSessions = () => ({
    sessions: store.sessions as unknown as ChatSessionSummary[],
    activeId: store.activeId(),
  });

  startReactor(byId<HTMLCanvasElement>('d-reactor-canvas'), byId('d-reactor-fps'));
  if ('requestIdleCallback' in window) {
    requestIdleCallback(() => {
      clock(Date.now());
      loadAnswerFaces();
    }, { timeout: 5000 });
  }
  hero.renderStrip();
  hero.renderTerminal();
  redraw();
  callHook('__renderSessionTree');

  return {
    onEnter: hero.renderStrip,
    onUpdate: hero.renderTerminal,
  };
}
