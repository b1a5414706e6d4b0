import './styles/fonts.css';
import './styles/shell.css';
import './styles/components.css';
import './styles/atmosphere.css';
import { startShell } from './shell';

/** Preloads the module files the build names (three.js) once the page is idle. */
function preloadDeferredModules(): void {
  for (const meta of document.querySelectorAll<HTMLMetaElement>('meta[name="tovel-preload-module"]')) {
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.crossOrigin = '';
    link.href = meta.content;
    document.head.appendChild(link);
  }
}

/**
 * Applies the page's main style sheet, which the build names in a meta tag
 * and the head only preloads so that it never holds back the boot card's
 * first frame; resolves once it has loaded (or failed: the page goes on).
 * Without the tag (the dev server) the styles came with the modules.
 */
function applyMainStylesheet(): Promise<void> {
  const meta = document.querySelector<HTMLMetaElement>('meta[name="tovel-stylesheet"]');
  if (!meta) return Promise.resolve();
  return new Promise((resolve) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.crossOrigin = '';
    link.href = meta.content;
    link.addEventListener('load', () => resolve(), { once: true });
    link.addEventListener('error', () => {
      console.error(`The page's style sheet ${meta.content} did not load.`);
      resolve();
    }, { once: true });
    document.head.appendChild(link);
  });
}

const styled = applyMainStylesheet();

function start(): void {
  document.documentElement.classList.add('started');
  startShell();
  const idle = (cb: () => void) =>
    'requestIdleCallback' in window ? requestIdleCallback(cb, { timeout: 4000 }) : setTimeout(cb, 1500);
  requestAnimationFrame(() => idle(preloadDeferredModules));
}

/**
 * Runs `cb` once the boot card's first frame is on screen, so building the
 * shell never holds that frame back. A frame is drawn only when the main
 * thread is free to hand it over, which can take a while after the frame's
 * own work: the browser's paint timing tells when it has happened. Without
 * that (or where no frame comes, as in a hidden window) a frame callback and
 * a timer stand in.
 */
function afterFirstPaint(cb: () => void): void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    cb();
  };
  if (PerformanceObserver.supportedEntryTypes?.includes('paint')) {
    const painted = () => performance.getEntriesByType('paint').length > 0;
    if (painted()) {
      go();
      return;
    }
    const observer = new PerformanceObserver(() => {
      observer.disconnect();
      setTimeout(go, 0);
    });
    observer.observe({ type: 'paint' });
    setTimeout(() => {
      observer.disconnect();
      go();
    }, 1000);
    return;
  }
  requestAnimationFrame(() => setTimeout(go, 0));
  setTimeout(go, 300);
}

// The shell is built under the card, once the card is on screen and the
// page's styles have arrived.
const startStyled = () => void styled.then(start);
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => afterFirstPaint(startStyled), { once: true });
} else {
  afterFirstPaint(startStyled);
}
