// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyViewBackdrop, currentBackdropId, currentMascot, loadBackdropMode, setBackdropMode, setMascot,
} from '../src/backdrop';
import { stepEnergy } from '../src/reactor';

function layers() {
  return {
    host: document.getElementById('d-ambient-bg')!,
    a: document.getElementById('d-amb-a') as HTMLImageElement,
    b: document.getElementById('d-amb-b') as HTMLImageElement,
  };
}

/** jsdom loads no images: report one as decoded, as a browser would. */
function loaded(img: HTMLImageElement) {
  Object.defineProperty(img, 'naturalWidth', { value: 640, configurable: true });
  img.dispatchEvent(new Event('load'));
}

const shown = () => [...document.querySelectorAll('.amb-layer.active')].map((e) => `${e.id} ${e.getAttribute('src')}`);

describe('backdrop', () => {
  beforeEach(() => {
    localStorage.clear();
    loadBackdropMode();
    document.body.innerHTML = `
      <div id="d-ambient-bg"><img id="d-amb-a" class="amb-layer"><img id="d-amb-b" class="amb-layer"></div>
      <div id="d-gallery-modal" class="modal-backdrop"></div>`;
  });

  it('swaps layers only once the incoming picture has loaded, and a newer change wins', () => {
    const { a, b } = layers();
    applyViewBackdrop('chat');
    loaded(a);
    expect(shown()).toEqual(['d-amb-a /artwork/stock_sunset_moon.webp']);

    setBackdropMode('moon_molten');
    expect(shown()).toEqual(['d-amb-a /artwork/stock_sunset_moon.webp']);
    // Re-targeted before it finished loading: the first load must not show the old picture.
    setBackdropMode('god_statues');
    loaded(b);
    expect(shown()).toEqual(['d-amb-b /artwork/stock_god_statues.webp']);

    setBackdropMode('davinci_celestial');
    loaded(a);
    expect(shown()).toEqual(['d-amb-a /artwork/stock_davinci_celestial.webp']);
  });

  it('follows the view in auto mode, hides in off mode, and reports each change', () => {
    const events: any[] = [];
    window.addEventListener('tovel:backdrop-changed', (e) => events.push((e as CustomEvent).detail));
    applyViewBackdrop('agent');
    expect(currentBackdropId()).toBe('cyberpunk_girl_wide');
    applyViewBackdrop('no-such-view');
    expect(currentBackdropId()).toBe('sunset_moon');
    setBackdropMode('off');
    expect(layers().host.classList.contains('off')).toBe(true);
    applyViewBackdrop('image');
    expect(layers().host.classList.contains('off')).toBe(true);
    setBackdropMode('');
    expect(localStorage.getItem('tovel_d_bg_mode')).toBe('auto');
    expect(layers().host.classList.contains('off')).toBe(false);
    expect(events.map((e) => [e.mode, e.activeId])).toEqual([['off', 'off'], ['auto', 'moon_molten']]);
  });

  it('shows the first artwork for a stored mode that names none', () => {
    localStorage.setItem('tovel_d_bg_mode', 'no_such_art');
    loadBackdropMode();
    applyViewBackdrop('chat');
    const incoming = document.querySelector('.amb-layer[src]');
    expect(incoming?.getAttribute('src')).toBe('/artwork/stock_sunset_moon.webp');
  });

  it('keeps the chosen mode when storage refuses the write', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      setBackdropMode('off');
      expect(currentBackdropId()).toBe('off');
      setBackdropMode('god_statues');
      expect(currentBackdropId()).toBe('god_statues');
    } finally {
      setItem.mockRestore();
    }
  });
});

describe('mascots', () => {
  it('selects VIDEZ for "boy", RUVU for anything else, and stores the choice', () => {
    document.body.innerHTML = `
      <button class="d-mascot-pill" data-mascot="girl"></button><button class="d-mascot-pill" data-mascot="boy"></button>
      <img id="d-side-mascot-img"><span id="d-side-mascot-title"></span>`;
    const seen: string[] = [];
    window.addEventListener('tovel:mascot-changed', (e) => seen.push((e as CustomEvent).detail.name));
    setMascot('boy');
    expect(document.getElementById('d-side-mascot-title')!.textContent).toBe('VIDEZ · DeepSeek-V4-Pro 4B');
    expect(document.querySelector('.d-mascot-pill.active')!.getAttribute('data-mascot')).toBe('boy');
    expect(localStorage.getItem('tovel_d_mascot')).toBe('boy');
    setMascot('robot');
    expect(currentMascot().name).toBe('RUVU');
    expect(seen).toEqual(['VIDEZ', 'RUVU']);
  });
});

describe('orb energy', () => {
  it('rises toward 0.55 a little each frame once the model server runs', () => {
    let e = 0.2;
    const trace: number[] = [];
    for (let i = 0; i < 60; i++) trace.push((e = stepEnergy(e, true)));
    expect(trace[0]).toBeCloseTo(0.2 + 0.35 * 0.06, 6);
    expect(trace.every((v, i) => i === 0 || v > trace[i - 1])).toBe(true);
    expect(trace[59]).toBeGreaterThan(0.5);
    expect(trace[59]).toBeLessThan(0.55);
    expect(stepEnergy(0.55, false)).toBeLessThan(0.55);
  });
});
