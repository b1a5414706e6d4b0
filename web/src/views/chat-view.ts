import { startReactor } from '../reactor';
import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildChatView(pane: HTMLElement): ViewHandle {
  const extra = fillPlaceholder(pane, {
    kicker: '01 · Local Pro Inference + Vision',
    title: 'DeepSeek-V4',
    accent: 'Pro.',
    lede: 'DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF + mmproj-Q8_0.gguf run locally via native llama-server. Offline. Private. Yours.',
    art: '/artwork/stock_sunset_moon.webp',
  });
  extra.innerHTML = `
    <div class="reactor-frame">
      <canvas id="d-reactor-canvas"></canvas>
      <span class="reactor-tag tl">SYS.RENDER · GLSL</span>
      <span class="reactor-tag tr">DITHER · BAYER/4</span>
      <span class="reactor-tag bl">SIG · 0x0D302977<br><span id="d-reactor-fps">FPS · 60</span></span>
      <span class="reactor-tag br">RTX ENGINE<br>4B PRO VISION</span>
    </div>`;
  pane.querySelector('.placeholder')?.classList.add('with-reactor');
  startReactor(pane.querySelector<HTMLCanvasElement>('#d-reactor-canvas')!, pane.querySelector('#d-reactor-fps'));
  return {};
}
