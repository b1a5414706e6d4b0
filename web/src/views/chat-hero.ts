// The chat view's welcome for an empty session: the orb, the machine's
// telemetry, the engine card, quick prompts and a strip of backdrops.

import { ARTWORKS } from '../artworks';
import { currentBackdropId, openGallery, setBackdropMode } from '../backdrop';
import { callHook } from '../hooks';
import { byId, escapeHtml } from '../html';
import { fetchJSON } from '../net';
import { appState, notifyState } from '../state';

export const MODEL_ID = 'deepseek-v4-pro-4b-q4';

const QUICK_PROMPTS: readonly [string, string][] = [
  ['Local 4B architecture tradeoffs', 'Analyze system architecture tradeoffs between quantized local 4B reasoning models and cloud APIs.'],
  ['GLSL Bayer 4x4 shader', 'Write a fast WebGL2 Bayer 4x4 ordered dithering fragment shader in GLSL.'],
  ['Benchmark GPU vs CPU', 'Create a step-by-step plan to benchmark GPU vs CPU throughput locally.'],
];

export const HERO_HTML = `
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
    </section>`;

export interface Hero {
  /** Redraws the telemetry and the engine button from the shared state. */
  renderTerminal(): void;
  /** Redraws the backdrop strip, marking the current backdrop. */
  renderStrip(): void;
}

/** Wires the hero drawn from HERO_HTML; a quick prompt goes to `ask`. */
export function buildHero(pane: HTMLElement, ask: (prompt: string) => void): Hero {
  const initBtn = byId<HTMLButtonElement>('d-init-llm-btn');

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

  pane.querySelectorAll<HTMLButtonElement>('.d-qprompt').forEach((b) => {
    b.addEventListener('click', () => ask(b.dataset.p ?? ''));
  });
  initBtn.addEventListener('click', () => void startEngine());
  byId('d-open-models-btn').addEventListener('click', () => callHook('__switchView', 'models'));
  byId('d-hero-gallery-btn').addEventListener('click', () => openGallery());
  window.addEventListener('tovel:backdrop-changed', renderStrip);

  return { renderTerminal, renderStrip };
}
