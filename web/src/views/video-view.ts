import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildVideoView(pane: HTMLElement): ViewHandle {
  fillPlaceholder(pane, {
    kicker: '04 · Wan2.1 T2V 1.3B · Apache 2.0',
    title: 'Video',
    accent: 'Engine.',
    lede: 'Local text-to-video synthesis with Wan2.1, assembled into a short clip.',
    art: '/artwork/stock_moon_eclipse.webp',
  });
  return {};
}
