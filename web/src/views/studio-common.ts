// Pieces the three media studios share: the framed viewport's corner marks,
// turning pictures into data URLs, and running one generation with its
// progress box.

import { escapeHtml, progressBar } from '../html';
import { streamSSE } from '../net';

/** The four corner marks of a framed studio box. */
export function corners(): string {
  return '<i class="studio-corner tl"></i><i class="studio-corner tr"></i><i class="studio-corner bl"></i><i class="studio-corner br"></i>';
}

/** Reads a file or blob as a data URL. */
export function readAsDataURL(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

/** Fetches a picture and returns it as a data URL; fails on any error status. */
export async function urlToDataURL(url: string): Promise<string> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return readAsDataURL(await res.blob());
}

/** The progress box of a studio: shown on start, its meter and its status line. */
export interface ProgressParts {
  box: HTMLElement;
  meter: HTMLElement;
  log: HTMLElement;
}

export interface Generation {
  url: string;
  body: unknown;
  progress: ProgressParts;
  /** The meter and status line shown as the request goes out. */
  start: { percent: number; text: string };
  /** What a "progress" event without a percent or a message shows. */
  fallback: { percent: number; text: string };
  /**
   * Shows a "done" event's result and returns the status line to end with,
   * or null when the event carries nothing to show (then nothing changes).
   */
  onDone(data: any): string | null;
}

/**
 * Runs one generation through its event stream: the progress box follows the
 * "progress" events, a "done" event hands over the result and fills the
 * meter, and an "error" event or a failed request becomes the status line in
 * the error colour, the meter left where it was. Other events are ignored.
 */
export function runGeneration(gen: Generation): Promise<void> {
  const { box, meter, log } = gen.progress;
  const showFailure = (message: unknown): void => {
    log.innerHTML = `<span class="bd">⚠ ${escapeHtml(message)}</span>`;
  };
  box.hidden = false;
  meter.innerHTML = progressBar(gen.start.percent);
  log.textContent = gen.start.text;
  return streamSSE(gen.url, gen.body, (event, data) => {
    if (event === 'progress') {
      meter.innerHTML = progressBar(data.percent || gen.fallback.percent);
      log.textContent = data.message || gen.fallback.text;
    } else if (event === 'done') {
      const status = gen.onDone(data);
      if (status === null) return;
      meter.innerHTML = progressBar(100);
      log.textContent = status;
    } else if (event === 'error') {
      showFailure(data.error);
    }
  }).catch((err: unknown) => showFailure(err instanceof Error ? err.message : String(err)));
}
