// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { STORAGE, appState, notifyState, subscribeState } from '../src/state';
import { filterPalette, normalizeLook, setLook } from '../src/shell';

describe('setLook', () => {
  beforeEach(() => {
    document.body.innerHTML = ['etch', 'void', 'molten']
      .map((l) => `<button class="look-dot" data-look="${l}"></button>`).join('');
    localStorage.clear();
  });

  it('replaces an unknown stored look with etch and marks the etch dot', () => {
    localStorage.setItem(STORAGE.look, 'neon');
    setLook(localStorage.getItem(STORAGE.look)!);
    expect(appState.look).toBe('etch');
    expect(localStorage.getItem(STORAGE.look)).toBe('etch');
    expect(document.documentElement.dataset.look).toBe('etch');
    const active = [...document.querySelectorAll<HTMLElement>('.look-dot.active')].map((d) => d.dataset.look);
    expect(active).toEqual(['etch']);
  });

  it('applies a known look', () => {
    setLook('molten');
    expect(document.documentElement.dataset.look).toBe('molten');
    expect(document.querySelector('.look-dot.active')?.getAttribute('data-look')).toBe('molten');
    expect(normalizeLook(undefined)).toBe('etch');
  });
});

describe('notifyState', () => {
  it('keeps calling listeners after one throws, and the remover unsubscribes', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    const offBad = subscribeState(() => { throw new Error('boom'); });
    const offGood = subscribeState(() => seen.push('good'));
    notifyState();
    expect(seen).toEqual(['good']);
    expect(err).toHaveBeenCalled();
    offBad();
    offGood();
    notifyState();
    expect(seen).toEqual(['good']);
    err.mockRestore();
  });
});

describe('command palette filter', () => {
  it('matches case-insensitively and lists everything for empty text', () => {
    expect(filterPalette('')).toHaveLength(13);
    expect(filterPalette('STYLE').map((e) => e.label)).toEqual([
      'Style · Etch (Default)', 'Style · Void (1-Bit)', 'Style · Molten (Glass)',
    ]);
    expect(filterPalette('zzz')).toEqual([]);
  });
});

describe('voice input', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <div id="voice-modal" class="modal-backdrop"><p id="d-voice-out"></p></div>
      <textarea id="d-chat-input"></textarea><button id="d-send-btn"></button>`;
    delete (window as any).SpeechRecognition;
    delete (window as any).webkitSpeechRecognition;
  });

  it('says so when the browser has no speech recognition', async () => {
    const { openVoice } = await import('../src/shell');
    openVoice();
    expect(document.getElementById('voice-modal')!.classList.contains('open')).toBe(true);
    expect(document.getElementById('d-voice-out')!.textContent).toBe('SpeechRecognition unavailable in this WebView runtime.');
  });

  it('drops a transcript that arrives after the modal was closed', async () => {
    const { openVoice } = await import('../src/shell');
    let rec: any;
    (window as any).webkitSpeechRecognition = class {
      onresult: ((ev: any) => void) | null = null;
      stopped = false;
      constructor() { rec = this; }
      start() {}
      stop() { this.stopped = true; }
    };
    const sent = vi.fn();
    document.getElementById('d-send-btn')!.addEventListener('click', sent);
    openVoice();
    rec.onresult({ results: [Object.assign([{ transcript: 'hello' }], { isFinal: false })] });
    expect(document.getElementById('d-voice-out')!.textContent).toBe('hello');
    document.getElementById('voice-modal')!.classList.remove('open');
    rec.onresult({ results: [Object.assign([{ transcript: 'hello there' }], { isFinal: true })] });
    expect(sent).not.toHaveBeenCalled();
    expect(rec.stopped).toBe(true);
    expect((document.getElementById('d-chat-input') as HTMLTextAreaElement).value).toBe('');
  });
});
