// Small text helpers every view uses when it builds markup.

/** Makes any value safe to place in markup text or a quoted attribute. */
export function escapeHtml(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/**
 * A text meter: filled cells, then the empty cells inside <s> (styled dark by
 * .meter-bar), then the percent as passed in (rounded, not clamped).
 */
export function progressBar(percent: number, cells = 20): string {
  const clamped = Math.min(100, Math.max(0, percent));
  const filled = Math.round((clamped / 100) * cells);
  return `${'▮'.repeat(filled)}<s>${'▮'.repeat(cells - filled)}</s> ${Math.round(percent)}%`;
}

/** Finds an element the page template guarantees; a missing one is a template bug. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing element #${id}`);
  return el as T;
}
