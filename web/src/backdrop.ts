// The stage's artwork backdrop, the gallery with its lightbox, and the two
// mascots. Nothing here talks to the server.

import { ARTWORKS, GALLERY_CATEGORIES, MASCOTS, VIEW_BACKDROPS, findArtwork, type Artwork, type Mascot } from './artworks';
import { callHook } from './hooks';
import { byId, escapeHtml } from './html';
import { closeModal, isModalOpen, openModal } from './modals';
import { STORAGE, readStore, writeStore } from './state';

let currentView = 'chat';
let galleryCat: string = 'all';
let shownLayer: HTMLImageElement | null = null;
let fadeToken = 0;
let lightboxArt: Artwork | null = null;

// Held here and only mirrored to storage, so a write the browser refuses
// never leaves the backdrop stuck on an older choice.
let mode: string | null = null;

/** Takes the stored mode (page start). */
export function loadBackdropMode(): void {
  mode = readStore(STORAGE.bgMode) || 'auto';
}

function bgMode(): string {
  if (mode === null) loadBackdropMode();
  return mode ?? 'auto';
}

/** The artwork id the backdrop shows now, or "off". */
export function currentBackdropId(): string {
  const mode = bgMode();
  if (mode === 'off') return 'off';
  if (mode === 'auto') return VIEW_BACKDROPS[currentView] ?? 'sunset_moon';
  return mode;
}

export function applyViewBackdrop(view?: string): void {
  if (view) currentView = view;
  if (bgMode() === 'off') {
    crossfadeBackdrop(null);
    return;
  }
  const id = currentBackdropId();
  crossfadeBackdrop(findArtwork(id) ?? ARTWORKS[0]);
}

/**
 * Fades the hidden layer in with the artwork once its image is ready, so the
 * two layers alternate; null hides the whole backdrop.
 */
export function crossfadeBackdrop(art: Artwork | null): void {
  const host = byId('d-ambient-bg');
  if (!art) {
    host.classList.add('off');
    return;
  }
  host.classList.remove('off');
  const a = byId<HTMLImageElement>('d-amb-a');
  const b = byId<HTMLImageElement>('d-amb-b');
  const incoming = shownLayer === a ? b : a;
  const outgoing = incoming === a ? b : a;
  const token = ++fadeToken;
  const swap = () => {
    // A newer change may have re-targeted this layer while it was loading.
    if (token !== fadeToken) return;
    incoming.classList.add('active');
    outgoing.classList.remove('active');
    shownLayer = incoming;
  };
  incoming.onload = null;
  incoming.onerror = null;
  if (incoming.getAttribute('src') === art.src && incoming.complete && incoming.naturalWidth > 0) {
    swap();
    return;
  }
  incoming.onload = swap;
  incoming.onerror = swap;
  incoming.src = art.src;
}

export function setBackdropMode(next: string): void {
  const m = next || 'auto';
  mode = m;
  writeStore(STORAGE.bgMode, m);
  applyViewBackdrop(currentView);
  window.dispatchEvent(
    new CustomEvent('tovel:backdrop-changed', { detail: { mode: m, activeId: currentBackdropId() } }),
  );
  if (isModalOpen('d-gallery-modal')) renderGallery();
}

function sendTo3D(art: Artwork): void {
  closeModal('d-lightbox-modal');
  closeModal('d-gallery-modal');
  callHook('__switchView', 'forge3d');
  callHook('__forge3dLoadImageUrl', art.src, art.title);
}

function sendToImageStudio(art: Artwork): void {
  closeModal('d-lightbox-modal');
  closeModal('d-gallery-modal');
  callHook('__switchView', 'image');
  callHook('__imageStudioApplyArt', art);
}

export function openGallery(): void {
  renderGallery();
  openModal('d-gallery-modal');
}

export function renderGallery(): void {
  document.querySelectorAll<HTMLElement>('#d-gallery-filters [data-cat]').forEach((pill) => {
    pill.classList.toggle('active', pill.dataset.cat === galleryCat);
  });
  byId('d-gallery-auto-bg').classList.toggle('accent', bgMode() === 'auto');
  const active = currentBackdropId();
  const grid = byId('d-gallery-grid');
  grid.replaceChildren();
  for (const art of ARTWORKS) {
    if (galleryCat !== 'all' && art.cat !== galleryCat) continue;
    const isActive = art.id === active;
    const card = document.createElement('article');
    card.className = `gallery-card${isActive ? ' active' : ''}`;
    card.dataset.art = art.id;
    card.innerHTML = `
      <div class="gallery-thumb">
        <img src="${escapeHtml(art.src)}" alt="${escapeHtml(art.title)}" loading="lazy">
        <span class="gallery-badge">${escapeHtml(art.cat)}</span>
      </div>
      <div class="gallery-body">
        <h4>${escapeHtml(art.title)}</h4>
        <p>${escapeHtml(art.desc)}</p>
        <div class="gallery-actions">
          <button type="button" class="btn btn-xs ${isActive ? 'accent' : ''}" data-act="bg">${isActive ? '✓ Active' : 'Backdrop'}</button>
          <button type="button" class="btn btn-xs" data-act="view">View</button>
          <button type="button" class="btn btn-xs" data-act="3d">→ 3D</button>
        </div>
      </div>`;
    card.querySelector('img')!.addEventListener('click', () => openLightbox(art));
    card.querySelector('[data-act="bg"]')!.addEventListener('click', () => setBackdropMode(art.id));
    card.querySelector('[data-act="view"]')!.addEventListener('click', () => openLightbox(art));
    card.querySelector('[data-act="3d"]')!.addEventListener('click', () => sendTo3D(art));
    grid.appendChild(card);
  }
}

export function openLightbox(art: Artwork): void {
  lightboxArt = art;
  byId('d-lb-cat').textContent = art.cat.toUpperCase();
  byId('d-lb-title').textContent = art.title;
  const img = byId<HTMLImageElement>('d-lb-img');
  img.src = art.src;
  img.alt = art.title;
  byId('d-lb-sub').textContent = art.desc;
  const dl = byId<HTMLAnchorElement>('d-lb-dl');
  dl.href = art.src;
  dl.download = `tovel-${art.id}.webp`;
  openModal('d-lightbox-modal');
}

let mascotId: Mascot['id'] = 'girl';

export function currentMascot(): Mascot {
  return MASCOTS[mascotId];
}

export function setMascot(id: string): void {
  mascotId = id === 'boy' ? 'boy' : 'girl';
  const mascot = MASCOTS[mascotId];
  writeStore(STORAGE.mascot, mascotId);
  const img = byId<HTMLImageElement>('d-side-mascot-img');
  img.src = mascot.src;
  img.alt = mascot.name;
  byId('d-side-mascot-title').textContent = `${mascot.name} · DeepSeek-V4-Pro 4B`;
  document.querySelectorAll<HTMLElement>('.d-mascot-pill').forEach((pill) => {
    pill.classList.toggle('active', pill.dataset.mascot === mascotId);
  });
  window.dispatchEvent(new CustomEvent('tovel:mascot-changed', { detail: mascot }));
}

function wireParallax(host: HTMLElement): void {
  window.addEventListener('pointermove', (ev) => {
    const px = (ev.clientX / window.innerWidth - 0.5) * -14;
    const py = (ev.clientY / window.innerHeight - 0.5) * -10;
    host.style.setProperty('--px', `${px.toFixed(1)}px`);
    host.style.setProperty('--py', `${py.toFixed(1)}px`);
  }, { passive: true });
}

export function initBackdrops(): void {
  loadBackdropMode();
  wireParallax(byId('d-ambient-bg'));
  applyViewBackdrop('chat');
  setMascot(readStore(STORAGE.mascot) || 'girl');

  document.querySelectorAll<HTMLElement>('.d-mascot-pill').forEach((pill) => {
    pill.addEventListener('click', (ev) => {
      ev.stopPropagation();
      setMascot(pill.dataset.mascot ?? 'girl');
    });
  });
  document.querySelectorAll<HTMLElement>('#d-gallery-filters [data-cat]').forEach((pill) => {
    pill.addEventListener('click', () => {
      const cat = pill.dataset.cat ?? 'all';
      galleryCat = (GALLERY_CATEGORIES as readonly string[]).includes(cat) ? cat : 'all';
      renderGallery();
    });
  });
  byId('d-gallery-auto-bg').addEventListener('click', () => setBackdropMode('auto'));
  byId('d-gallery-clear-bg').addEventListener('click', () => setBackdropMode('off'));

  byId('d-lb-bg').addEventListener('click', () => lightboxArt && setBackdropMode(lightboxArt.id));
  byId('d-lb-3d').addEventListener('click', () => lightboxArt && sendTo3D(lightboxArt));
  byId('d-lb-sd').addEventListener('click', () => lightboxArt && sendToImageStudio(lightboxArt));

  window.__openGalleryModal = openGallery;
  window.__setBackdropMode = setBackdropMode;
}
