// A plain pane for a view whose workspace is not in this build yet: it names
// the view, shows its artwork and says so, rather than offering dead controls.

import { escapeHtml } from '../html';

export interface PlaceholderSpec {
  kicker: string;
  title: string;
  accent: string;
  lede: string;
  art: string;
}

export function fillPlaceholder(pane: HTMLElement, spec: PlaceholderSpec): HTMLElement {
  pane.innerHTML = `
    <section class="placeholder">
      <div class="placeholder-art"><img src="${escapeHtml(spec.art)}" alt="" loading="lazy"></div>
      <div class="placeholder-body">
        <div class="kicker">${escapeHtml(spec.kicker)}</div>
        <h1 class="title">${escapeHtml(spec.title)} <span class="accent-text">${escapeHtml(spec.accent)}</span></h1>
        <p class="lede">${escapeHtml(spec.lede)}</p>
        <div class="placeholder-note"><span class="led idle"></span> This workspace is not available in this build yet.</div>
        <div class="placeholder-extra"></div>
      </div>
    </section>`;
  return pane.querySelector<HTMLElement>('.placeholder-extra')!;
}
