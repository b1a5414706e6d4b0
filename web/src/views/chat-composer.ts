// The chat composer: the message box, an attached picture, the reasoning
// switch, and the send button that turns into a stop button while an answer
// streams.

import { byId } from '../html';
import { callHook } from '../hooks';

export const COMPOSER_HTML = `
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
  </footer>`;

/** What the user has typed and attached. */
export interface Draft {
  text: string;
  picture: string | null;
}

export interface Composer {
  draft(): Draft;
  /** Empties the box and drops the attached picture. */
  clear(): void;
  /** Whether the reply is to carry the model's reasoning. */
  think(): boolean;
  /** Shows the send button as a stop button while an answer streams. */
  setStreaming(on: boolean): void;
  /** Sends `text` as though the user had typed it. */
  submit(text: string): void;
}

/** Wires the composer drawn from COMPOSER_HTML; `onSend` runs on Enter or the send button. */
export function buildComposer(onSend: () => void): Composer {
  const input = byId<HTMLTextAreaElement>('d-chat-input');
  const sendBtn = byId<HTMLButtonElement>('d-send-btn');
  const thinkBtn = byId<HTMLButtonElement>('d-think-btn');
  const visionInput = byId<HTMLInputElement>('d-vision-input');
  const attachRow = byId('d-attach-row');

  let think = true;
  let attachment: { url: string; name: string } | null = null;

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

  sendBtn.addEventListener('click', onSend);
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

  return {
    draft: () => ({ text: input.value.trim(), picture: attachment?.url ?? null }),
    clear() {
      setAttachment(null);
      visionInput.value = '';
      input.value = '';
      growInput();
    },
    think: () => think,
    setStreaming(on) {
      sendBtn.textContent = on ? '■' : '↑';
      sendBtn.classList.toggle('streaming', on);
    },
    submit(text) {
      input.value = text;
      sendBtn.click();
    },
  };
}
