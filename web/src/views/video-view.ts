// The video studio: one Wan2.1 text-to-video generation per click; the MP4
// plays in a video player, or, when the server could not encode one, the
// frames play as a flip-book.

import { byId, escapeHtml } from '../html';
import type { ViewHandle } from '../router';
import { corners, runGeneration } from './studio-common';
import '../styles/studios.css';

const PRESETS: ReadonlyArray<[string, string]> = [
  ['Orange Moon Rising', 'Slow aerial push over obsidian basalt peaks as a colossal glowing molten-orange full moon sets into amber twilight mist, dramatic cinematic lighting.'],
  ['Obsidian Eclipse', 'Total solar obsidian eclipse with blazing molten-amber corona shimmering above slow drifting twilight cloud sea.'],
  ['Cyberpunk Horizon', 'Futuristic cyberpunk woman in matte obsidian high-collar trench coat standing on sky balcony overlooking glowing amber clouds, subtle hair motion.'],
  ['Ember Fresco Clouds', 'Renaissance chiaroscuro golden storm clouds parting with warm molten amber sunbeams revealing deep starry cosmos.'],
];

/** Flip-book speed: 8 frames per second. */
const FRAME_MS = 125;

const TEMPLATE = `
<div class="studio-grid">
  <aside class="studio-controls">
    <div class="view-head">
      <div class="kicker">04 · Wan2.1 T2V 1.3B · Apache 2.0</div>
      <h1 class="title">Video <span class="accent-text">Engine.</span></h1>
      <p class="lede">Runs <code>Wan-AI/Wan2.1-T2V-1.3B</code> through stable-diffusion.cpp <code>-M vid_gen</code> (~8 GB VRAM for 480p clips).</p>
    </div>
    <div class="field"><label for="vid-prompt">Prompt</label>
      <textarea id="vid-prompt" class="input" rows="3"
        placeholder="Cinematic tracking shot of a molten orange moon rising above dark basalt cliffs, subtle mist…"></textarea></div>
    <div class="field"><label for="vid-res">Resolution</label>
      <select id="vid-res" class="select">
        <option value="832x480" selected>832 × 480 (480p Landscape)</option>
        <option value="480x832">480 × 832 (480p Portrait)</option>
        <option value="640x384">640 × 384 (Fast Low-VRAM)</option>
      </select></div>
    <div class="field"><label for="vid-frames">Frames / FPS</label>
      <select id="vid-frames" class="select">
        <option value="33" selected>33 frames · ~4s @ 8fps</option>
        <option value="49">49 frames · ~6s @ 8fps</option>
        <option value="65">65 frames · ~8s @ 8fps</option>
        <option value="17">17 frames · Fast Test</option>
      </select></div>
    <div class="studio-row3">
      <div class="field"><label for="vid-steps">Steps</label>
        <input id="vid-steps" class="input" type="number" value="20" min="10" max="60"></div>
      <div class="field"><label for="vid-cfg">CFG</label>
        <input id="vid-cfg" class="input" type="number" value="6.0" step="0.5"></div>
      <div class="field"><label for="vid-shift">Flow Shift</label>
        <input id="vid-shift" class="input" type="number" value="8.0" step="0.5"></div>
    </div>
    <label class="studio-check"><input id="vid-vram-save" type="checkbox" checked>
      Enable --diffusion-fa &amp; --vae-tiling (8 GB VRAM mode)</label>
    <div id="vid-prog-box" class="studio-prog" hidden>
      <div id="vid-prog-meter" class="meter-bar"></div>
      <div id="vid-prog-log" class="studio-prog-log">initializing Wan2.1…</div>
    </div>
    <button id="vid-gen-btn" class="btn primary studio-go" type="button"><span class="studio-go-mark">⚡</span> Generate 480p Video</button>
  </aside>
  <section class="studio-stage">
    <div class="studio-stage-head">
      <span class="studio-stage-label">VIDEO PLAYER · WAN2.1 T2V 1.3B</span>
      <span class="studio-stage-tools">
        <button id="vid-play-btn" class="btn quiet btn-xs" type="button" disabled>▶ Play / Pause</button>
        <a id="vid-dl-btn" class="btn quiet btn-xs" download="wan21-clip.mp4" hidden>⇣ Download</a>
      </span>
    </div>
    <div class="studio-viewport vid-viewport">${corners()}
      <video id="vid-player" class="studio-fit" controls loop hidden></video>
      <img id="vid-frame-img" class="studio-fit pixelated" alt="Video frame" hidden>
      <div id="vid-empty" class="studio-empty">
        <div class="studio-empty-art vid-empty-art"></div>
        <div class="studio-empty-body">
          <div class="kicker">APACHE 2.0 · 480P CINEMA</div>
          <h2 class="title">Wan2.1 <span class="accent-text">480p.</span></h2>
          <p class="lede">Local text-to-video synthesis. Click a motion preset or describe your own scene:</p>
          <div class="vid-presets">${PRESETS.map(([label, p]) =>
            `<button class="btn quiet btn-xs vid-preset" type="button" data-p="${escapeHtml(p)}">${escapeHtml(label)}</button>`).join('')}</div>
        </div>
      </div>
    </div>
  </section>
</div>`;

export function buildVideoView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const prompt = byId<HTMLTextAreaElement>('vid-prompt');
  const res = byId<HTMLSelectElement>('vid-res');
  const framesSel = byId<HTMLSelectElement>('vid-frames');
  const steps = byId<HTMLInputElement>('vid-steps');
  const cfg = byId<HTMLInputElement>('vid-cfg');
  const shift = byId<HTMLInputElement>('vid-shift');
  const vram = byId<HTMLInputElement>('vid-vram-save');
  const progress = { box: byId('vid-prog-box'), meter: byId('vid-prog-meter'), log: byId('vid-prog-log') };
  const playBtn = byId<HTMLButtonElement>('vid-play-btn');
  const dl = byId<HTMLAnchorElement>('vid-dl-btn');
  const player = byId<HTMLVideoElement>('vid-player');
  const frameImg = byId<HTMLImageElement>('vid-frame-img');
  const empty = byId('vid-empty');

  let frames: string[] = [];
  let counter = 0;
  let timer: number | null = null;

  // Neither display is hidden again once shown; the latest result is the one
  // on top, so an MP4 after a flip-book (or the reverse) is what the user sees.
  const bringToFront = (el: HTMLElement): void => {
    player.classList.toggle('studio-front', el === player);
    frameImg.classList.toggle('studio-front', el === frameImg);
  };

  const startFlipBook = (): void => {
    timer = window.setInterval(() => {
      frameImg.src = frames[counter % frames.length];
      counter += 1;
    }, FRAME_MS);
  };

  empty.querySelectorAll<HTMLElement>('.vid-preset').forEach((btn) => {
    btn.addEventListener('click', () => { prompt.value = btn.dataset.p ?? ''; });
  });

  playBtn.addEventListener('click', () => {
    if (frames.length === 0) return;
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    } else {
      startFlipBook();
    }
  });

  byId('vid-gen-btn').addEventListener('click', () => {
    const text = prompt.value.trim();
    if (!text) {
      alert('Enter a video prompt.');
      return;
    }
    const [width, height] = res.value.split('x').map(Number);
    void runGeneration({
      url: '/api/video/generate',
      body: {
        prompt: text,
        width,
        height,
        frames: Number(framesSel.value),
        fps: 8,
        steps: Number(steps.value),
        cfg_scale: Number(cfg.value),
        flow_shift: Number(shift.value),
        low_vram: vram.checked,
      },
      progress,
      start: { percent: 5, text: 'launching Wan2.1 T2V 1.3B…' },
      fallback: { percent: 15, text: 'denoising video latents…' },
      onDone(data) {
        empty.hidden = true;
        if (data.mp4_url) {
          bringToFront(player);
          player.src = data.mp4_url;
          player.hidden = false;
          dl.href = data.mp4_url;
          dl.hidden = false;
        } else if (Array.isArray(data.frames) && data.frames.length > 0) {
          frames = data.frames;
          bringToFront(frameImg);
          frameImg.src = frames[0];
          frameImg.hidden = false;
          playBtn.disabled = false;
          if (timer === null) startFlipBook();
        }
        return 'Video ready.';
      },
    });
  });

  return {};
}
