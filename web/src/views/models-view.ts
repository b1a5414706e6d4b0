import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildModelsView(pane: HTMLElement): ViewHandle {
  fillPlaceholder(pane, {
    kicker: '07 · Model Store & Local Engines',
    title: 'Engine',
    accent: 'Registry.',
    lede: 'Install engines and download models into the local data folder, with live progress.',
    art: '/artwork/stock_renaissance_fresco.webp',
  });
  return {};
}
