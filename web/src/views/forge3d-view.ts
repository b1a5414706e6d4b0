import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildForge3dView(pane: HTMLElement): ViewHandle {
  const extra = fillPlaceholder(pane, {
    kicker: '06 · TripoSR · MIT',
    title: '3D',
    accent: 'Forge.',
    lede: 'Reconstructs a mesh from one picture with TripoSR and shows it in an interactive viewport.',
    art: '/artwork/stock_god_statues.webp',
  });
  return {
    onEnter() {
      // The viewport library is its own module file; loading it here shows the
      // page can reach it.
      import('three').then(
        (three) => { extra.textContent = `Viewport library three.js r${three.REVISION} loaded.`; },
        (err) => { extra.textContent = `Viewport library failed to load: ${String(err)}`; },
      );
    },
  };
}
