// The viewer page: one mesh through its frames, or two results of it side
// by side, seen by an orbit camera framed on all of them, with the cage
// over it and the colours of a measure when the scene has them.
import { FrameStore } from './frames.js';
import { Stage } from './stage.js';
import { Display } from './display.js';

const FPS = 24;

const body = document.body;
const statusLine = document.getElementById('status');
const canvas = document.getElementById('view');
const slider = document.getElementById('slider');
const playButton = document.getElementById('play');
const frameLabel = document.getElementById('frame');
const overlayToggle = document.getElementById('overlay-toggle');
const overlayBox = document.getElementById('overlay');
const compareChoice = document.getElementById('compare');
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

// The scene, the faces, and the cage's points, triangles and edges.
async function loadScene() {
  const scene = await (await fetchOk('scene.json')).json();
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
  return { scene, triangles, overlay };
}

// The frame whose number `#frame=N` names, if any.
function frameFromHash(frames) {
  const match = /(?:^#|&)frame=(-?\d+)/.exec(location.hash);
  if (!match) return null;
  const number = Number(match[1]);
  const index = frames.findIndex((frame) => frame.number === number);
  return index >= 0 ? index : null;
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

// The frame bar: the slider, play, the keys and the address's #frame=N,
// all through `show`. Returns play and pause, for scripts.
function controlFrames(frames, display, show) {
  let playing = false;
  // Play steps on as soon as the next frame is ready, at most FPS a second.
  async function play() {
    playing = true;
    playButton.textContent = '❚❚';
    while (playing) {
      const started = performance.now();
      await show((display.shown + 1) % frames.length);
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
    if (index !== null && index !== display.wanted) show(index);
  });
  window.addEventListener('keydown', (event) => {
    if (event.target !== document.body && event.target !== canvas) return;
    if (event.key === ' ' && frames.length > 1) {
      event.preventDefault();
      playing ? pause() : play();
    } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      pause();
      const step = event.key === 'ArrowRight' ? 1 : frames.length - 1;
      show((display.wanted + step) % frames.length);
    }
  });
  return { play, pause };
}

// The cage's check box.
function controlOverlay(stage, display) {
  overlayToggle.hidden = false;
  overlayBox.addEventListener('change', () => {
    stage.setCageShown(overlayBox.checked);
    display.viewChanged();
  });
}

// Two results: side by side, or one of them, from the choice in the bar or
// the C key, which steps through the three. Returns the setter, for scripts.
function controlCompare(labels, stage, display) {
  const names = document.getElementById('sides');
  const layouts = ['both', 0, 1];
  const texts = ['side by side', ...labels];
  compareChoice.replaceChildren(...texts.map((text, k) => new Option(text, String(k))));
  compareChoice.parentElement.hidden = false;
  function setLayout(layout) {
    const at = layouts.indexOf(layout);
    if (at < 0) throw new Error(`no layout ${layout}`);
    compareChoice.value = String(at);
    stage.setLayout(layout);
    body.dataset.layout = String(layout);
    // Each half says which result it is.
    const shown = layout === 'both' ? [0, 1] : [layout];
    names.replaceChildren(...shown.map((side) => {
      const name = document.createElement('span');
      name.textContent = labels[side];
      return name;
    }));
    names.hidden = false;
    display.viewChanged();
  }
  compareChoice.addEventListener('change', () => setLayout(layouts[Number(compareChoice.value)]));
  window.addEventListener('keydown', (event) => {
    if (event.target !== document.body && event.target !== canvas) return;
    if (event.key === 'c' || event.key === 'C') {
      setLayout(layouts[(layouts.indexOf(stage.layout) + 1) % layouts.length]);
    }
  });
  setLayout('both');
  return setLayout;
}

async function main() {
  const { scene, triangles, overlay } = await loadScene();
  const frames = scene.frames;
  document.title = `${scene.title} – skerrow view`;
  const sides = scene.compare ? 2 : 1;
  const store = new FrameStore(scene);
  const initial = frameFromHash(frames) ?? 0;
  store.focus(initial);

  const stage = new Stage(canvas, scene, triangles, overlay,
    { antialias: !softwareRenderer(), sides });
  let firstShown = false;
  const display = new Display(stage, store, frames.length, (index) => {
    if (!firstShown) {
      firstShown = true;
      performance.mark('skerrow:first-frame');
      setStatus('ready', '');
    }
    body.dataset.frame = String(frames[index].number);
    body.dataset.shown = String(Number(body.dataset.shown || 0) + 1);
  });
  stage.controls.addEventListener('change', () => display.viewChanged());
  window.addEventListener('resize', () => display.viewChanged());

  async function show(index) {
    slider.value = String(index);
    const frame = frames[index];
    frameLabel.textContent =
      `frame ${frame.number}  ·  ${frame.label}  (${index + 1} of ${frames.length})`;
    history.replaceState(null, '', `#frame=${frame.number}`);
    try {
      return await display.show(index);
    } catch (error) {
      setStatus('error', `cannot load frame ${frame.number}: ${error.message}`);
      throw error;
    }
  }
  const { play, pause } = controlFrames(frames, display, show);
  if (overlay) controlOverlay(stage, display);
  const setLayout = scene.compare ? controlCompare(scene.compare.labels, stage, display) : null;
  if (scene.color) showLegend(scene.color);

  // For scripts that drive the page (tests, benchmarks).
  window.skerrowView = {
    frames: frames.length, show, play, pause, setLayout,
    isReady: (i) => store.isReady(i),
    isDrawn: (i) => display.pictures.has(i),
    setDrawAhead: (on) => display.setDrawAhead(on),
    // Pictures drawn ahead in passes of this many triangles, so that a
    // small mesh can be drawn in several.
    setPassTriangles(count) {
      stage.passTriangles = count;
      display.viewChanged();
    },
  };
  const unknown = frameFromHash(frames) === null && /frame=/.test(location.hash)
    ? `no ${location.hash.slice(1).replace('=', ' ')}; showing the first` : '';
  await show(initial);
  if (unknown) statusLine.textContent = unknown;
}

main().catch((error) => {
  if (body.dataset.state !== 'error') setStatus('error', String(error.message || error));
});
