// The agent view: on the left the agent's timeline (task, approvals, tool
// results, answer); on the right a live screen monitor that captures the
// desktop and drives mouse, keyboard and windows directly.

import { byId, escapeHtml } from '../html';
import { fetchJSON, streamSSE } from '../net';
import type { ViewHandle } from '../router';
import { cardFrom, createAgentFeed, type FeedSkin } from './agent-feed';
import '../styles/agent.css';

const TEMPLATE = `
<div class="ag-grid">
  <section class="ag-pane ag-left">
    <header class="ag-head">
      <div class="kicker">02 · Agentic Workflow</div>
      <span class="ag-head-tools">
        <span id="ag-status-chip" class="chip">IDLE</span>
        <label class="ag-auto"><input id="ag-auto-chk" type="checkbox"> Auto-approve session</label>
      </span>
    </header>
    <div id="ag-timeline" class="ag-timeline">
      <div class="ag-banner">
        <img src="/artwork/stock_cyberpunk_girl_wide.webp" alt="RUVU Autonomous Operator">
        <div class="ag-banner-body">
          <div class="kicker">RUVU // WIN32 AUTONOMOUS OPERATOR</div>
          <h1 class="title">Computer Use &amp; <span class="accent-text">Autonomy.</span></h1>
          <p class="lede">Powered by local DeepSeek-V4-Pro 4B. Inspects live desktop screenshots, invokes shell/file/GUI tools, and always pauses at <b>NEEDS OK</b> before mutating your system.</p>
        </div>
      </div>
    </div>
    <footer class="ag-foot">
      <input id="ag-prompt" class="input" type="text" autocomplete="off"
        placeholder="Task for agent (e.g. 'Inspect current desktop windows and summarize workspace status')…">
      <button id="ag-run-btn" class="btn primary" type="button">Run Agent</button>
    </footer>
  </section>
  <section class="ag-pane ag-right">
    <header class="ag-head">
      <span class="ag-monitor-label"><span id="cu-led" class="led ready"></span> LIVE SCREEN MONITOR
        <span id="cu-ctrl-pill" class="chip ok">YOU</span></span>
      <span class="ag-head-tools">
        <button id="cu-capture-btn" class="btn btn-xs" type="button">↻ Capture Screen</button>
        <button id="cu-windows-btn" class="btn quiet btn-xs" type="button">Windows</button>
      </span>
    </header>
    <div class="cu-screen">
      <img id="cu-screen-img" alt="Desktop Screen Capture" hidden>
      <div id="cu-placeholder" class="cu-placeholder">
        <img src="/artwork/stock_cyberpunk_girl.webp" alt="">
        <div class="kicker">SCREEN STREAM · READY</div>
        <p class="lede">Click <b>Capture Screen</b> to grab a live Win32 / X11 frame. Click anywhere on the captured screen to send coordinates or test input.</p>
        <button id="cu-placeholder-cap" class="btn primary btn-sm" type="button">Capture Now</button>
      </div>
    </div>
    <footer class="ag-foot cu-foot">
      <div class="cu-type-row">
        <input id="cu-type-input" class="input" type="text" placeholder="Text to type into focused window…">
        <button id="cu-type-btn" class="btn btn-sm" type="button">Type Text</button>
        <button id="cu-hotkey-enter" class="btn quiet btn-sm" type="button">Enter</button>
        <button id="cu-hotkey-win" class="btn quiet btn-sm" type="button">Win+R</button>
      </div>
      <div id="cu-windows-list" class="cu-windows-list"></div>
    </footer>
  </section>
</div>`;

interface DesktopWindow {
  hwnd: number;
  title: string;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The timeline's look of the agent's feed. */
const AGENT_SKIN: FeedSkin = {
  user: (task) =>
    cardFrom('ag-card tool-card ag-user', `<div class="ag-card-head">USER TASK</div><div>${escapeHtml(task)}</div>`),
  answer() {
    const card = cardFrom('ag-card tool-card ag-agent', '<div class="ag-card-head">AGENT</div><div class="ag-answer"></div>');
    return { card, text: card.querySelector<HTMLElement>('.ag-answer')! };
  },
  approval(tool, summary) {
    const card = cardFrom('ag-card tool-card needs-ok', `
      <div class="ag-tool-row"><span class="led busy"></span><b>${escapeHtml(tool)}</b>
        <span class="ag-dim">${escapeHtml(summary)}</span><span class="ag-verdict">NEEDS OK</span></div>
      <div class="ag-ask">Run this action?
        <button class="btn primary btn-xs ag-allow" type="button">✓ Allow</button>
        <button class="btn quiet btn-xs ag-deny" type="button">✕ Deny</button></div>`);
    return {
      card,
      allow: card.querySelector<HTMLElement>('.ag-allow')!,
      deny: card.querySelector<HTMLElement>('.ag-deny')!,
      verdict: card.querySelector<HTMLElement>('.ag-verdict')!,
    };
  },
  result(tool, output) {
    const box = cardFrom('ag-card think-box', `
      <div class="ag-tool-row ag-toggle"><span class="led ready"></span><span><b>${escapeHtml(tool)}</b> · done</span>
        <span class="ag-verdict">Inspect</span></div>
      <pre class="ag-output" hidden>${escapeHtml(output)}</pre>`);
    const body = box.querySelector<HTMLElement>('.ag-output')!;
    box.querySelector('.ag-toggle')!.addEventListener('click', () => {
      body.hidden = !body.hidden;
    });
    return box;
  },
  note: (text) => cardFrom('ag-card tool-card ag-warn', `<div class="ag-note">${escapeHtml(text)}</div>`),
};

function postJSON<T = any>(url: string, body: unknown): Promise<T> {
  return fetchJSON<T>(url, { method: 'POST', body: JSON.stringify(body) });
}

export function buildAgentView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const timeline = byId('ag-timeline');
  const statusChip = byId('ag-status-chip');
  const autoChk = byId<HTMLInputElement>('ag-auto-chk');
  const promptInput = byId<HTMLInputElement>('ag-prompt');
  const runBtn = byId<HTMLButtonElement>('ag-run-btn');
  const ctrlPill = byId('cu-ctrl-pill');
  const screenImg = byId<HTMLImageElement>('cu-screen-img');
  const placeholder = byId('cu-placeholder');
  const typeInput = byId<HTMLInputElement>('cu-type-input');
  const windowsList = byId('cu-windows-list');

  let running = false;
  let abort: AbortController | null = null;
  let screenW = 1920;
  let screenH = 1080;
  let shownURL = '';

  const feed = createAgentFeed(timeline, AGENT_SKIN, {
    onToolResult(tool) {
      if (tool === 'screenshot' || tool.startsWith('mouse_') || tool.startsWith('keyboard_')) void capture();
    },
  });

  // --- screen monitor -------------------------------------------------------

  async function capture(): Promise<void> {
    try {
      const res = await fetch(`/api/computer/screenshot?t=${Date.now()}`);
      if (!res.ok) throw new Error((await res.text()).trim() || `HTTP ${res.status}`);
      const url = URL.createObjectURL(await res.blob());
      screenImg.onload = () => {
        screenW = screenImg.naturalWidth || 1920;
        screenH = screenImg.naturalHeight || 1080;
        if (shownURL && shownURL !== url) URL.revokeObjectURL(shownURL);
        shownURL = url;
      };
      screenImg.src = url;
      screenImg.hidden = false;
      placeholder.hidden = true;
    } catch (err) {
      feed.note(`Screen capture unavailable: ${message(err)}`);
    }
  }

  function captureSoon(): void {
    setTimeout(() => void capture(), 250);
  }

  screenImg.addEventListener('click', (e) => {
    const rect = screenImg.getBoundingClientRect();
    if (rect.width <= 0 || rect.height <= 0) return;
    const x = Math.round(((e.clientX - rect.left) / rect.width) * screenW);
    const y = Math.round(((e.clientY - rect.top) / rect.height) * screenH);
    postJSON('/api/computer/click', { x, y, button: 'left' }).then(captureSoon, () => {});
  });

  async function loadWindows(): Promise<void> {
    let list: DesktopWindow[] | null;
    try {
      list = (await fetchJSON<{ windows: DesktopWindow[] | null }>('/api/computer/windows')).windows;
    } catch {
      return;
    }
    windowsList.replaceChildren();
    for (const win of (list ?? []).slice(0, 12)) {
      const btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'btn quiet btn-xs';
      btn.textContent = Array.from(String(win.title ?? '')).slice(0, 26).join('');
      btn.title = String(win.title ?? '');
      btn.addEventListener('click', () => {
        postJSON('/api/computer/focus', { hwnd: win.hwnd }).catch(() => {});
      });
      windowsList.appendChild(btn);
    }
  }

  byId('cu-capture-btn').addEventListener('click', () => void capture());
  byId('cu-placeholder-cap').addEventListener('click', () => void capture());
  byId('cu-windows-btn').addEventListener('click', () => void loadWindows());
  byId('cu-type-btn').addEventListener('click', () => {
    const text = typeInput.value;
    if (!text) return;
    postJSON('/api/computer/type', { text }).then(captureSoon, () => {});
  });
  byId('cu-hotkey-enter').addEventListener('click', () => {
    postJSON('/api/computer/hotkey', { keys: ['Enter'] }).catch(() => {});
  });
  byId('cu-hotkey-win').addEventListener('click', () => {
    postJSON('/api/computer/hotkey', { keys: ['Win', 'r'] }).catch(() => {});
  });

  // --- agent run ------------------------------------------------------------

  function setRunning(on: boolean): void {
    running = on;
    statusChip.textContent = on ? 'RUNNING' : 'IDLE';
    statusChip.className = on ? 'chip filled' : 'chip';
    ctrlPill.textContent = on ? 'AGENT' : 'YOU';
    ctrlPill.className = on ? 'chip filled' : 'chip ok';
    runBtn.textContent = on ? 'Stop' : 'Run Agent';
  }

  async function runAgent(): Promise<void> {
    if (running) {
      abort?.abort();
      return;
    }
    const task = promptInput.value.trim();
    if (!task) return;
    promptInput.value = '';
    feed.user(task);
    const controller = new AbortController();
    abort = controller;
    setRunning(true);
    try {
      await streamSSE('/api/agent/run', { prompt: task, mode: 'computer', auto_approve: autoChk.checked }, feed.onEvent,
        controller.signal);
    } catch (err) {
      if (!controller.signal.aborted) feed.note(`⚠ ${message(err)}`);
    } finally {
      abort = null;
      setRunning(false);
    }
  }

  runBtn.addEventListener('click', () => void runAgent());
  promptInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      void runAgent();
    }
  });

  return {};
}
