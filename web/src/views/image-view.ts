// The image studio: one stable-diffusion.cpp generation per click, with the
// featured artworks as prompt presets and image-to-image references, and the
// hand-over of a result to the 3-D forge.

import { ARTWORKS, type Artwork } from '../artworks';
import { openGallery } from '../backdrop';
import { callHook } from '../hooks';
import { byId, escapeHtml } from '../html';
import type { ViewHandle } from '../router';
import { appState } from '../state';
import { corners, readAsDataURL, runGeneration, urlToDataURL } from './studio-common';
import '../styles/studios.css';

const TEMPLATE = `
<div class="studio-grid">
  <aside class="studio-controls">
    <div class="view-head">
      <div class="kicker">03 · stable-diffusion.cpp</div>
      <h1 class="title">Image <span class="accent-text">Studio.</span></h1>
      <p class="lede">Runs on CPU or any GPU (NVIDIA, AMD, Intel). Fast 1–4 step synthesis.</p>
    </div>
    <div class="field"><label for="img-model">Model Architecture</label>
      <select id="img-model" class="select">
        <option value="flux1-schnell" selected>FLUX.1-schnell GGUF (1–4 steps · Apache 2.0)</option>
        <option value="sdxl-turbo">SDXL-Turbo (1–4 steps · FP16)</option>
      </select></div>
    <div class="field"><label for="img-backend">Backend</label>
      <select id="img-backend" class="select">
        <option value="auto" selected>Auto (GPU/CPU)</option>
        <option value="vulkan">Vulkan (Intel/AMD/NV)</option>
        <option value="cuda">CUDA (NVIDIA)</option>
        <option value="cpu">CPU Only</option>
      </select></div>
    <div class="field"><label for="img-size">Resolution</label>
      <select id="img-size" class="select">
        <option value="512x512" selected>512 × 512</option>
        <option value="768x768">768 × 768</option>
        <option value="1024x1024">1024 × 1024</option>
        <option value="1024x576">1024 × 576 (16:9)</option>
      </select></div>
    <div class="field"><label for="img-prompt">Prompt</label>
      <textarea id="img-prompt" class="input" rows="3"
        placeholder="Futuristic obsidian biomechanical owl statue on warm molten rim lighting, studio macro…"></textarea></div>
    <div class="field"><label for="img-neg">Negative Prompt</label>
      <input id="img-neg" class="input" type="text" value="blurry, low quality, deformed, watermark"></div>
    <div class="studio-row3">
      <div class="field"><label for="img-steps">Steps (1–4)</label>
        <input id="img-steps" class="input" type="number" value="4" min="1" max="30"></div>
      <div class="field"><label for="img-cfg">CFG Scale</label>
        <input id="img-cfg" class="input" type="number" value="1.0" step="0.5"></div>
      <div class="field"><label for="img-seed">Seed</label>
        <input id="img-seed" class="input" type="number" value="-1"></div>
    </div>
    <div class="field"><label>Img2Img Reference (Optional)</label>
      <div class="studio-file-row">
        <label class="btn quiet btn-xs studio-file-btn">Upload Image
          <input id="img-ref-input" type="file" accept="image/*" hidden></label>
        <span id="img-ref-name" class="studio-file-name">none</span>
      </div></div>
    <div id="img-prog-box" class="studio-prog" hidden>
      <div id="img-prog-meter" class="meter-bar"></div>
      <div id="img-prog-log" class="studio-prog-log">preparing sd-cli…</div>
    </div>
    <button id="img-gen-btn" class="btn primary studio-go" type="button"><span class="studio-go-mark">⚡</span> Generate Image</button>
  </aside>
  <section class="studio-stage">
    <div class="studio-stage-head">
      <span class="studio-stage-label">IMAGE VIEWPORT · STABLE-DIFFUSION.CPP</span>
      <span class="studio-stage-tools">
        <button id="img-send-3d" class="btn quiet btn-xs" type="button" disabled>→ Send to 3D Forge</button>
        <a id="img-dl-btn" class="btn quiet btn-xs" download="tovel-image.png" hidden>⇣ Save PNG</a>
      </span>
    </div>
    <div class="studio-viewport img-viewport">${corners()}
      <img id="img-preview" class="studio-fit" alt="Generated Output" hidden>
      <div id="img-empty" class="studio-empty">
        <div class="studio-empty-art img-empty-art"></div>
        <div class="studio-empty-body">
          <div class="kicker">FLUX.1-SCHNELL · SDXL-TURBO</div>
          <h2 class="title">1–4 Step <span class="accent-text">Diffusion.</span></h2>
          <p class="lede">Select a preset style card below or enter a custom prompt to synthesize offline on CPU or GPU.</p>
        </div>
      </div>
    </div>
    <div class="studio-presets">
      <div class="studio-presets-head">
        <span class="studio-stage-label">Visual Style Presets · Click to load prompt</span>
        <span class="studio-stage-tools">
          <button id="img-ref-from-preset" class="btn quiet btn-xs" type="button">Set Last Preset as Img2Img</button>
          <button id="img-open-gallery" class="btn quiet btn-xs" type="button">All 10 →</button>
        </span>
      </div>
      <div id="img-preset-row" class="img-preset-row"></div>
    </div>
  </section>
</div>`;

export function buildImageView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const model = byId<HTMLSelectElement>('img-model');
  const backend = byId<HTMLSelectElement>('img-backend');
  const size = byId<HTMLSelectElement>('img-size');
  const prompt = byId<HTMLTextAreaElement>('img-prompt');
  const neg = byId<HTMLInputElement>('img-neg');
  const steps = byId<HTMLInputElement>('img-steps');
  const cfg = byId<HTMLInputElement>('img-cfg');
  const seed = byId<HTMLInputElement>('img-seed');
  const refInput = byId<HTMLInputElement>('img-ref-input');
  const refName = byId('img-ref-name');
  const progress = { box: byId('img-prog-box'), meter: byId('img-prog-meter'), log: byId('img-prog-log') };
  const preview = byId<HTMLImageElement>('img-preview');
  const empty = byId('img-empty');
  const dl = byId<HTMLAnchorElement>('img-dl-btn');
  const send3d = byId<HTMLButtonElement>('img-send-3d');
  const presetRow = byId('img-preset-row');

  let resultURL = '';
  let reference = '';
  let lastPreset: Artwork | null = null;
  const featured = ARTWORKS.filter((a) => a.featured);

  const setReferenceFrom = (url: string, name: string): void => {
    urlToDataURL(url).then(
      (data) => {
        reference = data;
        refName.textContent = name;
      },
      () => { /* an unreadable picture leaves the reference as it was */ },
    );
  };

  const applyArt = (art: Artwork, withReference: boolean): void => {
    lastPreset = art;
    prompt.value = art.prompt;
    if (withReference) setReferenceFrom(art.src, `${art.id}.webp`);
  };

  presetRow.innerHTML = featured
    .map((a, i) => `
      <button class="img-preset-card" type="button" data-i="${i}" title="${escapeHtml(a.title)} — click to load diffusion prompt">
        <img src="${escapeHtml(a.src)}" alt="" loading="lazy">
        <span>${escapeHtml(a.title)}</span>
      </button>`)
    .join('');
  presetRow.addEventListener('click', (ev) => {
    const card = (ev.target as HTMLElement).closest<HTMLElement>('.img-preset-card');
    if (card) applyArt(featured[Number(card.dataset.i)], false);
  });

  window.__imageStudioApplyArt = (art: Artwork) => applyArt(art, true);

  byId('img-ref-from-preset').addEventListener('click', () => {
    const art = lastPreset ?? ARTWORKS[0];
    setReferenceFrom(art.src, `${art.id}.webp`);
  });
  byId('img-open-gallery').addEventListener('click', () => openGallery());

  refInput.addEventListener('change', () => {
    const file = refInput.files?.[0];
    if (!file) return;
    refName.textContent = file.name;
    readAsDataURL(file).then((data) => { reference = data; }, () => {});
  });

  send3d.addEventListener('click', () => {
    if (!resultURL) return;
    appState.pending3DImage = resultURL;
    callHook('__switchView', 'forge3d');
  });

  byId('img-gen-btn').addEventListener('click', () => {
    const text = prompt.value.trim();
    if (!text) {
      alert('Enter a prompt first.');
      return;
    }
    const [width, height] = size.value.split('x').map(Number);
    void runGeneration({
      url: '/api/image/generate',
      body: {
        model: model.value,
        backend: backend.value,
        prompt: text,
        negative_prompt: neg.value,
        width,
        height,
        steps: Number(steps.value),
        cfg_scale: Number(cfg.value),
        seed: Number(seed.value),
        init_image: reference,
      },
      progress,
      start: { percent: 5, text: 'starting stable-diffusion.cpp…' },
      fallback: { percent: 15, text: 'sampling…' },
      onDone(data) {
        if (!data.url) return null;
        resultURL = data.url;
        preview.src = `${data.url}?t=${Date.now()}`;
        preview.hidden = false;
        empty.hidden = true;
        dl.href = data.url;
        dl.hidden = false;
        send3d.disabled = false;
        return `Done · ${data.elapsed_s ?? '?'}s`;
      },
    });
  });

  return {};
}
