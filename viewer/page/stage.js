// What the page draws: the mesh, or two results of it side by side, each
// in its half of the canvas; the cage over it, still or moving with it;
// the lights; and one orbit camera framed on every frame of them all.
import * as THREE from 'three';
import { OrbitControls } from './three/OrbitControls.js';

const FOV = 35;
const BACKGROUND = 0x2b2d31;
const MESH_COLOR = 0xc9ccd1;
const CAGE_COLOR = 0xff8c1a;
// A picture drawn ahead goes to the GPU in passes of this many triangles,
// each a few tens of milliseconds in a software renderer.
const PASS_TRIANGLES = 256 * 1024;

function makeSide(index, colored) {
  const geometry = new THREE.BufferGeometry();
  geometry.setIndex(index);
  const material = new THREE.MeshStandardMaterial({
    color: colored ? 0xffffff : MESH_COLOR, roughness: 0.65, metalness: 0.0,
    side: THREE.DoubleSide, vertexColors: colored,
  });
  const mesh = new THREE.Mesh(geometry, material);
  mesh.frustumCulled = false;  // the camera is framed on it already
  return { geometry, mesh };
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
  group.frustumCulled = false;
  skin.frustumCulled = false;  // it moves: its first bounds would not hold
  lines.frustumCulled = false;
  return { group, position: geometry.getAttribute('position') };
}

// Refills `attribute` with `array`, or makes it when the geometry has none:
// the sizes stay the same from frame to frame.
function fill(geometry, name, array, size, normalized = false) {
  const attribute = geometry.getAttribute(name);
  if (!attribute) {
    geometry.setAttribute(name, new THREE.BufferAttribute(array, size, normalized));
    return;
  }
  attribute.array = array;
  attribute.needsUpdate = true;
}

export class Stage {
  // `sides` is how many results are compared (1 or 2), `overlay` the
  // cage's points, triangles and edges, or null.
  constructor(canvas, scene, triangles, overlay, { antialias, sides }) {
    const renderer = new THREE.WebGLRenderer({ canvas, antialias });
    renderer.setPixelRatio(window.devicePixelRatio);
    // The background is the clear colour, not the world's: a world with a
    // background colour is cleared at every render, and a picture drawn in
    // passes would keep only its last pass.
    renderer.setClearColor(BACKGROUND);
    renderer.autoClear = false;  // each draw clears once, then draws every half
    this.renderer = renderer;
    this.canvas = canvas;
    this.world = new THREE.Scene();
    this.passTriangles = PASS_TRIANGLES;

    // Framed on the box around every frame (and the cage), looking down -z.
    const [lo, hi] = scene.bounds;
    const box = new THREE.Box3(new THREE.Vector3(...lo), new THREE.Vector3(...hi));
    const centre = box.getCenter(new THREE.Vector3());
    const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
    const camera = new THREE.PerspectiveCamera(FOV, 1, radius / 100, radius * 100);
    const distance = radius / Math.sin(THREE.MathUtils.degToRad(FOV / 2));
    camera.position.set(centre.x, centre.y, centre.z + distance);
    this.camera = camera;
    this.controls = new OrbitControls(camera, canvas);
    this.controls.target.copy(centre);
    this.controls.update();
    this.world.add(new THREE.HemisphereLight(0xffffff, 0x444450, 0.9));
    const headlight = new THREE.DirectionalLight(0xffffff, 1.6);
    headlight.position.set(0.3, 0.5, 1);
    camera.add(headlight);
    this.world.add(camera);

    const index = new THREE.BufferAttribute(triangles, 1);
    this.sides = Array.from({ length: sides }, () => makeSide(index, Boolean(scene.color)));
    for (const side of this.sides) this.world.add(side.mesh);
    this.cage = overlay ? makeOverlay(...overlay) : null;
    if (this.cage) this.world.add(this.cage.group);
    this.cageShown = this.cage !== null;
    this.layout = sides > 1 ? 'both' : 0;
    this.onMesh = -1;  // the frame the buffers hold
  }

  // 'both' side by side, or the index of the one side shown.
  setLayout(layout) {
    this.layout = layout;
    this.fit();
  }

  setCageShown(shown) {
    this.cageShown = shown && this.cage !== null;
  }

  // Follows the canvas's size; true when it changed.
  fit() {
    const { renderer, canvas, camera } = this;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const ratio = renderer.getPixelRatio();
    const resized = canvas.width !== width * ratio || canvas.height !== height * ratio;
    if (resized) renderer.setSize(width, height, false);
    const halves = this.layout === 'both' ? 2 : 1;
    const aspect = width / halves / Math.max(height, 1);
    if (camera.aspect !== aspect) {
      camera.aspect = aspect;
      camera.updateProjectionMatrix();
    }
    return resized;
  }

  // The parts of the canvas drawn, in drawing-buffer pixels, and the side
  // each shows.
  views() {
    const { x: width, y: height } = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    if (this.layout !== 'both') return [{ side: this.layout, rect: [0, 0, width, height] }];
    const left = Math.floor(width / 2);
    return [
      { side: 0, rect: [0, 0, left, height] },
      { side: 1, rect: [left, 0, width - left, height] },
    ];
  }

  // Fills the buffers with frame `index`, as the worker made it ready.
  apply(index, frame) {
    for (const [k, side] of this.sides.entries()) {
      const { points, normals, colors } = frame.sides[k];
      fill(side.geometry, 'position', points, 3);
      fill(side.geometry, 'normal', normals, 3);
      if (colors) fill(side.geometry, 'color', colors, 3, true);
    }
    if (this.cage && frame.overlay) {
      this.cage.position.array = frame.overlay;
      this.cage.position.needsUpdate = true;
    }
    this.onMesh = index;
  }

  // Draws frame `index` whole onto the screen.
  draw(index, frame) {
    if (this.onMesh !== index) this.apply(index, frame);
    this.#clear();
    for (const view of this.views()) this.#drawView(view, 0, Infinity, true);
  }

  // The passes that draw frame `index` in parts onto the target bound when
  // each runs: each half's mesh a range of triangles at a time, in order,
  // onto what the passes before drew, and the cage, which is seen through,
  // over all of it in that half's last.
  passes(index, frame) {
    const total = this.sides[0].geometry.index.count;
    const step = this.passTriangles * 3;
    const passes = [];
    for (const [v, view] of this.views().entries()) {
      for (let start = 0; start < total; start += step) {
        const first = v === 0 && start === 0;
        const last = start + step >= total;
        passes.push(() => {
          if (this.onMesh !== index) this.apply(index, frame);  // a redraw meanwhile refilled them
          if (first) this.#clear();
          this.#drawView(view, start, step, last);
        });
      }
    }
    return passes;
  }

  #clear() {
    this.renderer.setScissorTest(false);
    this.renderer.clear();
  }

  #drawView({ side, rect }, start, count, withCage) {
    const { renderer } = this;
    // Viewports are in the screen's CSS pixels, or a target's own.
    const scale = renderer.getRenderTarget() ? 1 : renderer.getPixelRatio();
    const [x, y, width, height] = rect.map((value) => value / scale);
    renderer.setViewport(x, y, width, height);
    renderer.setScissor(x, y, width, height);
    renderer.setScissorTest(true);
    for (const [k, { mesh, geometry }] of this.sides.entries()) {
      mesh.visible = k === side;
      geometry.setDrawRange(start, count);
    }
    if (this.cage) this.cage.group.visible = this.cageShown && withCage;
    renderer.render(this.world, this.camera);
    for (const { geometry } of this.sides) geometry.setDrawRange(0, Infinity);
    renderer.setScissorTest(false);
  }
}
