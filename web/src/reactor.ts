// The animated orb: a dithered three-colour sphere in WebGL, or a plain 2-D
// gradient disc where WebGL is unavailable. It glows hotter while the model
// server runs.

import { appState } from './state';

const VERTEX = `
attribute vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
`;

const FRAGMENT = `
precision highp float;
uniform vec2 u_res;
uniform float u_time;
uniform vec2 u_pointer;
uniform float u_energy;
uniform float u_cool;

float bayer4(vec2 p) {
  vec2 q = mod(p, 4.0);
  float x = q.x, y = q.y;
  // 4x4 ordered-dither matrix, row by row.
  float v = 0.0;
  if (y < 1.0) v = x < 1.0 ? 0.0 : x < 2.0 ? 8.0 : x < 3.0 ? 2.0 : 10.0;
  else if (y < 2.0) v = x < 1.0 ? 12.0 : x < 2.0 ? 4.0 : x < 3.0 ? 14.0 : 6.0;
  else if (y < 3.0) v = x < 1.0 ? 3.0 : x < 2.0 ? 11.0 : x < 3.0 ? 1.0 : 9.0;
  else v = x < 1.0 ? 15.0 : x < 2.0 ? 7.0 : x < 3.0 ? 13.0 : 5.0;
  return (v + 0.5) / 16.0;
}

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float noise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x),
             mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}

float fbm(vec2 p) {
  float sum = 0.0, amp = 0.5;
  for (int i = 0; i < 4; i++) { sum += amp * noise(p); p *= 2.04; amp *= 0.5; }
  return sum;
}

// The canvas holds one pixel per 2x2 block of the drawing and is enlarged
// without smoothing, so each block is shaded once instead of four times.
void main() {
  vec2 block = floor(gl_FragCoord.xy);
  vec2 uv = (block + 0.5 - 0.5 * u_res) / min(u_res.x, u_res.y) * 2.0;
  uv -= 0.05 * u_pointer;
  float r = length(uv);
  float radius = 0.58 + 0.014 * sin(u_time * (1.2 + 2.2 * u_energy));
  float value;
  if (r > radius) {
    float angle = atan(uv.y, uv.x);
    float rays = 0.5 + 0.5 * sin(10.0 * angle + 0.45 * u_time) * cos(6.0 * angle - 0.3 * u_time);
    value = exp(-(r - radius) * (3.7 - 1.1 * u_energy)) * (0.48 + 0.25 * rays + 0.2 * u_energy);
  } else {
    vec3 n = vec3(uv / radius, 0.0);
    n.z = sqrt(max(0.0, 1.0 - dot(n.xy, n.xy)));
    // Surface coordinates that turn slowly around the vertical axis.
    float lon = atan(n.x, n.z) + u_time * 0.12;
    float lat = asin(clamp(n.y, -1.0, 1.0));
    vec2 sp = vec2(lon * 2.2, lat * 2.6);
    float tex = fbm(sp * 2.0);
    float craters = smoothstep(0.55, 0.62, fbm(sp * 4.5 + 7.0)) * 0.35;
    float bands = 0.08 * sin(lat * 18.0 + tex * 6.0);
    float diffuse = max(0.0, dot(n, normalize(vec3(-0.62, 0.58, 0.52))));
    float rim = pow(1.0 - n.z, 3.0) * (0.55 + 0.4 * u_energy);
    value = diffuse * (0.55 + 0.6 * tex - craters + bands) + rim + 0.08 * u_energy;
  }
  value += (bayer4(block) - 0.5) * 0.26;
  vec3 ink = vec3(0.043, 0.043, 0.047);
  vec3 molten = vec3(1.0, 0.416, 0.102);
  vec3 bone = vec3(0.929, 0.902, 0.855);
  vec3 color;
  if (u_cool > 0.5) {
    color = value > 0.56 ? vec3(0.957, 0.957, 0.961) : value > 0.28 ? molten * 0.85 : ink;
  } else {
    color = value > 0.70 ? bone : value > 0.26 ? molten : ink;
  }
  gl_FragColor = vec4(color, 1.0);
}
`;

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.warn('Orb shader failed:', gl.getShaderInfoLog(shader));
    return null;
  }
  return shader;
}

interface GLOrb {
  draw(time: number, pointer: [number, number], energy: number, cool: boolean): void;
}

function setupGL(canvas: HTMLCanvasElement): GLOrb | null {
  let gl: WebGLRenderingContext | null = null;
  try {
    gl = canvas.getContext('webgl', { antialias: false, alpha: false }) as WebGLRenderingContext | null;
  } catch {
    gl = null;
  }
  if (!gl) return null;
  const failed = (): null => {
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return null;
  };
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
  const program = gl.createProgram();
  if (!vs || !fs || !program) return failed();
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    console.warn('Orb shader failed to link:', gl.getProgramInfoLog(program));
    return failed();
  }
  gl.useProgram(program);
  const buf = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buf);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const loc = gl.getAttribLocation(program, 'a_pos');
  gl.enableVertexAttribArray(loc);
  gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
  const u = {
    res: gl.getUniformLocation(program, 'u_res'),
    time: gl.getUniformLocation(program, 'u_time'),
    pointer: gl.getUniformLocation(program, 'u_pointer'),
    energy: gl.getUniformLocation(program, 'u_energy'),
    cool: gl.getUniformLocation(program, 'u_cool'),
  };
  const ctx = gl;
  return {
    draw(time, pointer, energy, cool) {
      ctx.viewport(0, 0, canvas.width, canvas.height);
      ctx.uniform2f(u.res, canvas.width, canvas.height);
      ctx.uniform1f(u.time, time);
      ctx.uniform2f(u.pointer, pointer[0], pointer[1]);
      ctx.uniform1f(u.energy, energy);
      ctx.uniform1f(u.cool, cool ? 1 : 0);
      ctx.drawArrays(ctx.TRIANGLE_STRIP, 0, 4);
    },
  };
}

function draw2D(canvas: HTMLCanvasElement, t: number): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  canvas.width = 340;
  canvas.height = 212;
  const w = canvas.width;
  const h = canvas.height;
  ctx.fillStyle = '#0B0B0C';
  ctx.fillRect(0, 0, w, h);
  const grad = ctx.createRadialGradient(0.45 * w, 0.44 * h, 8, w / 2, h / 2, 92);
  grad.addColorStop(0, '#EDE6DA');
  grad.addColorStop(0.55, '#FF6A1A');
  grad.addColorStop(1, '#0B0B0C');
  ctx.fillStyle = grad;
  ctx.beginPath();
  ctx.arc(w / 2, h / 2, 58 + 1.5 * Math.sin(t), 0, Math.PI * 2);
  ctx.fill();
}

/** Moves energy a fixed share of the way to its target each frame, so it never jumps. */
export function stepEnergy(energy: number, running: boolean): number {
  const target = running ? 0.55 : 0.2;
  return energy + (target - energy) * 0.06;
}

/**
 * Starts the orb on the canvas; the label shows the renderer or the frame rate.
 * The GL set-up (shader compilation can take a software renderer a good part
 * of a second) waits until the page has painted once.
 */
export function startReactor(canvas: HTMLCanvasElement, label: HTMLElement | null): void {
  requestAnimationFrame(() => setTimeout(() => runReactor(canvas, label), 0));
}

/**
 * A canvas that can draw in 2-D: a canvas that has handed out a WebGL context
 * never gives a 2-D one, so after a failed shader a fresh one takes its place.
 */
export function canvasFor2D(canvas: HTMLCanvasElement): HTMLCanvasElement {
  if (canvas.getContext('2d')) return canvas;
  const fresh = canvas.cloneNode(false) as HTMLCanvasElement;
  canvas.replaceWith(fresh);
  return fresh;
}

/**
 * Follows a canvas's size without asking for it in the frame: reading a size
 * there would lay out the whole page each frame, ahead of whatever else the
 * frame changes (an answer streaming in). A hidden pane reports 0 × 0.
 */
function watchSize(canvas: HTMLCanvasElement): { width: number; height: number } {
  const size = { width: canvas.clientWidth, height: canvas.clientHeight };
  new ResizeObserver((entries) => {
    const box = entries[entries.length - 1].contentRect;
    size.width = box.width;
    size.height = box.height;
  }).observe(canvas);
  return size;
}

function runReactor(glCanvas: HTMLCanvasElement, label: HTMLElement | null): void {
  let canvas = glCanvas;
  const pointer: [number, number] = [0, 0];
  window.addEventListener('pointermove', (ev) => {
    pointer[0] = (ev.clientX / window.innerWidth) * 2 - 1;
    pointer[1] = -((ev.clientY / window.innerHeight) * 2 - 1);
  }, { passive: true });

  const orb = setupGL(canvas);
  if (!orb) {
    canvas = canvasFor2D(canvas);
    if (label) label.textContent = 'RENDER · 2D';
    const size2D = watchSize(canvas);
    let t = 0;
    const frame2D = () => {
      requestAnimationFrame(frame2D);
      if (size2D.width === 0) return;
      t += 0.03;
      draw2D(canvas, t);
    };
    requestAnimationFrame(frame2D);
    return;
  }

  const size = watchSize(canvas);
  let energy = 0.2;
  let frames = 0;
  let spanStart = performance.now();
  const start = spanStart;
  const frame = (now: number) => {
    requestAnimationFrame(frame);
    // A hidden pane has no size: keep the loop, skip the work.
    if (size.width === 0) return;
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const w = Math.round(Math.max(160, size.width * dpr) / 2);
    const h = Math.round(Math.max(100, size.height * dpr) / 2);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    energy = stepEnergy(energy, appState.engineState.llm.running);
    orb.draw((now - start) / 1000, pointer, energy, document.documentElement.dataset.look === 'void');
    frames++;
    if (now - spanStart >= 500) {
      if (label) label.textContent = `FPS · ${Math.round((frames * 1000) / (now - spanStart))}`;
      frames = 0;
      spanStart = now;
    }
  };
  requestAnimationFrame(frame);
}
