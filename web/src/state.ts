// The page's one shared state object and its listeners. Views read appState
// freely, write only the fields they own, and call notifyState() afterwards so
// the shell and every built view can redraw.

import type { CatalogResponse, SystemInfo } from './types';

/** Browser storage keys; nothing else is kept by the page. */
export const STORAGE = {
  lang: 'tovel_d_lang',
  look: 'tovel_d_look',
  bgMode: 'tovel_d_bg_mode',
  mascot: 'tovel_d_mascot',
  sessions: 'tovel_d_sessions',
  active: 'tovel_d_active',
} as const;

export type Look = 'etch' | 'void' | 'molten';
export type StateListener = (state: AppState) => void;

export interface LLMState {
  running: boolean;
  modelId: string;
  status: string;
  note: string;
}

export interface AppState {
  lang: string;
  look: string;
  view: string;
  sysInfo: SystemInfo | null;
  catalog: CatalogResponse;
  engineState: { llm: LLMState };
  workspaceCwd: string;
  pending3DImage: string | null;
  listeners: Set<StateListener>;
}

/** Storage that never throws: a browser may refuse access (privacy modes, quota). */
export function readStore(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStore(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // A full or disabled storage only costs the preference, never the page.
  }
}

export const appState: AppState = {
  lang: readStore(STORAGE.lang) || 'en',
  look: readStore(STORAGE.look) || 'etch',
  view: 'chat',
  sysInfo: null,
  catalog: { engines: [], models: [] },
  engineState: {
    llm: { running: false, modelId: 'deepseek-v4-pro-4b-q4', status: 'IDLE', note: 'standby' },
  },
  workspaceCwd: '',
  pending3DImage: null,
  listeners: new Set(),
};

export function subscribeState(listener: StateListener): () => void {
  appState.listeners.add(listener);
  return () => {
    appState.listeners.delete(listener);
  };
}

export function notifyState(): void {
  for (const listener of [...appState.listeners]) {
    try {
      listener(appState);
    } catch (err) {
      console.error('State listener failed:', err);
    }
  }
}
