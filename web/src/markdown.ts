// The chat's small markdown renderer and the Copy button of its code blocks.
// The button carries its text in data-copy and one listener on the document
// serves every button, so the page needs no inline script.
// The text is escaped first, so every later step works on safe markup and
// only ever adds tags of our own.

import { escapeHtml } from './html';

function unescapeEntities(text: string): string {
  return text
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, '&');
}

function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function base64ToUtf8(encoded: string): string {
  const binary = atob(encoded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export function renderMarkdown(text: string): string {
  // NUL marks the set-aside code below, so it may not come from the text.
  let html = escapeHtml(text.replace(/\u0000/g, ''));

  // Code is shown as written: its body is set aside before the inline and
  // block rules run, so `a * b * c` keeps its asterisks and a blank line
  // inside a block does not split it into paragraphs.
  const kept: string[] = [];
  const keep = (markup: string) => `\u0000${kept.push(markup) - 1}\u0000`;

  html = html.replace(/```([\w-]*)\n([\s\S]*?)```/g, (_m, lang: string, body: string) => {
    const payload = utf8ToBase64(unescapeEntities(body));
    return keep(
      `<div class="code-block"><div class="code-head"><span>${lang || 'code'}</span>` +
        `<button type="button" class="code-copy" data-copy="${payload}">Copy</button></div>` +
        `<pre><code>${body}</code></pre></div>`,
    );
  });

  html = html.replace(/`([^`]+)`/g, (_m, code: string) => keep(`<code>${code}</code>`));
  html = html.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
  html = html.replace(/\*([^*]+)\*/g, '<em>$1</em>');
  html = html.replace(/^### (.*)$/gm, '<p class="md-h3"><strong>$1</strong></p>');
  html = html.replace(/^## (.*)$/gm, '<p class="md-h2"><strong>$1</strong></p>');
  html = html.replace(/^- (.*)$/gm, '<li>$1</li>');
  html = html.replace(/(?:<li>.*<\/li>\n?)+/g, (items) => `<ul class="md-list">${items}</ul>`);
  html = html.replace(/\n{2,}/g, '</p><p>');
  html = `<p>${html}</p>`;
  html = html.replace(/<p>\s*<\/p>/g, '');
  return html.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => kept[Number(i)]);
}

/** Copies a code block's text; the caption confirms it, failures stay silent. */
export async function copyCode(button: HTMLElement | null, encoded: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(base64ToUtf8(encoded));
    if (button) {
      button.textContent = 'Copied ✓';
      setTimeout(() => {
        button.textContent = 'Copy';
      }, 1400);
    }
  } catch {
    // Clipboard access can be refused (no focus, no permission): nothing to tell.
  }
}

/** Serves every code block's Copy button, wherever markdown is shown. */
export function wireCodeCopy(root: Document | HTMLElement = document): void {
  root.addEventListener('click', (ev) => {
    const button = (ev.target as Element | null)?.closest?.<HTMLElement>('button.code-copy[data-copy]');
    if (button) void copyCode(button, button.dataset.copy ?? '');
  });
}
