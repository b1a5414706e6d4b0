// The shell around the views: looks, session list, status refresh, command
// palette, voice input, boot overlay, keyboard shortcuts and start-up.

import { initBackdrops, openGallery, setBackdropMode } from './backdrop';
import type { ChatSessionSummary } from './hooks';
import { callHook } from './hooks';
import { byId, escapeHtml } from './html';
import { copyCode, wireCodeCopy } from './markdown';
import { closeAllModals, closeModal, isModalOpen, openModal, wireBackdropClose } from './modals';
import { fetchJSON } from './net';
import { switchView, updateViews } from './router';
import { STORAGE, appState, notifyState, subscribeState, writeStore, type AppState, type Look } from './state';
import type { CatalogResponse, SystemInfo } from './types';

export const LOOKS: readonly Look[] = ['etch', 'void', 'molten'];

/** Any stored value other than a known look falls back to etch. */
export function normalizeLook(look: unknown): Look {
  return (LOOKS as readonly unknown[]).includes(look) ? (look as Look) : 'etch';
}

export function setLook(look: string): void {
  const value = normalizeLook(look);
  appState.look = value;
  writeStore(STORAGE.look, value);
  document.documentElement.dataset.look = value;
  document.querySelectorAll<HTMLElement>('.look-dot[data-look]').forEach((dot) => {
    dot.classList.toggle('active', dot.dataset.look === value);
  });
  document.querySelectorAll<HTMLElement>('[data-set-look]').forEach((b) => {
    b.classList.toggle('active', b.dataset.setLook === value);
  });
}

export function renderSessionTree(): void {
  const getter = window.__getChatSessions;
  if (typeof getter !== 'function') return;
  const { sessions, activeId } = getter();
  const tree = byId('d-session-tree');
  tree.replaceChildren();
  for (const s of (sessions ?? []).slice(0, 10) as ChatSessionSummary[]) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = `session-item${s.id === activeId ? ' active' : ''}`;
    item.dataset.session = s.id;
    item.innerHTML = `<span class="session-dot"></span><span class="session-title">${escapeHtml(s.title)}</span>`;
    item.addEventListener('click', () => {
      switchView('chat');
      callHook('__chatSelectSession', s.id);
      renderSessionTree();
    });
    tree.appendChild(item);
  }
}

export function refreshShellStatus(state: AppState): void {
  const info = state.sysInfo;
  if (info) {
    byId('side-backend-tag').textContent = (info.recommended_backend || 'auto').toUpperCase();
    const gpu = info.gpus?.[0];
    byId('d-stat-gpu').textContent = gpu?.name ? gpu.name : `${info.cpu_cores ?? '?'}T CPU`;
    byId('d-stat-cwd').textContent = `workspace: ${state.workspaceCwd || info.data_dir || '/'}`;
    byId('set-data-dir').textContent = info.data_dir || '-';
  }
  const running = state.engineState.llm.running;
  byId('d-top-led').className = running ? 'led ready' : 'led idle';
  byId('d-top-llm-txt').textContent = running ? '4B PRO · READY' : 'LLM · STANDBY';
  byId('side-llm-status').textContent = running ? 'online · 127.0.0.1:17781' : 'standby · click to launch';
  byId('side-hw-led').className = running ? 'led ready' : info ? 'led idle' : 'led busy';
  updateViews();
}

interface PaletteEntry {
  label: string;
  run: () => void;
}

export const PALETTE: readonly PaletteEntry[] = [
  { label: '01 · Chat + Vision (DeepSeek-V4-Pro 4B)', run: () => switchView('chat') },
  { label: '02 · Agent & Live Screen Monitor (Computer Use)', run: () => switchView('agent') },
  { label: '03 · Code Studio (IDE + Terminal + Agent)', run: () => switchView('coding') },
  { label: '04 · Image Studio (stable-diffusion.cpp)', run: () => switchView('image') },
  { label: '05 · Video Engine (Wan2.1 T2V 1.3B)', run: () => switchView('video') },
  { label: '06 · 3D Forge (TripoSR)', run: () => switchView('forge3d') },
  { label: '07 · Model Store & Hardware Diagnostics', run: () => switchView('models') },
  { label: 'Art · Open Curated Stock Photography Gallery (10)', run: () => openGallery() },
  { label: 'Backdrop · Auto-Sync Artwork per Workspace', run: () => setBackdropMode('auto') },
  { label: 'Backdrop · Pure Etch Grid (Off)', run: () => setBackdropMode('off') },
  { label: 'Style · Etch (Default)', run: () => setLook('etch') },
  { label: 'Style · Void (1-Bit)', run: () => setLook('void') },
  { label: 'Style · Molten (Glass)', run: () => setLook('molten') },
];

export function filterPalette(query: string): PaletteEntry[] {
  const q = query.toLowerCase();
  return PALETTE.filter((e) => e.label.toLowerCase().includes(q));
}

function renderPalette(): void {
  const list = byId('cmd-list');
  list.replaceChildren();
  for (const entry of filterPalette(byId<HTMLInputElement>('cmd-search').value)) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'cmd-item';
    item.textContent = entry.label;
    item.addEventListener('click', () => {
      closeModal('cmd-modal');
      entry.run();
    });
    list.appendChild(item);
  }
}

function togglePalette(): void {
  if (isModalOpen('cmd-modal')) {
    closeModal('cmd-modal');
    return;
  }
  openModal('cmd-modal');
  const search = byId<HTMLInputElement>('cmd-search');
  search.focus();
  search.select();
}

interface Recognizer {
  lang: string;
  interimResults: boolean;
  onresult: ((ev: any) => void) | null;
  onerror: ((ev: any) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

/** Why the recogniser stopped, in words the user can act on; null when the user stopped it. */
export function voiceErrorText(code: string): string | null {
  switch (code) {
    case 'aborted':
      return null;
    case 'network':
      return 'Voice input stopped: this speech recogniser needs an online service, which is not reachable. Type your prompt instead.';
    case 'not-allowed':
    case 'service-not-allowed':
      return 'Voice input stopped: microphone access was refused. Allow it and press ^J again.';
    case 'audio-capture':
      return 'Voice input stopped: no microphone was found.';
    case 'no-speech':
      return 'Voice input stopped: no speech was heard. Press ^J to try again.';
    default:
      return `Voice input stopped (${code || 'unknown error'}). Press ^J to try again.`;
  }
}

let recognizer: Recognizer | null = null;

export function openVoice(): void {
  openModal('voice-modal');
  const out = byId('d-voice-out');
  const w = window as any;
  const Ctor = w.SpeechRecognition || w.webkitSpeechRecognition;
  if (!Ctor) {
    out.textContent = 'SpeechRecognition unavailable in this WebView runtime.';
    return;
  }
  out.textContent = 'Speak a prompt or command…';
  try {
    recognizer?.stop();
  } catch {
    // The previous recogniser may already have ended.
  }
  const rec: Recognizer = new Ctor();
  recognizer = rec;
  // Whether the modal already says why listening ended (a final result or an error).
  let settled = false;
  const stillShown = () => isModalOpen('voice-modal') && recognizer === rec;
  rec.lang = appState.lang || 'en';
  rec.interimResults = true;
  rec.onresult = (ev: any) => {
    // Closed by Escape or a click beside the card: the user has moved on, so
    // a late transcript must not be sent.
    if (!isModalOpen('voice-modal') || recognizer !== rec) {
      try {
        rec.stop();
      } catch {
        // Already stopped.
      }
      return;
    }
    const result = ev.results[ev.results.length - 1];
    const transcript: string = result[0].transcript;
    out.textContent = transcript;
    if (result.isFinal) {
      settled = true;
      closeModal('voice-modal');
      switchView('chat');
      const input = document.getElementById('d-chat-input') as HTMLTextAreaElement | HTMLInputElement | null;
      if (input) input.value = transcript;
      document.getElementById('d-send-btn')?.click();
    }
  };
  rec.onerror = (ev: any) => {
    const text = voiceErrorText(String(ev?.error ?? ''));
    if (!stillShown() || text === null) return;
    settled = true;
    out.textContent = text;
  };
  rec.onend = () => {
    // A recogniser replaced by a newer one has nothing more to say.
    if (recognizer !== rec) return;
    recognizer = null;
    // Recognisers also end by themselves after a silence: say so rather than
    // leave "Listening." on a recogniser that no longer listens.
    if (!settled && isModalOpen('voice-modal')) {
      out.textContent = 'Voice input ended without a prompt. Press ^J to listen again.';
    }
  };
  try {
    rec.start();
  } catch (err) {
    settled = true;
    out.textContent = `Voice input could not start: ${err instanceof Error ? err.message : String(err)}`;
  }
}

function closeVoice(): void {
  try {
    recognizer?.stop();
  } catch {
    // The recogniser may already have ended.
  }
  closeModal('voice-modal');
}

function wireControls(): void {
  document.querySelectorAll<HTMLElement>('[data-view]').forEach((el) => {
    el.addEventListener('click', () => switchView(el.dataset.view!));
  });
  document.querySelectorAll<HTMLElement>('.look-dot[data-look]').forEach((dot) => {
    dot.addEventListener('click', () => setLook(dot.dataset.look!));
  });
  byId('rail-symbol').addEventListener('click', () => switchView('chat'));
  byId('d-fold-side').addEventListener('click', () => byId('app-shell').classList.toggle('side-collapsed'));
  byId('d-new-session').addEventListener('click', () => {
    switchView('chat');
    callHook('__chatNewSession');
    renderSessionTree();
  });
  byId('cmd-palette-btn').addEventListener('click', togglePalette);
  byId('d-top-cmd-btn').addEventListener('click', togglePalette);
  byId('rail-settings-btn').addEventListener('click', () => openModal('settings-modal'));
  byId('rail-gallery-btn').addEventListener('click', openGallery);
  byId('d-top-art-btn').addEventListener('click', openGallery);
  byId('rail-voice-btn').addEventListener('click', openVoice);
  byId('d-voice-close').addEventListener('click', closeVoice);
  byId('d-top-llm-pill').addEventListener('click', () => switchView('models'));
  byId('d-side-mascot-row').addEventListener('click', () => switchView('models'));
  byId('cmd-search').addEventListener('input', renderPalette);
  byId('cmd-search').addEventListener('keydown', (ev) => {
    // Enter runs the first match, so the palette works without the mouse.
    if (ev.key === 'Enter') byId('cmd-list').querySelector<HTMLElement>('.cmd-item')?.click();
  });
  document.querySelectorAll<HTMLElement>('[data-set-look]').forEach((b) => {
    b.addEventListener('click', () => setLook(b.dataset.setLook!));
  });
  document.querySelectorAll<HTMLElement>('[data-set-bg]').forEach((b) => {
    b.addEventListener('click', () => setBackdropMode(b.dataset.setBg!));
  });
  byId('set-open-gallery').addEventListener('click', () => {
    closeModal('settings-modal');
    openGallery();
  });
  wireBackdropClose();
}

function wireKeys(): void {
  window.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      closeAllModals();
      return;
    }
    if (!(ev.ctrlKey || ev.metaKey)) return;
    const key = ev.key.toLowerCase();
    if (key === 'k') {
      ev.preventDefault();
      togglePalette();
    } else if (key === 'j') {
      ev.preventDefault();
      openVoice();
    } else if (key === 'b') {
      ev.preventDefault();
      byId('app-shell').classList.toggle('side-collapsed');
    }
  });
}

function startBootOverlay(): void {
  const overlay = document.getElementById('boot-overlay');
  if (!overlay) return;
  const dismiss = () => overlay.classList.add('done');
  overlay.addEventListener('click', dismiss);
  // The card goes 650 ms after this step, but never before the shell built
  // right after it has been drawn under it: on a busy machine that first
  // frame can take longer than the card's time. By the second frame callback
  // from now, the frame holding the shell is on screen. A hidden window draws
  // no frames: the later timer dismisses the card anyway.
  let drawn = false;
  let due = false;
  const dismissWhenReady = () => {
    if (drawn && due) dismiss();
  };
  requestAnimationFrame(() => requestAnimationFrame(() => {
    drawn = true;
    dismissWhenReady();
  }));
  setTimeout(() => {
    due = true;
    dismissWhenReady();
    setTimeout(dismiss, 1000);
  }, 650);
}

async function probeTelemetry(): Promise<void> {
  try {
    const [info, catalog] = await Promise.all([
      fetchJSON<SystemInfo>('/api/system/info'),
      fetchJSON<CatalogResponse>('/api/models/catalog'),
    ]);
    appState.sysInfo = info;
    appState.catalog = catalog;
    appState.engineState.llm.running = Boolean(catalog.llm_running);
    notifyState();
  } catch (err) {
    console.warn('Telemetry probe failed:', err);
  }
}

function publishHooks(): void {
  window.__switchView = switchView;
  window.__setLook = setLook;
  window.__renderSessionTree = renderSessionTree;
  window.__openVoice = openVoice;
  window.__copyCode = (button, encoded) => void copyCode(button, encoded);
}

/** Runs one start-up step; a step that fails is reported and the page goes on. */
function step(name: string, fn: () => void): void {
  try {
    fn();
  } catch (err) {
    console.error(`Start-up step "${name}" failed:`, err);
  }
}

export function startShell(): void {
  // The overlay's dismissal, the controls and the keys come first: whatever a
  // view or the stored data does later, the shell stays usable.
  step('boot overlay', startBootOverlay);
  step('hooks', publishHooks);
  step('controls', wireControls);
  step('keys', wireKeys);
  step('code copy', () => wireCodeCopy());
  step('look', () => setLook(appState.look));
  step('backdrops', initBackdrops);
  subscribeState(refreshShellStatus);
  step('palette', renderPalette);
  step('chat view', () => switchView('chat'));
  step('session list', renderSessionTree);
  void probeTelemetry();
}
