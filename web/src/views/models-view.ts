// The model store: the probed hardware, the three engines and the catalog
// models, each card with its install or download stream. It keeps no data of
// its own; every action is one request followed by a fresh render.

import { escapeHtml, progressBar, byId } from '../html';
import { fetchJSON, streamSSE } from '../net';
import type { ViewHandle } from '../router';
import { appState, notifyState } from '../state';
import '../styles/models.css';
import type { CatalogResponse, SystemInfo } from '../types';

const TEMPLATE = `
<div class="ms-wrap">
  <section class="ms-banner">
    <img src="/artwork/stock_renaissance_fresco.webp" alt="Renaissance Model Architecture">
    <div class="ms-banner-body">
      <div class="kicker">07 · Model Store &amp; Local Engines</div>
      <h1 class="title">Engine <span class="accent-text">Registry.</span></h1>
      <p class="lede">Native DeepSeek-V4-Pro 4B, stable-diffusion.cpp, Wan2.1 1.3B &amp; TripoSR MIT weights stored locally.</p>
      <button id="ms-refresh-btn" class="btn" type="button">↻ Refresh Hardware</button>
    </div>
  </section>
  <div id="ms-hw-banner" class="ms-hw panel">
    <span class="ms-hw-label">DETECTED SYSTEM TELEMETRY</span>
    <span id="ms-hw-text" class="ms-hw-text">Probing CPU / GPU / VRAM…</span>
  </div>
  <div class="kicker ms-section">Core Inference Binaries (Auto-Matched to Hardware)</div>
  <div id="ms-engines-grid" class="ms-grid"></div>
  <div class="kicker ms-section">Built-in Local Models (GGUF / Diffusion / Video / 3D)</div>
  <div id="ms-models-grid" class="ms-grid"></div>
</div>`;

type Rec = Record<string, unknown>;

/** The one-line hardware summary of the store's telemetry panel. */
export function hardwareLine(info: SystemInfo): string {
  const gpus = info.gpus ?? [];
  const adapters = gpus.length
    ? gpus.map((g) => `${g.name} · ${g.vram_mb ? g.vram_mb : '?'} MB VRAM`).join(' | ')
    : 'CPU Fallback';
  return `${info.os ?? '?'}/${info.arch ?? '?'} · ${info.cpu_cores ?? '?'} Threads · ${info.ram_gb ?? '?'} GB RAM · GPU: ${adapters} · Recommended Backend: ${String(info.recommended_backend ?? '').toUpperCase()}`;
}

function engineCard(e: Rec): string {
  const id = escapeHtml(e.id);
  const installed = !!e.installed;
  return `<article class="card ms-card" data-engine="${id}">
    <div class="ms-card-head"><span class="ms-label">${id}</span>
      <span class="chip ${installed ? 'ok' : 'warn'}">${installed ? 'INSTALLED' : 'NOT INSTALLED'}</span></div>
    <h3 class="ms-name">${escapeHtml(e.name)}</h3>
    <p class="ms-desc">${escapeHtml(e.description)}</p>
    <div class="ms-prog" data-prog="${id}" hidden></div>
    <div class="ms-btns">
      <button type="button" class="btn ${installed ? 'quiet' : 'primary'} ms-inst-eng" data-id="${id}">${installed ? 'Reinstall / Update' : 'Install Engine'}</button>
    </div>
  </article>`;
}

function modelCard(m: Rec): string {
  const id = escapeHtml(m.id);
  const installed = !!m.installed;
  const featured = !!m.featured;
  const size = escapeHtml(m.size_label);
  let buttons: string;
  if (installed && m.category === 'LLM') {
    buttons = `<button type="button" class="btn primary ms-start-llm" data-id="${id}">Launch Server</button>
      <button type="button" class="btn quiet ms-del-mod" data-id="${id}">Delete</button>`;
  } else if (installed) {
    buttons = `<button type="button" class="btn quiet ms-del-mod" data-id="${id}">Delete</button>`;
  } else {
    buttons = `<button type="button" class="btn ${featured ? 'primary' : ''} ms-dl-mod" data-id="${id}">Download (${size})</button>`;
  }
  const chip = installed
    ? '<span class="chip ok">READY ON DISK</span>'
    : `<span class="chip${featured ? ' filled' : ''}">${size}</span>`;
  return `<article class="card ms-card${featured ? ' featured' : ''}" data-model="${id}">
    <div class="ms-card-head"><span class="ms-label">${escapeHtml(m.category)} · ${escapeHtml(m.license)}</span>${chip}</div>
    <h3 class="ms-name">${escapeHtml(m.title)}</h3>
    <div class="ms-repo">${escapeHtml(m.repo)}</div>
    <p class="ms-desc">${escapeHtml(m.description)}</p>
    <div class="ms-prog" data-prog="${id}" hidden></div>
    <div class="ms-btns">${buttons}</div>
  </article>`;
}

export function buildModelsView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const hwText = byId('ms-hw-text');
  const enginesGrid = byId('ms-engines-grid');
  const modelsGrid = byId('ms-models-grid');

  // What each running install or download last showed, by grid and id: a
  // refresh rebuilds the cards, and a stream still running carries its meter
  // over to the new card.
  type Stream = { html: string };
  const streams = new Map<string, Stream>();
  const gridFor = (kind: 'engine' | 'model') => (kind === 'engine' ? enginesGrid : modelsGrid);
  const areaFor = (kind: 'engine' | 'model', id: string) =>
    [...gridFor(kind).querySelectorAll<HTMLElement>('.ms-prog[data-prog]')].find((a) => a.dataset.prog === id) ?? null;

  function reattachStreams(): void {
    for (const [key, stream] of streams) {
      const [kind, id] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)];
      const area = areaFor(kind as 'engine' | 'model', id);
      if (!area) continue;
      area.hidden = false;
      area.innerHTML = stream.html;
    }
  }

  async function refresh(): Promise<void> {
    try {
      const [info, catalog] = await Promise.all([
        fetchJSON<SystemInfo>('/api/system/info'),
        fetchJSON<CatalogResponse>('/api/models/catalog'),
      ]);
      appState.sysInfo = info;
      appState.catalog = catalog;
      appState.engineState.llm.running = !!catalog.llm_running;
      notifyState();
      hwText.textContent = hardwareLine(info);
      enginesGrid.innerHTML = (catalog.engines ?? []).map(engineCard).join('');
      modelsGrid.innerHTML = (catalog.models ?? []).map(modelCard).join('');
      reattachStreams();
    } catch (err) {
      hwText.textContent = `Error loading catalog: ${err instanceof Error ? err.message : String(err)}`;
    }
  }

  /** Runs an install or download stream, reporting into the card's progress area. */
  async function runStream(url: string, kind: 'engine' | 'model', id: string): Promise<void> {
    const key = `${kind}:${id}`;
    const me: Stream = { html: '' };
    streams.set(key, me);
    // Always into the card shown now, which a refresh may have replaced.
    const show = (html: string) => {
      me.html = html;
      if (streams.get(key) !== me) return;
      const area = areaFor(kind, id);
      if (!area) return;
      area.hidden = false;
      area.innerHTML = html;
    };
    show(`<span class="meter-bar">${progressBar(0)}</span>`);
    try {
      await streamSSE(url, { id }, (event, data) => {
        if (event === 'progress') {
          const pct = typeof data?.percent === 'number' ? data.percent : 0;
          show(`<span class="meter-bar">${progressBar(pct)}</span> · <span class="ms-msg">${escapeHtml(data?.message)}</span>`);
        } else if (event === 'done') {
          show('<span class="gd">✓ Complete</span>');
          setTimeout(() => void refresh(), 500);
        } else if (event === 'error') {
          show(`<span class="bd">✕ ${escapeHtml(data?.error)}</span>`);
        }
      });
    } catch (err) {
      show(`<span class="bd">✕ ${escapeHtml(err instanceof Error ? err.message : String(err))}</span>`);
    } finally {
      // The last word stays on the card until the next refresh rebuilds it.
      if (streams.get(key) === me) streams.delete(key);
    }
  }

  /** Sends a request whose reply is not shown; only a success status leads to the refresh. */
  async function actThenRefresh(url: string, body: Rec): Promise<void> {
    try {
      await fetchJSON(url, { method: 'POST', body: JSON.stringify(body) });
    } catch {
      return;
    }
    await refresh();
  }

  pane.addEventListener('click', (ev) => {
    const btn = (ev.target as HTMLElement).closest<HTMLButtonElement>('button[data-id]');
    if (!btn) return;
    const id = btn.dataset.id ?? '';
    if (btn.classList.contains('ms-inst-eng')) void runStream('/api/engines/install', 'engine', id);
    else if (btn.classList.contains('ms-dl-mod')) void runStream('/api/models/download', 'model', id);
    else if (btn.classList.contains('ms-del-mod')) void actThenRefresh('/api/models/delete', { id });
    else if (btn.classList.contains('ms-start-llm')) void actThenRefresh('/api/chat/start', { model_id: id });
  });
  byId('ms-refresh-btn').addEventListener('click', () => void refresh());

  // Built on the first visit, which also enters the view: one refresh covers both.
  return { onEnter: () => void refresh() };
}
