import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildAgentView(pane: HTMLElement): ViewHandle {
  fillPlaceholder(pane, {
    kicker: 'RUVU // WIN32 AUTONOMOUS OPERATOR',
    title: 'Computer Use &',
    accent: 'Autonomy.',
    lede: 'The local agent inspects live desktop screenshots, calls shell, file and GUI tools, and pauses for your approval before it changes anything.',
    art: '/artwork/stock_cyberpunk_girl_wide.webp',
  });
  return {};
}
