// The page's global hooks: how the shell, the views and inline buttons reach
// each other. A view's hooks exist only once that view has been built, so a
// caller checks before calling (see callHook).

import type { Artwork } from './artworks';

export interface ChatSessionSummary {
  id: string;
  title: string;
  [key: string]: unknown;
}

/** Every hook the page publishes on window. */
export interface TovelHooks {
  __switchView: (name: string) => void;
  __setLook: (look: string) => void;
  __renderSessionTree: () => void;
  __openVoice: () => void;
  __openGalleryModal: () => void;
  __setBackdropMode: (mode: string) => void;
  __copyCode: (button: HTMLElement | null, encoded: string) => void;
  __chatNewSession: () => void;
  __chatSelectSession: (id: string) => void;
  __getChatSessions: () => { sessions: ChatSessionSummary[]; activeId: string };
  __forge3dLoadImageUrl: (url: string, title?: string) => void;
  __imageStudioApplyArt: (artwork: Artwork) => void;
}

declare global {
  interface Window extends Partial<TovelHooks> {}
}

/** Calls a hook if whoever defines it has published it; returns whether it ran. */
export function callHook<K extends keyof TovelHooks>(name: K, ...args: Parameters<TovelHooks[K]>): boolean {
  const fn = (window as Partial<TovelHooks>)[name] as ((...a: unknown[]) => unknown) | undefined;
  if (typeof fn !== 'function') return false;
  fn(...args);
  return true;
}
