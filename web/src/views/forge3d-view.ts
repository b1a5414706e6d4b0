// The 3-D forge: one picture in (an upload, a stock sample, a gallery artwork
// or an image studio result), a TripoSR mesh out, inspected in a three.js
// viewport. Before any result the viewport shows a calibration object.
//
// three.js lives in its own module file; the view loads it when it is built,
// so the rest of the page never pays for it.

import { byId, escapeHtml } from '../html';
import type { ViewHandle } from '../router';
import { appState } from '../state';
import { corners, readAsDataURL, runGeneration, urlToDataURL } from './studio-common';
import '../styles/studios.css';

type Three = typeof import('three');
type Shading = 'lit' | 'wire' | 'normal';

const CAMERA_HOME: [number, number, number] = [2.4, 1.8, 2.8];
const SPIN_PER_FRAME = 0.0055;

const SAMPLES: ReadonlyArray<{ caption: string; src: string; label: string }> = [
  { caption: 'Statues', src: '/artwork/stock_god_statues.webp', label: 'Olympian Deities' },
  { caption: 'RUVU', src: '/artwork/stock_cyberpunk_girl.webp', label: 'RUVU Mascot' },
  { caption: 'VIDEZ', src: '/artwork/stock_cyberpunk_boy.webp', label: 'VIDEZ Anime' },
  { caption: 'Moon', src: '/artwork/stock_moon_molten.webp', label: 'Molten Moon' },
];

const TEMPLATE = `
<div class="studio-grid">
  <aside class="studio-controls">
    <div class="view-head">
      <div class="kicker">05 · TripoSR · MIT License</div>
      <h1 class="title">3D <span class="accent-text">Forge.</span></h1>
      <p class="lede">Single-image 3D reconstruction (~1s on GPU, ~30–60s on laptop CPU).</p>
    </div>
    <div class="studio-viewport f3d-input">${corners()}
      <img id="f3d-input-preview" class="f3d-input-preview" alt="Input picture" hidden>
      <div id="f3d-drop-label" class="f3d-drop-label">INPUT IMAGE · PNG / JPG / WEBP</div>
      <label class="btn quiet btn-xs studio-file-btn">Select Image
        <input id="f3d-file-input" type="file" accept="image/*" hidden></label>
    </div>
    <div class="field f3d-samples"><label>1-Click Stock Sculpture / Mascot Samples</label>
      <div class="f3d-sample-row">${SAMPLES.map((s) => `
        <button class="sample-3d-btn" type="button" data-src="${escapeHtml(s.src)}" data-lbl="${escapeHtml(s.label)}">
          <img src="${escapeHtml(s.src)}" alt="" loading="lazy"><span>${escapeHtml(s.caption)}</span>
        </button>`).join('')}
      </div></div>
    <div class="field"><label for="f3d-device">Compute Device</label>
      <select id="f3d-device" class="select">
        <option value="auto" selected>Auto (GPU ~1s)</option>
        <option value="cpu">CPU (~30–60s)</option>
      </select></div>
    <div class="field"><label for="f3d-mc">Mesh Resolution</label>
      <select id="f3d-mc" class="select">
        <option value="256" selected>256 · High Detail</option>
        <option value="128">128 · Fast CPU</option>
      </select></div>
    <label class="studio-check"><input id="f3d-bake" type="checkbox"> Bake UV Texture (--bake-texture)</label>
    <div id="f3d-prog-box" class="studio-prog" hidden>
      <div id="f3d-prog-meter" class="meter-bar"></div>
      <div id="f3d-prog-log" class="studio-prog-log">initializing TripoSR…</div>
    </div>
    <button id="f3d-gen-btn" class="btn primary studio-go" type="button"><span class="studio-go-mark">⚡</span> Reconstruct 3D Mesh</button>
  </aside>
  <section class="studio-stage f3d-stage">
    <div class="studio-stage-head">
      <span class="studio-stage-tools">
        <span class="studio-stage-label">THREE.JS WEBGL VIEWPORT</span>
        <span id="f3d-mesh-stats" class="chip f3d-chip">LOADING VIEWPORT…</span>
      </span>
      <span class="studio-stage-tools">
        <button class="btn quiet btn-xs f3d-shade active" type="button" data-shade="lit">PBR Lit</button>
        <button class="btn quiet btn-xs f3d-shade" type="button" data-shade="wire">Wireframe</button>
        <button class="btn quiet btn-xs f3d-shade" type="button" data-shade="normal">Normal</button>
        <button id="f3d-spin-btn" class="btn quiet btn-xs active" type="button">↻ Turntable</button>
        <button id="f3d-reset-btn" class="btn quiet btn-xs" type="button">Reset Cam</button>
        <a id="f3d-dl-btn" class="btn quiet btn-xs" download="triposr-model.glb" hidden>⇣ Export GLB</a>
      </span>
    </div>
    <div id="f3d-canvas-host" class="studio-viewport f3d-canvas-host">${corners()}</div>
  </section>
</div>`;

/** What the viewport needs once three.js has loaded. */
interface Viewport {
  resize(): void;
  loadResult(url: string): void;
  setShading(mode: Shading): void;
  resetCamera(): void;
}

export function buildForge3dView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const preview = byId<HTMLImageElement>('f3d-input-preview');
  const dropLabel = byId('f3d-drop-label');
  const fileInput = byId<HTMLInputElement>('f3d-file-input');
  const device = byId<HTMLSelectElement>('f3d-device');
  const mc = byId<HTMLSelectElement>('f3d-mc');
  const bake = byId<HTMLInputElement>('f3d-bake');
  const progress = { box: byId('f3d-prog-box'), meter: byId('f3d-prog-meter'), log: byId('f3d-prog-log') };
  const dl = byId<HTMLAnchorElement>('f3d-dl-btn');
  const spinBtn = byId('f3d-spin-btn');
  const host = byId('f3d-canvas-host');
  const chip = byId('f3d-mesh-stats');

  let inputPicture = '';
  let resultURL = '';
  const view = { turntable: true, shading: 'lit' as Shading };
  let viewport: Viewport | null = null;

  const setInput = (source: string, label: string): void => {
    inputPicture = source;
    preview.src = source;
    preview.hidden = false;
    dropLabel.textContent = label;
  };

  const loadImageUrl = (url: string, label?: string): void => {
    const name = label || 'Stock Sample';
    urlToDataURL(url).then(
      (data) => setInput(data, name),
      () => setInput(url, name),
    );
  };
  window.__forge3dLoadImageUrl = loadImageUrl;

  pane.querySelectorAll<HTMLElement>('.sample-3d-btn').forEach((btn) => {
    btn.addEventListener('click', () => loadImageUrl(btn.dataset.src ?? '', btn.dataset.lbl));
  });
  fileInput.addEventListener('change', () => {
    const file = fileInput.files?.[0];
    if (!file) return;
    readAsDataURL(file).then((data) => setInput(data, file.name), () => {});
  });

  pane.querySelectorAll<HTMLElement>('.f3d-shade').forEach((btn) => {
    btn.addEventListener('click', () => {
      pane.querySelectorAll('.f3d-shade').forEach((b) => b.classList.toggle('active', b === btn));
      view.shading = (btn.dataset.shade as Shading) || 'lit';
      viewport?.setShading(view.shading);
    });
  });
  spinBtn.addEventListener('click', () => {
    view.turntable = !view.turntable;
    spinBtn.classList.toggle('active', view.turntable);
  });
  byId('f3d-reset-btn').addEventListener('click', () => viewport?.resetCamera());

  byId('f3d-gen-btn').addEventListener('click', () => {
    if (!inputPicture) {
      alert('Select or send an image from Image Studio first.');
      return;
    }
    void runGeneration({
      url: '/api/3d/generate',
      body: {
        image: inputPicture,
        device: device.value,
        mc_resolution: Number(mc.value),
        bake_texture: bake.checked,
      },
      progress,
      start: { percent: 8, text: 'running TripoSR…' },
      fallback: { percent: 30, text: 'reconstructing geometry…' },
      onDone(data) {
        if (!data.url) return null;
        resultURL = data.url;
        viewport?.loadResult(resultURL);
        dl.href = resultURL;
        dl.hidden = false;
        return '3D Mesh Ready.';
      },
    });
  });

  loadThree().then(
    ([THREE, controlsMod, gltfMod, objMod]) => {
      viewport = buildViewport(THREE, controlsMod.OrbitControls, gltfMod.GLTFLoader, objMod.OBJLoader, host, chip, view);
      viewport.resize();
      // A result that finished while the library was loading.
      if (resultURL) viewport.loadResult(resultURL);
    },
    (err) => { chip.textContent = `VIEWPORT UNAVAILABLE · ${String(err)}`; },
  );

  return {
    onEnter() {
      viewport?.resize();
      if (appState.pending3DImage) {
        setInput(appState.pending3DImage, 'From Image Studio');
        appState.pending3DImage = null;
      }
    },
  };
}

function loadThree() {
  return Promise.all([
    import('three'),
    import('three/examples/jsm/controls/OrbitControls.js'),
    import('three/examples/jsm/loaders/GLTFLoader.js'),
    import('three/examples/jsm/loaders/OBJLoader.js'),
  ]);
}

function buildViewport(
  THREE: Three,
  OrbitControls: typeof import('three/examples/jsm/controls/OrbitControls.js').OrbitControls,
  GLTFLoader: typeof import('three/examples/jsm/loaders/GLTFLoader.js').GLTFLoader,
  OBJLoader: typeof import('three/examples/jsm/loaders/OBJLoader.js').OBJLoader,
  host: HTMLElement,
  chip: HTMLElement,
  view: { turntable: boolean; shading: Shading },
): Viewport {
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x060607);
  const camera = new THREE.PerspectiveCamera(45, 1.6, 0.05, 100);
  camera.position.set(...CAMERA_HOME);

  let renderer: import('three').WebGLRenderer | null = null;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, powerPreference: 'high-performance' });
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.domElement.classList.add('f3d-canvas');
    host.appendChild(renderer.domElement);
  } catch (err) {
    // Without WebGL the scene is still built (the chip stays truthful); only
    // the drawing is missing.
    const note = document.createElement('div');
    note.className = 'f3d-no-webgl';
    note.textContent = `WebGL is not available: ${String(err)}`;
    host.appendChild(note);
  }
  const controls = new OrbitControls(camera, renderer?.domElement ?? host);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.target.set(0, 0, 0);

  scene.add(new THREE.AmbientLight(0xede6da, 0.55));
  const key = new THREE.DirectionalLight(0xede6da, 2.1);
  key.position.set(-3, 4, 3);
  scene.add(key);
  const rim = new THREE.DirectionalLight(0xff6a1a, 1.8);
  rim.position.set(3, 1.5, -3);
  scene.add(rim);
  const grid = new THREE.GridHelper(6, 18, 0x3d3832, 0x1e1c1a);
  grid.position.y = -0.95;
  scene.add(grid);

  const ownMaterials = new WeakMap<import('three').Mesh, import('three').Material | import('three').Material[]>();
  let shown: import('three').Object3D | null = null;

  const meshesOf = (obj: import('three').Object3D): import('three').Mesh[] => {
    const out: import('three').Mesh[] = [];
    obj.traverse((o) => { if ((o as import('three').Mesh).isMesh) out.push(o as import('three').Mesh); });
    return out;
  };

  const setShading = (mode: Shading): void => {
    view.shading = mode;
    if (!shown) return;
    for (const mesh of meshesOf(shown)) {
      if (!ownMaterials.has(mesh)) ownMaterials.set(mesh, mesh.material);
      if (mode === 'wire') {
        mesh.material = new THREE.MeshBasicMaterial({ color: 0xff6a1a, wireframe: true });
      } else if (mode === 'normal') {
        mesh.material = new THREE.MeshNormalMaterial();
      } else {
        const own = ownMaterials.get(mesh)!;
        for (const m of Array.isArray(own) ? own : [own]) {
          if ('wireframe' in m) (m as import('three').MeshBasicMaterial).wireframe = false;
        }
        mesh.material = own;
      }
    }
  };

  const show = (obj: import('three').Object3D, label: string): void => {
    if (shown) scene.remove(shown);
    shown = obj;
    scene.add(obj);
    let tris = 0;
    for (const mesh of meshesOf(obj)) {
      const g = mesh.geometry;
      tris += g.index ? g.index.count / 3 : (g.attributes.position?.count ?? 0) / 3;
    }
    chip.textContent = `${label} · ${Math.round(tris)} TRIS`;
    setShading(view.shading);
  };

  show(calibrationCore(THREE), 'CALIBRATION CORE');

  const resize = (): void => {
    const w = host.clientWidth;
    const h = host.clientHeight;
    if (w <= 10 || h <= 10) return;
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    renderer?.setSize(w, h, false);
  };
  new ResizeObserver(resize).observe(host);

  renderer?.setAnimationLoop(() => {
    if (view.turntable && shown) shown.rotation.y += SPIN_PER_FRAME;
    controls.update();
    renderer!.render(scene, camera);
  });

  return {
    resize,
    setShading,
    loadResult(url: string) {
      // A mesh that fails to load leaves the previous object on screen.
      if (url.endsWith('.obj')) {
        new OBJLoader().load(url, (obj) => show(obj, 'TRIPOSR OBJ'), undefined, () => {});
      } else {
        new GLTFLoader().load(url, (gltf) => show(gltf.scene, 'TRIPOSR GLB'), undefined, () => {});
      }
    },
    resetCamera() {
      camera.position.set(...CAMERA_HOME);
      controls.target.set(0, 0, 0);
      controls.update();
    },
  };
}

/** The object shown before any result: a rippled icosphere in a thin ring. */
function calibrationCore(THREE: Three): import('three').Group {
  const group = new THREE.Group();
  const geo = new THREE.IcosahedronGeometry(0.78, 3);
  const pos = geo.attributes.position;
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    const k = 1 + 0.08 * Math.sin(7 * x) * Math.cos(7 * y + 5 * z);
    pos.setXYZ(i, x * k, y * k, z * k);
  }
  geo.computeVertexNormals();
  group.add(new THREE.Mesh(geo, new THREE.MeshStandardMaterial({
    color: 0xff6a1a, roughness: 0.35, metalness: 0.55, flatShading: true,
  })));
  const ring = new THREE.Mesh(
    new THREE.TorusGeometry(1.12, 0.012, 8, 96),
    new THREE.MeshBasicMaterial({ color: 0xede6da, transparent: true, opacity: 0.45 }),
  );
  ring.rotation.x = 0.38 * Math.PI;
  group.add(ring);
  return group;
}
