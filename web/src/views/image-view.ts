import type { ViewHandle } from '../router';
import { fillPlaceholder } from './placeholder';

export function buildImageView(pane: HTMLElement): ViewHandle {
  fillPlaceholder(pane, {
    kicker: 'FLUX.1-SCHNELL · SDXL-TURBO',
    title: '1–4 Step',
    accent: 'Diffusion.',
    lede: 'Text-to-image and image-to-image with stable-diffusion.cpp, offline on CPU or GPU.',
    art: '/artwork/stock_moon_molten.webp',
  });
  return {};
}
