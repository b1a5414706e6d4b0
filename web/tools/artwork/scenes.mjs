// The scenes behind the artworks, as SVG in grey levels: 0 becomes ink,
// 0.5 molten orange, 1 bone once dithered (generate.mjs). Random details use
// a seeded generator, so a run always draws the same pictures.

const W = 640;
const H = 400;

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A grey level as an SVG colour. */
const g = (v) => {
  const c = Math.round(Math.min(1, Math.max(0, v)) * 255);
  return `rgb(${c},${c},${c})`;
};

const svg = (body, defs = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">` +
  `<defs>${defs}</defs>${body}</svg>`;

function stars(seed, n, { x0 = 0, y0 = 0, x1 = W, y1 = H, max = 1.6 } = {}) {
  const r = rng(seed);
  let out = '';
  for (let i = 0; i < n; i++) {
    const x = x0 + r() * (x1 - x0);
    const y = y0 + r() * (y1 - y0);
    const s = 0.5 + r() * max;
    out += `<circle cx="${x.toFixed(1)}" cy="${y.toFixed(1)}" r="${s.toFixed(2)}" fill="${g(0.55 + r() * 0.45)}"/>`;
  }
  return out;
}

/** Craters and dark seas for a moon disc, clipped to it by the caller. */
function moonSurface(seed, cx, cy, rad, n) {
  const r = rng(seed);
  let seas = '';
  for (let i = 0; i < 7; i++) {
    const a = r() * Math.PI * 2;
    const d = r() * rad * 0.65;
    seas += `<ellipse cx="${cx + Math.cos(a) * d}" cy="${cy + Math.sin(a) * d}" rx="${rad * (0.16 + r() * 0.22)}" ry="${rad * (0.12 + r() * 0.16)}" fill="${g(0.18)}" opacity="0.55"/>`;
  }
  let craters = '';
  for (let i = 0; i < n; i++) {
    const a = r() * Math.PI * 2;
    const d = Math.sqrt(r()) * rad * 0.95;
    const x = cx + Math.cos(a) * d;
    const y = cy + Math.sin(a) * d;
    const cr = rad * (0.012 + Math.pow(r(), 4) * 0.1);
    craters +=
      `<circle cx="${x}" cy="${y}" r="${cr}" fill="${g(0.42)}" opacity="0.55"/>` +
      `<path d="M ${x - cr} ${y} A ${cr} ${cr} 0 0 0 ${x + cr} ${y}" fill="none" stroke="${g(1)}" stroke-width="${Math.max(1, cr * 0.25)}" opacity="0.8"/>`;
  }
  return `<g filter="url(#soft)">${seas}</g>${craters}`;
}

const SOFT = `<filter id="soft"><feGaussianBlur stdDeviation="6"/></filter>
<filter id="blur2"><feGaussianBlur stdDeviation="2"/></filter>
<filter id="blur10" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="10"/></filter>
<filter id="blur24" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="24"/></filter>`;

/** Lit storm clouds from fractal noise; alpha follows the noise density. */
function cloudFilter(id, seed, freq, light = 225, density = 2.2, bias = -0.9) {
  return `<filter id="${id}" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">
  <feTurbulence type="fractalNoise" baseFrequency="${freq}" numOctaves="5" seed="${seed}" result="n"/>
  <feDiffuseLighting in="n" surfaceScale="9" lighting-color="white" diffuseConstant="1.15" result="lit"><feDistantLight azimuth="${light}" elevation="38"/></feDiffuseLighting>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  ${density} 0 0 0 ${bias}" result="a"/>
  <feComposite in="lit" in2="a" operator="in"/>
</filter>`;
}

/** A mountain ridge by midpoint displacement: rough, never a regular zigzag. */
function peaks(seed, baseY, amp, _step, fill) {
  const r = rng(seed);
  let pts = [[0, baseY - r() * amp], [W, baseY - r() * amp]];
  let spread = amp * 1.6;
  for (let level = 0; level < 6; level++) {
    const next = [pts[0]];
    for (let i = 1; i < pts.length; i++) {
      const [x0, y0] = pts[i - 1];
      const [x1, y1] = pts[i];
      const y = (y0 + y1) / 2 + (r() - 0.55) * spread;
      next.push([(x0 + x1) / 2, Math.min(baseY + amp * 0.3, y)], pts[i]);
    }
    pts = next;
    spread *= 0.55;
  }
  const d = `M 0 ${H} ` + pts.map(([x, y]) => `L ${x.toFixed(1)} ${y.toFixed(1)}`).join(' ') + ` L ${W} ${H} Z`;
  return `<path d="${d}" fill="${fill}"/>`;
}

// 1. Giant moon setting behind basalt peaks in glowing mist.
const sunsetMoon = svg(`
  <rect width="${W}" height="${H}" fill="url(#sky)"/>
  ${stars(11, 60, { y1: 150, max: 1 })}
  <circle cx="370" cy="250" r="190" fill="url(#halo)"/>
  <g clip-path="url(#moonClip)">
    <circle cx="370" cy="250" r="150" fill="url(#moonFill)"/>
    ${moonSurface(5, 370, 250, 150, 70)}
  </g>
  <g filter="url(#blur10)">
    <ellipse cx="200" cy="300" rx="300" ry="26" fill="${g(0.5)}" opacity="0.7"/>
    <ellipse cx="470" cy="322" rx="280" ry="20" fill="${g(0.55)}" opacity="0.6"/>
  </g>
  ${peaks(3, 300, 70, 32, g(0.13))}
  <g filter="url(#blur10)"><ellipse cx="320" cy="338" rx="360" ry="18" fill="${g(0.42)}" opacity="0.8"/></g>
  ${peaks(9, 356, 60, 22, g(0.03))}
`, `${SOFT}
  <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="${g(0.02)}"/><stop offset="0.55" stop-color="${g(0.22)}"/><stop offset="0.8" stop-color="${g(0.46)}"/>
  </linearGradient>
  <radialGradient id="halo"><stop offset="0.75" stop-color="${g(0.55)}" stop-opacity="0.6"/><stop offset="1" stop-color="${g(0.3)}" stop-opacity="0"/></radialGradient>
  <radialGradient id="moonFill" cx="0.38" cy="0.35" r="0.75">
    <stop offset="0" stop-color="${g(1)}"/><stop offset="0.55" stop-color="${g(0.78)}"/><stop offset="1" stop-color="${g(0.45)}"/>
  </radialGradient>
  <clipPath id="moonClip"><circle cx="370" cy="250" r="150"/></clipPath>`);

// 2. Monumental cratered full moon with coronal rays.
function rays(seed, cx, cy, n, r0, r1, width, v) {
  const r = rng(seed);
  let out = '';
  for (let i = 0; i < n; i++) {
    const a = (i / n) * Math.PI * 2 + r() * 0.05;
    const len = r1 * (0.55 + r() * 0.45);
    const w = width * (0.5 + r());
    const p = (ang, rad) => `${(cx + Math.cos(ang) * rad).toFixed(1)} ${(cy + Math.sin(ang) * rad).toFixed(1)}`;
    out += `<path d="M ${p(a - w, r0)} L ${p(a, len)} L ${p(a + w, r0)} Z" fill="${g(v)}" opacity="${(0.35 + r() * 0.5).toFixed(2)}"/>`;
  }
  return out;
}
const moonMolten = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.01)}"/>
  ${stars(21, 160, { max: 1.2 })}
  <circle cx="320" cy="200" r="235" fill="url(#corona)"/>
  <g filter="url(#blur2)">${rays(4, 320, 200, 90, 130, 320, 0.018, 0.6)}</g>
  <g clip-path="url(#mclip)">
    <circle cx="320" cy="200" r="150" fill="url(#mfill)"/>
    ${moonSurface(8, 320, 200, 150, 110)}
  </g>
`, `${SOFT}
  <radialGradient id="corona"><stop offset="0.6" stop-color="${g(0.62)}"/><stop offset="0.7" stop-color="${g(0.35)}"/><stop offset="1" stop-color="${g(0)}" stop-opacity="0"/></radialGradient>
  <radialGradient id="mfill" cx="0.34" cy="0.3" r="0.8">
    <stop offset="0" stop-color="${g(1)}"/><stop offset="0.5" stop-color="${g(0.8)}"/><stop offset="0.85" stop-color="${g(0.52)}"/><stop offset="1" stop-color="${g(0.38)}"/>
  </radialGradient>
  <clipPath id="mclip"><circle cx="320" cy="200" r="150"/></clipPath>`);

// 3. Total eclipse with a diamond-ring corona over a volcanic horizon.
const eclipse = svg(`
  <rect width="${W}" height="${H}" fill="url(#esky)"/>
  ${stars(31, 120, { y1: 260, max: 1 })}
  <circle cx="320" cy="150" r="170" fill="url(#eglow)"/>
  <g filter="url(#blur2)">${rays(12, 320, 150, 70, 78, 200, 0.03, 0.75)}</g>
  <circle cx="320" cy="150" r="82" fill="none" stroke="${g(1)}" stroke-width="8" filter="url(#blur10)"/>
  <circle cx="320" cy="150" r="76" fill="none" stroke="${g(1)}" stroke-width="3"/>
  <circle cx="320" cy="150" r="74" fill="${g(0)}"/>
  <g transform="translate(372 97)">
    <circle r="16" fill="${g(1)}" filter="url(#blur10)"/>
    <circle r="7" fill="${g(1)}"/>
    <path d="M -70 0 L 0 -2.5 L 70 0 L 0 2.5 Z M 0 -60 L 2.5 0 L 0 60 L -2.5 0 Z" fill="${g(1)}"/>
    <path d="M -30 -30 L 30 30 M 30 -30 L -30 30" stroke="${g(0.8)}" stroke-width="1.5"/>
  </g>
  <g filter="url(#blur10)"><rect x="0" y="292" width="${W}" height="30" fill="${g(0.5)}" opacity="0.7"/></g>
  ${peaks(17, 330, 40, 26, g(0.05))}
  <g filter="url(#blur10)"><path d="M 470 262 C 440 220 500 200 470 150 C 540 190 520 230 530 262 Z" fill="${g(0.3)}"/></g>
  <path d="M 300 ${H} C 380 330 440 290 468 262 L 532 262 C 560 290 600 330 ${W} 350 L ${W} ${H} Z" fill="${g(0.06)}"/>
  <ellipse cx="500" cy="262" rx="32" ry="6" fill="${g(0.95)}" filter="url(#blur2)"/>
  <path d="M 0 372 C 120 360 200 385 320 370 S 520 360 640 374 L 640 400 L 0 400 Z" fill="${g(0.0)}"/>
`, `${SOFT}
  <linearGradient id="esky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${g(0.02)}"/><stop offset="0.7" stop-color="${g(0.14)}"/><stop offset="0.78" stop-color="${g(0.4)}"/></linearGradient>
  <radialGradient id="eglow"><stop offset="0.4" stop-color="${g(0.7)}"/><stop offset="0.6" stop-color="${g(0.3)}"/><stop offset="1" stop-color="${g(0)}" stop-opacity="0"/></radialGradient>`);

// 4. RUVU: editorial portrait, high-collar coat, amber rim light.
const girl = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.03)}"/>
  <circle cx="336" cy="170" r="210" fill="url(#ghalo)"/>
  <g opacity="0.5">${[40, 70, 560, 596].map((x, i) => `<rect x="${x}" y="0" width="${6 + i * 2}" height="${H}" fill="${g(0.28)}"/>`).join('')}</g>
  <path d="M 252 262 C 236 150 262 58 320 56 C 382 58 406 150 390 262 Z" fill="${g(0.07)}"/>
  <path d="M 372 92 C 392 130 396 200 388 256" stroke="${g(0.75)}" stroke-width="3" fill="none" filter="url(#blur2)"/>
  <path d="M 298 222 L 342 222 L 344 292 L 296 292 Z" fill="url(#gneck)"/>
  <path d="M 272 150 C 270 96 370 96 368 150 C 368 196 348 236 320 240 C 292 236 272 196 272 150 Z" fill="url(#gface)"/>
  <path d="M 366 140 C 370 190 352 228 324 240" stroke="${g(1)}" stroke-width="3" fill="none" filter="url(#blur2)"/>
  <path d="M 266 168 C 256 92 294 64 320 64 C 348 64 386 92 376 168 L 366 168 L 362 132 L 280 132 L 276 168 Z" fill="${g(0.06)}"/>
  <path d="M 300 70 C 330 66 360 80 370 108" stroke="${g(0.42)}" stroke-width="2" fill="none"/>
  <path d="M 286 146 Q 300 141 312 146" stroke="${g(0.08)}" stroke-width="2.5" fill="none"/>
  <path d="M 330 146 Q 342 141 355 146" stroke="${g(0.08)}" stroke-width="2.5" fill="none"/>
  <path d="M 288 162 Q 300 154 313 162 Q 300 167 288 162 Z" fill="${g(0.03)}"/>
  <path d="M 329 162 Q 342 154 355 162 Q 342 167 329 162 Z" fill="${g(0.03)}"/>
  <circle cx="303" cy="161" r="1.6" fill="${g(1)}"/><circle cx="345" cy="161" r="1.6" fill="${g(1)}"/>
  <path d="M 322 168 L 327 194 L 319 197" stroke="${g(0.2)}" stroke-width="2" fill="none"/>
  <path d="M 306 212 Q 320 206 336 212 Q 320 216 306 212 Z" fill="${g(0.16)}"/>
  <path d="M 307 213 Q 321 224 335 213 Q 321 218 307 213 Z" fill="${g(0.3)}"/>
  <circle cx="371" cy="202" r="4" fill="${g(1)}"/><circle cx="371" cy="212" r="2.5" fill="${g(0.85)}"/>
  <path d="M 110 ${H} C 140 322 210 300 258 290 L 320 336 L 382 290 C 430 300 500 322 530 ${H} Z" fill="${g(0.07)}"/>
  <path d="M 382 290 C 430 300 500 322 530 ${H}" stroke="${g(0.7)}" stroke-width="3" fill="none"/>
  <path d="M 236 340 L 258 212 L 300 256 L 302 352 Z" fill="${g(0.12)}"/>
  <path d="M 404 340 L 382 210 L 340 256 L 338 352 Z" fill="${g(0.16)}"/>
  <path d="M 382 210 L 404 340" stroke="${g(0.95)}" stroke-width="3"/>
  <path d="M 258 212 L 236 340" stroke="${g(0.35)}" stroke-width="2"/>
  <path d="M 320 300 L 320 ${H}" stroke="${g(0.3)}" stroke-width="2"/>
`, `${SOFT}
  <radialGradient id="ghalo"><stop offset="0" stop-color="${g(0.62)}"/><stop offset="0.55" stop-color="${g(0.32)}"/><stop offset="1" stop-color="${g(0.03)}"/></radialGradient>
  <linearGradient id="gface" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.3)}"/><stop offset="0.5" stop-color="${g(0.5)}"/><stop offset="1" stop-color="${g(0.86)}"/></linearGradient>
  <linearGradient id="gneck" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.14)}"/><stop offset="1" stop-color="${g(0.52)}"/></linearGradient>`);

// 5. RUVU on a sky balcony over city spires at twilight.
function city(seed, baseY, n, shade, windowV) {
  const r = rng(seed);
  let out = '';
  for (let i = 0; i < n; i++) {
    const w = 12 + r() * 30;
    const x = r() * (W + 40) - 20;
    const h = 50 + Math.pow(r(), 1.6) * 200;
    const top = baseY - h;
    out += `<rect x="${x.toFixed(1)}" y="${top.toFixed(1)}" width="${w.toFixed(1)}" height="${h.toFixed(1)}" fill="${g(shade + r() * 0.05)}"/>`;
    out += `<path d="M ${x + w * 0.2} ${top} L ${x + w / 2} ${top - 20 - r() * 50} L ${x + w * 0.8} ${top} Z" fill="${g(shade)}"/>`;
    for (let k = 0; k < h / 9; k++) {
      if (r() < 0.28) {
        out += `<rect x="${(x + 3 + r() * (w - 6)).toFixed(1)}" y="${(top + 6 + k * 9).toFixed(1)}" width="2" height="3" fill="${g(windowV + r() * 0.3)}"/>`;
      }
    }
  }
  return out;
}
const girlWide = svg(`
  <rect width="${W}" height="${H}" fill="url(#wsky)"/>
  <g filter="url(#blur10)">
    <ellipse cx="180" cy="250" rx="260" ry="24" fill="${g(0.62)}" opacity="0.6"/>
    <ellipse cx="520" cy="228" rx="220" ry="18" fill="${g(0.7)}" opacity="0.5"/>
    <ellipse cx="330" cy="282" rx="380" ry="20" fill="${g(0.55)}" opacity="0.7"/>
  </g>
  ${city(41, 330, 26, 0.3, 0.55)}
  <g filter="url(#blur10)"><rect x="0" y="296" width="${W}" height="30" fill="${g(0.45)}" opacity="0.6"/></g>
  ${city(42, 340, 22, 0.1, 0.6)}
  <rect x="0" y="338" width="${W}" height="62" fill="${g(0.03)}"/>
  <rect x="0" y="312" width="${W}" height="5" fill="${g(0.5)}"/>
  ${Array.from({ length: 41 }, (_, i) => `<rect x="${i * 16}" y="317" width="3" height="24" fill="${g(0.08)}"/>`).join('')}
  <g>
    <path d="M 418 196 L 446 196 L 462 250 L 484 384 L 452 378 L 436 300 L 428 300 L 414 378 L 382 384 L 400 250 Z" fill="${g(0.02)}"/>
    <path d="M 418 196 L 400 250 L 382 384" stroke="${g(0.62)}" stroke-width="2.5" fill="none"/>
    <path d="M 446 196 L 462 250 L 484 384" stroke="${g(0.35)}" stroke-width="1.5" fill="none"/>
    <rect x="406" y="258" width="52" height="5" fill="${g(0.25)}"/>
    <rect x="420" y="378" width="9" height="16" fill="${g(0.02)}"/><rect x="438" y="378" width="9" height="16" fill="${g(0.02)}"/>
    <rect x="426" y="180" width="12" height="18" fill="${g(0.04)}"/>
    <circle cx="432" cy="166" r="16" fill="${g(0.03)}"/>
    <path d="M 418 160 C 420 140 446 140 448 162 C 456 180 470 196 482 204 C 462 206 446 190 444 176 Z" fill="${g(0.04)}"/>
    <path d="M 417 168 C 416 156 424 148 432 148" stroke="${g(0.7)}" stroke-width="2" fill="none"/>
  </g>
`, `${SOFT}
  <linearGradient id="wsky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${g(0.06)}"/><stop offset="0.45" stop-color="${g(0.28)}"/><stop offset="0.72" stop-color="${g(0.62)}"/></linearGradient>`);

// 6. VIDEZ: anime boy in a technical trench coat with a glowing visor.
const boy = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.04)}"/>
  <g stroke="${g(0.22)}" stroke-width="1" fill="none">${Array.from({ length: 14 }, (_, i) => `<path d="M ${i * 52 - 60} 0 L ${i * 52 + 140} ${H}"/>`).join('')}</g>
  <circle cx="320" cy="175" r="160" fill="url(#bhalo)"/>
  <path d="M 298 220 L 342 220 L 346 300 L 294 300 Z" fill="url(#bneck)"/>
  <path d="M 278 140 C 278 98 362 98 362 140 L 360 184 C 352 214 336 234 320 238 C 304 234 288 214 280 184 Z" fill="url(#bface)"/>
  <path d="M 282 150 C 284 196 300 226 320 236" stroke="${g(1)}" stroke-width="2.5" fill="none" filter="url(#blur2)"/>
  <path d="M 266 196 L 256 132 L 226 120 L 250 100 L 230 70 L 270 78 L 266 42 L 300 66 L 318 26 L 338 62 L 366 34 L 368 74 L 404 64 L 386 100 L 412 116 L 384 132 L 376 196 L 370 158 L 358 146 L 348 158 L 336 146 L 324 158 L 310 146 L 298 158 L 286 146 L 276 158 Z" fill="${g(0.06)}" stroke="${g(0.62)}" stroke-width="2.5" stroke-linejoin="miter"/>
  <path d="M 268 80 L 300 120 M 318 32 L 322 100 M 366 40 L 350 104 M 232 72 L 268 110" stroke="${g(0.42)}" stroke-width="2.5"/>
  <rect x="262" y="152" width="116" height="20" rx="3" fill="${g(0.02)}"/>
  <rect x="268" y="157" width="104" height="10" rx="2" fill="${g(1)}" filter="url(#blur2)"/>
  <rect x="272" y="159" width="96" height="6" fill="${g(1)}"/>
  <path d="M 378 162 L 420 162 L 430 150 L 470 150" stroke="${g(0.7)}" stroke-width="1.5" fill="none"/>
  <circle cx="472" cy="150" r="3" fill="${g(0.9)}"/>
  <path d="M 308 212 L 330 210" stroke="${g(0.15)}" stroke-width="2"/>
  <path d="M 100 ${H} C 130 320 200 296 250 288 L 320 320 L 390 288 C 440 296 510 320 540 ${H} Z" fill="${g(0.08)}"/>
  <path d="M 232 330 L 252 222 L 296 262 L 300 350 Z" fill="${g(0.16)}"/>
  <path d="M 408 330 L 388 222 L 344 262 L 340 350 Z" fill="${g(0.12)}"/>
  <path d="M 252 222 L 232 330" stroke="${g(0.8)}" stroke-width="2.5"/>
  <rect x="180" y="330" width="90" height="12" transform="rotate(-18 225 336)" fill="${g(0.25)}"/>
  <rect x="370" y="330" width="90" height="12" transform="rotate(18 415 336)" fill="${g(0.22)}"/>
  <rect x="214" y="336" width="14" height="14" fill="${g(0.75)}"/><rect x="412" y="336" width="14" height="14" fill="${g(0.6)}"/>
  <path d="M 320 322 L 320 ${H}" stroke="${g(0.65)}" stroke-width="3"/>
  <g fill="${g(0.5)}">${[340, 356, 372].map((y) => `<rect x="300" y="${y}" width="12" height="4"/><rect x="328" y="${y}" width="12" height="4"/>`).join('')}</g>
`, `${SOFT}
  <radialGradient id="bhalo"><stop offset="0" stop-color="${g(0.5)}"/><stop offset="0.6" stop-color="${g(0.22)}"/><stop offset="1" stop-color="${g(0.04)}" stop-opacity="0"/></radialGradient>
  <linearGradient id="bface" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.84)}"/><stop offset="0.5" stop-color="${g(0.55)}"/><stop offset="1" stop-color="${g(0.3)}"/></linearGradient>
  <linearGradient id="bneck" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.5)}"/><stop offset="1" stop-color="${g(0.15)}"/></linearGradient>`);

// 7. Marble deities with an armillary sphere and a scroll.
function column(x, y0, y1, w, light = 0.8) {
  let flutes = '';
  for (let k = 1; k < 6; k++) flutes += `<path d="M ${x + (w * k) / 6} ${y0 + 8} L ${x + (w * k) / 6} ${y1 - 8}" stroke="${g(0.25)}" stroke-width="1.2"/>`;
  return `<rect x="${x}" y="${y0}" width="${w}" height="${y1 - y0}" fill="url(#col${light > 0.6 ? 'L' : 'D'})"/>${flutes}` +
    `<rect x="${x - 8}" y="${y0 - 12}" width="${w + 16}" height="12" fill="${g(light)}"/>` +
    `<rect x="${x - 8}" y="${y1}" width="${w + 16}" height="10" fill="${g(light * 0.8)}"/>`;
}
const gods = svg(`
  <rect width="${W}" height="${H}" fill="url(#tsky)"/>
  <g filter="url(#blur24)"><path d="M 420 0 L 560 0 L 380 ${H} L 200 ${H} Z" fill="${g(0.3)}" opacity="0.6"/></g>
  ${column(30, 40, 380, 46, 0.5)}${column(564, 40, 380, 46, 0.5)}
  <rect x="130" y="330" width="160" height="70" fill="${g(0.42)}"/><rect x="120" y="322" width="180" height="12" fill="${g(0.62)}"/>
  <rect x="350" y="330" width="160" height="70" fill="${g(0.38)}"/><rect x="340" y="322" width="180" height="12" fill="${g(0.58)}"/>
  <path d="M 168 322 C 160 250 168 190 180 160 L 244 160 C 256 190 262 250 254 322 Z" fill="url(#marble)"/>
  <path d="M 186 180 C 196 230 190 280 196 320 M 214 170 C 222 230 218 280 224 320 M 236 176 C 240 220 244 270 240 320" stroke="${g(0.4)}" stroke-width="2" fill="none"/>
  <path d="M 180 160 C 150 170 140 200 150 230" stroke="url(#marble)" stroke-width="22" fill="none" stroke-linecap="round"/>
  <circle cx="211" cy="112" r="27" fill="url(#marble)"/>
  <path d="M 186 118 C 188 160 200 172 211 176 C 222 172 234 160 236 118 C 228 134 194 134 186 118 Z" fill="${g(0.6)}"/>
  ${Array.from({ length: 12 }, (_, i) => `<circle cx="${192 + (i % 6) * 7.5}" cy="${142 + Math.floor(i / 6) * 12}" r="4" fill="none" stroke="${g(0.35)}" stroke-width="1.5"/>`).join('')}
  ${Array.from({ length: 9 }, (_, i) => { const a = Math.PI * (1.05 + i * 0.11); return `<ellipse cx="${211 + Math.cos(a) * 28}" cy="${110 + Math.sin(a) * 26}" rx="7" ry="3.5" transform="rotate(${(a * 180) / Math.PI + 90} ${211 + Math.cos(a) * 28} ${110 + Math.sin(a) * 26})" fill="${g(0.95)}"/>`; }).join('')}
  <g transform="translate(238 206) rotate(-8)">
    <rect x="0" y="0" width="82" height="40" fill="${g(0.92)}"/>
    <circle cx="0" cy="20" r="20" fill="${g(0.7)}"/><circle cx="82" cy="20" r="20" fill="${g(0.78)}"/>
    ${[10, 18, 26].map((y) => `<path d="M 20 ${y} L 66 ${y}" stroke="${g(0.45)}" stroke-width="2"/>`).join('')}
  </g>
  <path d="M 390 322 C 384 250 392 196 404 166 L 460 166 C 472 196 478 250 470 322 Z" fill="url(#marble)"/>
  <path d="M 406 190 C 416 240 408 290 414 320 M 432 176 C 438 236 436 286 440 320 M 454 186 C 458 230 462 280 456 320" stroke="${g(0.4)}" stroke-width="2" fill="none"/>
  <circle cx="432" cy="122" r="26" fill="url(#marble)"/>
  <circle cx="446" cy="96" r="14" fill="${g(0.7)}"/>
  <path d="M 408 118 C 404 96 420 88 432 90 C 446 90 458 100 456 120" stroke="${g(0.55)}" stroke-width="6" fill="none"/>
  <path d="M 458 170 C 480 150 488 120 486 92" stroke="url(#marble)" stroke-width="20" fill="none" stroke-linecap="round"/>
  <g transform="translate(490 62)" fill="none">
    <circle r="44" stroke="${g(1)}" stroke-width="3.5"/>
    <ellipse rx="44" ry="13" stroke="${g(0.95)}" stroke-width="3"/>
    <ellipse rx="44" ry="13" transform="rotate(62)" stroke="${g(0.85)}" stroke-width="2.5"/>
    <ellipse rx="44" ry="13" transform="rotate(-62)" stroke="${g(0.85)}" stroke-width="2.5"/>
    <ellipse rx="13" ry="44" stroke="${g(0.7)}" stroke-width="2"/>
    <circle r="8" fill="${g(1)}"/>
    <path d="M 0 44 L 0 56" stroke="${g(0.8)}" stroke-width="4"/>
  </g>
`, `${SOFT}
  <linearGradient id="tsky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${g(0.1)}"/><stop offset="1" stop-color="${g(0.03)}"/></linearGradient>
  <linearGradient id="marble" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${g(1)}"/><stop offset="0.55" stop-color="${g(0.72)}"/><stop offset="1" stop-color="${g(0.42)}"/></linearGradient>
  <linearGradient id="colL" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.35)}"/><stop offset="0.35" stop-color="${g(0.85)}"/><stop offset="1" stop-color="${g(0.3)}"/></linearGradient>
  <linearGradient id="colD" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.12)}"/><stop offset="0.35" stop-color="${g(0.42)}"/><stop offset="1" stop-color="${g(0.1)}"/></linearGradient>`);

// 8. Laureled marble commander before temple columns.
const commander = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.12)}"/>
  <path d="M 60 122 L 320 38 L 580 122 Z" fill="${g(0.62)}"/>
  <path d="M 100 114 L 320 52 L 540 114 Z" fill="${g(0.35)}"/>
  <rect x="60" y="122" width="520" height="26" fill="${g(0.75)}"/>
  ${column(88, 160, 352, 42)}${column(170, 160, 352, 42)}${column(428, 160, 352, 42)}${column(510, 160, 352, 42)}
  <rect x="40" y="362" width="560" height="14" fill="${g(0.55)}"/><rect x="20" y="376" width="600" height="24" fill="${g(0.4)}"/>
  <path d="M 196 ${H} C 204 330 240 304 282 296 L 358 296 C 400 304 436 330 444 ${H} Z" fill="url(#cuirass)"/>
  <path d="M 236 316 C 270 340 370 340 404 316 M 246 350 C 280 372 360 372 394 350" stroke="${g(0.35)}" stroke-width="3" fill="none"/>
  <path d="M 196 ${H} C 200 340 230 300 282 296 C 270 320 250 360 256 ${H} Z" fill="${g(0.3)}"/>
  <path d="M 300 236 L 340 236 L 346 300 L 294 300 Z" fill="url(#cneck)"/>
  <ellipse cx="320" cy="190" rx="50" ry="62" fill="url(#chead)"/>
  <path d="M 282 172 Q 300 164 314 172 M 326 172 Q 342 164 358 172" stroke="${g(0.25)}" stroke-width="4" fill="none"/>
  <ellipse cx="298" cy="184" rx="10" ry="5" fill="${g(0.3)}"/><ellipse cx="342" cy="184" rx="10" ry="5" fill="${g(0.25)}"/>
  <path d="M 320 176 L 330 214 L 316 218" stroke="${g(0.3)}" stroke-width="3" fill="none"/>
  <path d="M 302 228 Q 320 234 338 228" stroke="${g(0.3)}" stroke-width="3" fill="none"/>
  ${Array.from({ length: 16 }, (_, i) => `<circle cx="${282 + (i % 8) * 11}" cy="${140 + Math.floor(i / 8) * 10}" r="6" fill="none" stroke="${g(0.45)}" stroke-width="2"/>`).join('')}
  ${Array.from({ length: 14 }, (_, i) => { const a = Math.PI * (1.02 + i * 0.07); const x = 320 + Math.cos(a) * 54; const y = 176 + Math.sin(a) * 52; return `<ellipse cx="${x}" cy="${y}" rx="10" ry="4.5" transform="rotate(${(a * 180) / Math.PI + 65} ${x} ${y})" fill="${g(i % 2 ? 0.98 : 0.7)}"/>`; }).join('')}
`, `${SOFT}
  <linearGradient id="chead" x1="0" y1="0" x2="1" y2="0.4"><stop offset="0" stop-color="${g(1)}"/><stop offset="0.6" stop-color="${g(0.72)}"/><stop offset="1" stop-color="${g(0.35)}"/></linearGradient>
  <linearGradient id="cneck" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.8)}"/><stop offset="1" stop-color="${g(0.35)}"/></linearGradient>
  <linearGradient id="cuirass" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.5)}"/><stop offset="0.4" stop-color="${g(0.88)}"/><stop offset="1" stop-color="${g(0.42)}"/></linearGradient>
  <linearGradient id="colL" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.35)}"/><stop offset="0.35" stop-color="${g(0.85)}"/><stop offset="1" stop-color="${g(0.3)}"/></linearGradient>
  <linearGradient id="colD" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="${g(0.12)}"/><stop offset="0.35" stop-color="${g(0.42)}"/><stop offset="1" stop-color="${g(0.1)}"/></linearGradient>`);

// 9. Renaissance hands reaching through parting storm clouds.
/** A hand pointing along +x from the wrist at the origin, index finger extended. */
const hand = (sleeve) => `
  <rect x="-360" y="-27" width="362" height="54" rx="26" fill="url(#skin)"/>
  ${sleeve ? `<path d="M -360 -44 C -300 -52 -220 -50 -150 -36 L -140 38 C -220 50 -300 50 -360 44 Z" fill="${g(0.55)}"/>
    <path d="M -300 -40 C -280 0 -290 30 -300 44 M -230 -42 C -210 0 -220 30 -232 46" stroke="${g(0.3)}" stroke-width="3" fill="none"/>` : ''}
  <path d="M -4 -28 C 30 -36 60 -32 72 -18 L 74 20 C 52 34 20 34 -4 27 Z" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>
  <rect x="62" y="-23" width="78" height="15" rx="7.5" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>
  <rect x="62" y="-8" width="40" height="13" rx="6.5" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>
  <rect x="62" y="4" width="34" height="12" rx="6" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>
  <rect x="60" y="15" width="28" height="11" rx="5.5" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>
  <rect x="18" y="-44" width="50" height="14" rx="7" transform="rotate(-8 18 -38)" fill="url(#skin)" stroke="${g(0.3)}" stroke-width="1.5"/>`;
const fresco = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.02)}"/>
  ${stars(61, 90, { x0: 160, x1: 480, y0: 60, y1: 340, max: 1.4 })}
  <ellipse cx="320" cy="205" rx="190" ry="130" fill="url(#rift)"/>
  <rect width="${W}" height="${H}" filter="url(#storm)" mask="url(#part)"/>
  <g transform="translate(178 266) rotate(-23)">${hand(false)}</g>
  <g transform="translate(463 148) rotate(158) scale(1 -1)">${hand(true)}</g>
`, `${SOFT}${cloudFilter('storm', 9, '0.0065 0.011', 235, 2.4, -0.75)}
  <radialGradient id="rift"><stop offset="0" stop-color="${g(0.2)}"/><stop offset="1" stop-color="${g(0.02)}" stop-opacity="0"/></radialGradient>
  <radialGradient id="partG" cx="0.5" cy="0.5" r="0.6"><stop offset="0.28" stop-color="#000"/><stop offset="0.7" stop-color="#fff"/></radialGradient>
  <mask id="part"><rect width="${W}" height="${H}" fill="url(#partG)"/></mask>
  <linearGradient id="skin" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${g(0.96)}"/><stop offset="0.5" stop-color="${g(0.72)}"/><stop offset="1" stop-color="${g(0.4)}"/></linearGradient>`);

// 10. Chiaroscuro eye within Vitruvian orbital circles.
const eye = svg(`
  <rect width="${W}" height="${H}" fill="${g(0.08)}"/>
  <rect width="${W}" height="${H}" filter="url(#eclouds)"/>
  <ellipse cx="320" cy="200" rx="240" ry="150" fill="url(#eshade)"/>
  <g fill="none" stroke="${g(0.8)}">
    <circle cx="320" cy="200" r="182" stroke-width="2.5"/>
    <rect x="158" y="56" width="324" height="324" stroke-width="2" stroke="${g(0.6)}"/>
    <ellipse cx="320" cy="200" rx="290" ry="70" transform="rotate(-14 320 200)" stroke-width="1.5"/>
    <ellipse cx="320" cy="200" rx="250" ry="110" transform="rotate(24 320 200)" stroke-width="1.5" stroke="${g(0.65)}"/>
  </g>
  <circle cx="40" cy="272" r="6" fill="${g(1)}"/><circle cx="548" cy="118" r="5" fill="${g(0.95)}"/><circle cx="118" cy="76" r="4" fill="${g(0.9)}"/>
  <path d="M 186 136 C 250 84 390 80 460 128" stroke="${g(0.14)}" stroke-width="14" fill="none" stroke-linecap="round"/>
  <path d="M 178 204 C 236 134 404 134 462 204 C 404 262 236 262 178 204 Z" fill="url(#sclera)"/>
  <circle cx="320" cy="200" r="52" fill="url(#iris)"/>
  <g stroke="${g(0.72)}" stroke-width="1.3" opacity="0.7">${Array.from({ length: 48 }, (_, i) => { const a = (i / 48) * Math.PI * 2; return `<path d="M ${320 + Math.cos(a) * 24} ${200 + Math.sin(a) * 24} L ${320 + Math.cos(a) * 48} ${200 + Math.sin(a) * 48}"/>`; }).join('')}</g>
  <circle cx="320" cy="200" r="21" fill="${g(0)}"/>
  <circle cx="304" cy="184" r="7" fill="${g(1)}"/>
  <path d="M 178 204 C 236 134 404 134 462 204" stroke="${g(0.02)}" stroke-width="7" fill="none"/>
  <path d="M 196 178 C 250 118 392 116 446 176" stroke="${g(0.3)}" stroke-width="3" fill="none"/>
  <g stroke="${g(0.02)}" stroke-width="2.5">${Array.from({ length: 13 }, (_, i) => { const t = 0.12 + i * 0.064; const x = 178 + t * 284; const y = 204 - Math.sin(t * Math.PI) * 52; return `<path d="M ${x} ${y} L ${x + (t - 0.5) * 26} ${y - 13}"/>`; }).join('')}</g>
  <path d="M 182 206 C 240 256 400 256 458 206" stroke="${g(0.25)}" stroke-width="2.5" fill="none"/>
`, `${SOFT}${cloudFilter('eclouds', 4, '0.006 0.012', 300, 2.2, -0.85)}
  <radialGradient id="eshade"><stop offset="0.3" stop-color="${g(0.36)}"/><stop offset="1" stop-color="${g(0.05)}" stop-opacity="0"/></radialGradient>
  <radialGradient id="sclera" cx="0.4" cy="0.4" r="0.7"><stop offset="0" stop-color="${g(0.95)}"/><stop offset="0.7" stop-color="${g(0.7)}"/><stop offset="1" stop-color="${g(0.3)}"/></radialGradient>
  <radialGradient id="iris"><stop offset="0.35" stop-color="${g(0.3)}"/><stop offset="0.7" stop-color="${g(0.55)}"/><stop offset="0.95" stop-color="${g(0.22)}"/><stop offset="1" stop-color="${g(0.05)}"/></radialGradient>`);

export const SCENES = [
  { id: 'sunset_moon', style: 'bayer', svg: sunsetMoon },
  { id: 'moon_molten', style: 'bayer', svg: moonMolten },
  { id: 'moon_eclipse', style: 'scanline', svg: eclipse, gain: 1.15 },
  { id: 'cyberpunk_girl', style: 'bayer', svg: girl },
  { id: 'cyberpunk_girl_wide', style: 'atkinson', svg: girlWide },
  { id: 'cyberpunk_boy', style: 'bayer', svg: boy },
  { id: 'god_statues', style: 'bayer', svg: gods },
  { id: 'statue_halftone', style: 'etching', svg: commander },
  { id: 'renaissance_fresco', style: 'atkinson', svg: fresco },
  { id: 'davinci_celestial', style: 'scanline', svg: eye, gain: 1.1 },
];

export const SYMBOL_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" shape-rendering="crispEdges">
  <rect width="32" height="32" rx="3" fill="${g(0)}"/>
  <rect x="0.5" y="0.5" width="31" height="31" rx="2.5" fill="none" stroke="${g(0.5)}" stroke-width="1"/>
  <path d="M 8 6 H 12.5 V 26 H 8 Z" fill="${g(0.5)}"/>
  <path d="M 13 16 L 21.5 6 H 26.5 L 17.8 16 L 26.5 26 H 21.5 Z" fill="${g(0.5)}"/>
  <rect x="22" y="14" width="4" height="4" fill="${g(1)}"/>
</svg>`;
