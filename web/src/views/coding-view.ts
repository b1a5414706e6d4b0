import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildCodingView(pane: HTMLElement): ViewHandle {
  fillPlaceholder(pane, {
    kicker: 'VIDEZ // CODE ARCHITECT',
    title: 'Code',
    accent: 'Studio.',
    lede: 'Folder tree with version-control status, editor with diffs, a streaming terminal and the coding agent beside the open file.',
    art: '/artwork/stock_statue_halftone.webp',
  });
  return {};
}
