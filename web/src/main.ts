import './styles/fonts.css';
import './styles/tokens.css';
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

function start(): void {
  startShell();
  const idle = (cb: () => void) =>
    'requestIdleCallback' in window ? requestIdleCallback(cb, { timeout: 4000 }) : setTimeout(cb, 1500);
  requestAnimationFrame(() => idle(preloadDeferredModules));
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
