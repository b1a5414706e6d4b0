// The view router.
//
// How to write a view (one module per view: src/views/<name>-view.ts):
//
//   export function buildChatView(pane: HTMLElement): ViewHandle { ... }
//
// - The builder runs once, on the first visit, with the view's pane
//   (#view-<name>, empty). It fills the pane, finds its elements once and keeps
//   its state in its closure; views are never destroyed.
// - It may return { onEnter, onUpdate } (both optional): onEnter runs on every
//   visit including the first; onUpdate runs on every notifyState() (shared
//   state changed) for every view built so far.
// - Shared pieces: appState / notifyState (state.ts), escapeHtml / progressBar
//   (html.ts), renderMarkdown (markdown.ts), fetchJSON / streamSSE (net.ts),
//   ARTWORKS (artworks.ts), openGallery / setBackdropMode / currentMascot /
//   currentBackdropId (backdrop.ts), startReactor (reactor.ts), callHook and
//   the window.__* hooks (hooks.ts); createAgentFeed (views/agent-feed.ts) for
//   the agent's steps, runGeneration (views/studio-common.ts) for a media
//   generation with its progress box.
// - Shared style classes (styles/components.css): .view-head .kicker .title
//   .accent-text .lede; .btn (.primary .quiet .accent .btn-xs); .chip (.ok
//   .warn .filled); .panel .card; .led (.ready .idle .busy .err); .meter-bar;
//   .tool-card .needs-ok; .think-box; .bd (error text) .gd (success text);
//   .studio-grid .studio-controls .studio-stage; .field .input .select.

import { applyViewBackdrop } from './backdrop';
import { byId } from './html';
import { appState } from './state';
import { buildAgentView } from './views/agent-view';
import { buildChatView } from './views/chat-view';
import { buildCodingView } from './views/coding-view';
import { buildForge3dView } from './views/forge3d-view';
import { buildImageView } from './views/image-view';
import { buildModelsView } from './views/models-view';
import { buildVideoView } from './views/video-view';

export interface ViewHandle {
  onEnter?: () => void;
  onUpdate?: () => void;
}

export type ViewBuilder = (pane: HTMLElement) => ViewHandle | void;

export const VIEWS: Readonly<Record<string, ViewBuilder>> = {
  chat: buildChatView,
  agent: buildAgentView,
  coding: buildCodingView,
  image: buildImageView,
  video: buildVideoView,
  forge3d: buildForge3dView,
  models: buildModelsView,
};

/** Views built so far, in build order. */
export const builtViews = new Map<string, ViewHandle>();

export function switchView(name: string): void {
  if (!Object.hasOwn(VIEWS, name)) return;
  appState.view = name;
  document.querySelectorAll<HTMLElement>('.view-pane').forEach((pane) => {
    pane.classList.toggle('active', pane.id === `view-${name}`);
  });
  document.querySelectorAll<HTMLElement>('.rail-btn[data-view], .ws-item[data-view]').forEach((el) => {
    el.classList.toggle('active', el.dataset.view === name);
  });
  byId('d-crumb-view').textContent = name;
  applyViewBackdrop(name);

  let handle = builtViews.get(name);
  if (!handle) {
    const pane = byId(`view-${name}`);
    try {
      handle = VIEWS[name](pane) || {};
    } catch (err) {
      // A view that cannot start must not take the shell with it: it shows
      // why, and every other view stays reachable.
      console.error(`View ${name} failed to start:`, err);
      const note = document.createElement('div');
      note.className = 'view-failed bd';
      note.textContent = `This view failed to start: ${err instanceof Error ? err.message : String(err)}. Reload the page to try again.`;
      pane.replaceChildren(note);
      handle = {};
    }
    builtViews.set(name, handle);
  }
  try {
    handle.onEnter?.();
  } catch (err) {
    console.error(`View ${name} failed to enter:`, err);
  }
}

/** Lets every built view redraw from the shared state. */
export function updateViews(): void {
  for (const [name, handle] of builtViews) {
    try {
      handle.onUpdate?.();
    } catch (err) {
      console.error(`View ${name} failed to update:`, err);
    }
  }
}
