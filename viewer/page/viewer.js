// The viewer page: one mesh through its frames, seen by an orbit camera
// framed on all of them, with the cage over it and the colours of a
// measure when the scene has them.
import * as THREE from 'three';
import { OrbitControls } from './three/OrbitControls.js';
import { FrameStore } from './frames.js';
import { PictureStore } from './pictures.js';

const FPS = 24;
// Pictures are drawn ahead only once the camera has been still this long,
// so that they do not hold up the redraws of a camera being moved.
const STILL_MS = 150;
// A picture drawn ahead goes to the GPU in passes of this many triangles,
// each a few tens of milliseconds in a software renderer.
const PASS_TRIANGLES = 256 * 1024;
const LOADING_POLL_MS = 20;
const MESH_COLOR = 0xc9ccd1;
const CAGE_COLOR = 0xff8c1a;

const body = document.body;
const statusLine = document.getElementById('status');
const canvas = document.getElementById('view');
const slider = document.getElementById('slider');
const playButton = document.getElementById('play');
const frameLabel = document.getElementById('frame');
const overlayToggle = document.getElementById('overlay-toggle');
const overlayBox = document.getElementById('overlay');
const legend = document.getElementById('legend');

function setStatus(state, text) {
  body.dataset.state = state;
  statusLine.textContent = text;
}

async function fetchOk(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return response;
}

async function fetchArray(url, Type) {
  return new Type(await (await fetchOk(url)).arrayBuffer());
}

// The frame whose number `#frame=N` names, if any.
function frameFromHash(frames) {
  const match = /(?:^#|&)frame=(-?\d+)/.exec(location.hash);
  if (!match) return null;
  const number = Number(match[1]);
  const index = frames.findIndex((frame) => frame.number === number);
  return index >= 0 ? index : null;
}

function makeOverlay(points, triangles, edges) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(points, 3));
  geometry.setIndex(new THREE.BufferAttribute(triangles, 1));
  const skin = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({
    color: CAGE_COLOR, transparent: true, opacity: 0.12, depthWrite: false,
    side: THREE.DoubleSide,
  }));
  const lineGeometry = new THREE.BufferGeometry();
  lineGeometry.setAttribute('position', geometry.getAttribute('position'));
  lineGeometry.setIndex(new THREE.BufferAttribute(edges, 1));
  const lines = new THREE.LineSegments(lineGeometry, new THREE.LineBasicMaterial({
    color: CAGE_COLOR, transparent: true, opacity: 0.85, depthWrite: false,
  }));
  const group = new THREE.Group();
  group.add(skin, lines);
  group.renderOrder = 1;  // after the mesh, which it is seen through
  return group;
}

// The measure's legend, as the server describes it: the ramp's stops and
// ticks at their places along the bar, and the colours beside it.
function showLegend(color) {
  const css = (rgb) => `rgb(${rgb.join(',')})`;
  const title = document.createElement('div');
  title.textContent = color.title;
  const bar = document.createElement('div');
  bar.className = 'ramp';
  const stops = color.stops.map((stop) => `${css(stop.color)} ${100 * stop.position}%`);
  bar.style.background = `linear-gradient(to right, ${stops.join(', ')})`;
  const ticks = document.createElement('div');
  ticks.className = 'ticks';
  for (const tick of color.ticks) {
    const span = document.createElement('span');
    span.textContent = tick.text;
    span.style.left = `${100 * tick.position}%`;
    ticks.append(span);
  }
  legend.replaceChildren(title, bar, ticks);
  for (const swatch of color.swatches) {
    const item = document.createElement('div');
    item.className = 'swatch';
    const box = document.createElement('span');
    box.style.background = css(swatch.color);
    item.append(box, ` ${swatch.text}`);
    legend.append(item);
  }
  legend.hidden = false;
}

// A renderer without a GPU (a browser on a server, a virtual machine)
// pays for every multisample in full: there, edges stay jagged and frames
// come four times sooner.
function softwareRenderer() {
  const gl = document.createElement('canvas').getContext('webgl2');
  const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : '';
  if (gl) gl.getExtension('WEBGL_lose_context')?.loseContext();
  return /SwiftShader|llvmpipe|softpipe|Software/i.test(name);
}

async function main() {
  const scene = await (await fetchOk('scene.json')).json();
  const frames = scene.frames;
  document.title = `${scene.title} – skerrow view`;
  const store = new FrameStore(scene);
  let wanted = frameFromHash(frames) ?? 0;
  store.focus(wanted);

  const renderer = new THREE.WebGLRenderer({ canvas, antialias: !softwareRenderer() });
  renderer.setPixelRatio(window.devicePixelRatio);
  const world = new THREE.Scene();
  world.background = new THREE.Color(0x2b2d31);

  // Framed on the box around every frame (and the cage), looking down -z.
  const [lo, hi] = scene.bounds;
  const box = new THREE.Box3(new THREE.Vector3(...lo), new THREE.Vector3(...hi));
  const centre = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const camera = new THREE.PerspectiveCamera(35, 1, radius / 100, radius * 100);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(35 / 2));
  camera.position.set(centre.x, centre.y, centre.z + distance);
  const controls = new OrbitControls(camera, canvas);
  controls.target.copy(centre);
  controls.update();
  world.add(new THREE.HemisphereLight(0xffffff, 0x444450, 0.9));
  const headlight = new THREE.DirectionalLight(0xffffff, 1.6);
  headlight.position.set(0.3, 0.5, 1);
  camera.add(headlight);
  world.add(camera);

  const [triangles, overlay] = await Promise.all([
    fetchArray('triangles.bin', Uint32Array),
    scene.overlay
      ? Promise.all([
        fetchArray('overlay/points.bin', Float32Array),
        fetchArray('overlay/triangles.bin', Uint32Array),
        fetchArray('overlay/edges.bin', Uint32Array),
      ])
      : null,
  ]);
  const geometry = new THREE.BufferGeometry();
  geometry.setIndex(new THREE.BufferAttribute(triangles, 1));
  const material = new THREE.MeshStandardMaterial({
    color: scene.color ? 0xffffff : MESH_COLOR, roughness: 0.65, metalness: 0.0,
    side: THREE.DoubleSide, vertexColors: Boolean(scene.color),
  });
  const mesh = new THREE.Mesh(geometry, material);
  mesh.frustumCulled = false;  // the camera is framed on it already
  world.add(mesh);
  let cage = null;
  if (overlay) {
    cage = makeOverlay(...overlay);
    world.add(cage);
    overlayToggle.hidden = false;
    overlayBox.addEventListener('change', () => {
      cage.visible = overlayBox.checked;
      viewChanged();
    });
  }
  if (scene.color) showLegend(scene.color);

  const pictures = new PictureStore(renderer);
  let drawAhead = true;
  let stillSince = 0;
  let aheadTimer = null;
  let shown = -1;  // the frame on screen
  let shownFrame = null;
  let onMesh = -1;  // the frame the mesh's buffers hold
  let drawPending = false;
  let onDrawn = null;
  function resize() {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== width * renderer.getPixelRatio() ||
        canvas.height !== height * renderer.getPixelRatio()) {
      renderer.setSize(width, height, false);
      camera.aspect = width / Math.max(height, 1);
      camera.updateProjectionMatrix();
      pictures.forget();
    }
  }
  function requestDraw(then) {
    if (then) onDrawn = then;
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      resize();
      const drawnAhead = pictures.show(shown);
      if (!drawnAhead) {
        if (onMesh !== shown && shownFrame) apply(shown, shownFrame);
        renderer.render(world, camera);
      }
      body.dataset.picture = drawnAhead ? 'ahead' : 'drawn';
      if (onDrawn) {
        // Waits for the picture itself, not just for the commands.
        const gl = renderer.getContext();
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
        const done = onDrawn;
        onDrawn = null;
        done();
      }
      scheduleAhead();
    });
  }
  function viewChanged() {
    pictures.forget();
    stillSince = performance.now();
    requestDraw();
  }
  controls.addEventListener('change', viewChanged);
  window.addEventListener('resize', viewChanged);

  // The frames to draw ahead: those after the one wanted (wrapping round,
  // as play does), then the one before it; within the budget, which also
  // holds the pictures of the frames wanted and shown.
  function aheadOf() {
    const count = frames.length;
    const size = Math.min(count - 1, Math.max(1, pictures.capacity() - 2));
    const ahead = [];
    for (let k = 1; ahead.length < size - 1 && k < count; ++k) ahead.push((wanted + k) % count);
    const before = (wanted + count - 1) % count;
    if (ahead.length < size && !ahead.includes(before)) ahead.push(before);
    return ahead;
  }
  // The passes that draw frame `index` in parts: the mesh a range of
  // triangles at a time, in order, onto what the passes before drew, and the
  // cage, which is seen through, over all of it in the last.
  function passesOf(index, frame) {
    const total = geometry.index.count;
    const step = PASS_TRIANGLES * 3;
    const passes = [];
    for (let start = 0; start < total; start += step) {
      const first = start === 0;
      const last = start + step >= total;
      passes.push(() => {
        if (onMesh !== index) apply(index, frame);  // a redraw meanwhile refilled the buffers
        const cageShown = cage !== null && cage.visible;
        if (cage) cage.visible = cageShown && last;
        geometry.setDrawRange(start, step);
        renderer.autoClear = first;
        renderer.render(world, camera);
        renderer.autoClear = true;
        geometry.setDrawRange(0, Infinity);
        if (cage) cage.visible = cageShown;
      });
    }
    return passes;
  }
  let aheadBusy = false;
  function scheduleAhead(after = 0) {
    if (!drawAhead || aheadBusy || aheadTimer !== null || !shownFrame) return;
    const wait = Math.max(after, stillSince + STILL_MS - performance.now());
    aheadTimer = setTimeout(() => {
      aheadTimer = null;
      drawNextAhead();
    }, wait);
  }
  async function drawNextAhead() {
    // A draw, or the show of the frame wanted, schedules it again.
    if (!drawAhead || aheadBusy || drawPending || wanted !== shown) return;
    if (performance.now() < stillSince + STILL_MS) {
      scheduleAhead();
      return;
    }
    // Fetching comes first: drawing would slow it, and a frame asked for
    // that is not fetched yet waits for both.
    if (store.isLoading()) {
      scheduleAhead(LOADING_POLL_MS);
      return;
    }
    const ahead = aheadOf();
    pictures.keepOnly(new Set([...ahead, wanted, shown]));
    const index = ahead.find((i) => !pictures.has(i));
    if (index === undefined) return;
    aheadBusy = true;
    try {
      const frame = await store.get(index);
      if (drawAhead && !drawPending && !pictures.has(index) && aheadOf().includes(index)) {
        await pictures.drawAhead(index, passesOf(index, frame));
      }
    } catch {
      // The frame's own show says why it cannot be had.
    } finally {
      aheadBusy = false;
    }
    scheduleAhead();
  }

  let firstShown = false;
  function describe(index) {
    const frame = frames[index];
    return `frame ${frame.number}  ·  ${frame.label}  (${index + 1} of ${frames.length})`;
  }
  function apply(index, frame) {
    const position = geometry.getAttribute('position');
    if (!position) {
      geometry.setAttribute('position', new THREE.BufferAttribute(frame.points, 3));
      geometry.setAttribute('normal', new THREE.BufferAttribute(frame.normals, 3));
      if (frame.colors) {
        geometry.setAttribute('color', new THREE.BufferAttribute(frame.colors, 3, true));
      }
    } else {
      // Same sizes every frame: the buffers are refilled, not remade.
      position.array = frame.points;
      position.needsUpdate = true;
      const normal = geometry.getAttribute('normal');
      normal.array = frame.normals;
      normal.needsUpdate = true;
      if (frame.colors) {
        const color = geometry.getAttribute('color');
        color.array = frame.colors;
        color.needsUpdate = true;
      }
    }
    onMesh = index;
  }

  async function show(index) {
    wanted = index;
    slider.value = String(index);
    frameLabel.textContent = describe(index);
    history.replaceState(null, '', `#frame=${frames[index].number}`);
    store.focus(index);
    performance.mark(`skerrow:frame-asked:${index}`);
    // A frame still to fetch wants the GPU and the processors to itself.
    if (!store.isReady(index) && pictures.drawingIndex() !== index) pictures.stopDrawing();
    let frame;
    try {
      frame = await store.get(index);
    } catch (error) {
      setStatus('error', `cannot load frame ${frames[index].number}: ${error.message}`);
      throw error;
    }
    if (wanted !== index) return false;  // another frame was asked for meanwhile
    if (!pictures.has(index) && pictures.drawingIndex() === index) {
      await pictures.settled();  // sooner than drawing it again
      if (wanted !== index) return false;
    }
    shown = index;
    shownFrame = frame;
    await new Promise((resolve) => requestDraw(resolve));
    performance.mark(`skerrow:frame-shown:${index}`);
    if (!firstShown) {
      firstShown = true;
      performance.mark('skerrow:first-frame');
      setStatus('ready', '');
    }
    body.dataset.frame = String(frames[index].number);
    body.dataset.shown = String(Number(body.dataset.shown || 0) + 1);
    return true;
  }

  // Play steps on as soon as the next frame is ready, at most FPS a second.
  let playing = false;
  async function play() {
    playing = true;
    playButton.textContent = '❚❚';
    while (playing) {
      const started = performance.now();
      await show((shown + 1) % frames.length);
      const rest = 1000 / FPS - (performance.now() - started);
      if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    }
    playButton.textContent = '▶';
  }
  function pause() {
    playing = false;
  }

  slider.max = String(frames.length - 1);
  slider.disabled = frames.length < 2;
  playButton.disabled = frames.length < 2;
  slider.addEventListener('input', () => {
    pause();
    show(Number(slider.value));
  });
  playButton.addEventListener('click', () => (playing ? pause() : play()));
  window.addEventListener('hashchange', () => {
    const index = frameFromHash(frames);
    if (index !== null && index !== wanted) show(index);
  });
  window.addEventListener('keydown', (event) => {
    if (event.target !== document.body && event.target !== canvas) return;
    if (event.key === ' ' && frames.length > 1) {
      event.preventDefault();
      playing ? pause() : play();
    } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      pause();
      const step = event.key === 'ArrowRight' ? 1 : frames.length - 1;
      show((wanted + step) % frames.length);
    }
  });

  // For scripts that drive the page (tests, benchmarks).
  window.skerrowView = {
    frames: frames.length, show, play, pause,
    isReady: (i) => store.isReady(i),
    isDrawn: (i) => pictures.has(i),
    setDrawAhead(on) {
      drawAhead = on;
      if (!on) pictures.forget();
      scheduleAhead();
    },
  };
  const unknown = frameFromHash(frames) === null && /frame=/.test(location.hash)
    ? `no ${location.hash.slice(1).replace('=', ' ')}; showing the first` : '';
  await show(wanted);
  if (unknown) statusLine.textContent = unknown;
}

main().catch((error) => {
  if (body.dataset.state !== 'error') setStatus('error', String(error.message || error));
});
