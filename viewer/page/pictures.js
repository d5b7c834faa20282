// Pictures of the frames around the one on screen, drawn ahead for the view
// as it stands while the page is idle, so that a step to the next frame is
// a copy and not a redraw: a software renderer takes longer to draw a dense
// mesh than a step can wait. Any change of the view (camera, size, what is
// shown) lets them all go, and then they are drawn again.
import * as THREE from 'three';

const BUDGET_BYTES = 256 * 1024 * 1024;

export class PictureStore {
  constructor(renderer) {
    this.renderer = renderer;
    this.gl = renderer.getContext();
    this.pictures = new Map();  // frame index -> { target, framebuffer }
    this.spare = [];  // targets of pictures let go, for the next ones
    this.drawing = null;  // { index, done } while a picture is being drawn
    this.version = 0;
    this.draws = 0;
  }

  #size() {
    return this.renderer.getDrawingBufferSize(new THREE.Vector2());
  }

  // How many pictures of the current size fit the budget: colour and depth.
  capacity() {
    const { x, y } = this.#size();
    return Math.max(1, Math.floor(BUDGET_BYTES / Math.max(1, x * y * 8)));
  }

  has(index) {
    return this.pictures.has(index);
  }

  // The frame whose picture is being drawn, or null.
  drawingIndex() {
    return this.drawing ? this.drawing.index : null;
  }

  // Resolves when the picture being drawn, if any, is done.
  settled() {
    return this.drawing ? this.drawing.done : Promise.resolve();
  }

  // The view changed: every picture, and the one being drawn, is stale.
  forget() {
    ++this.version;
    for (const picture of this.pictures.values()) this.spare.push(picture.target);
    this.pictures.clear();
    this.#trim();
  }

  // Gives up the picture being drawn, if any, for the GPU to be free sooner.
  stopDrawing() {
    ++this.draws;
  }

  // Lets go of the pictures of frames not in `keep`.
  keepOnly(keep) {
    for (const [index, picture] of this.pictures) {
      if (!keep.has(index)) {
        this.spare.push(picture.target);
        this.pictures.delete(index);
      }
    }
    this.#trim();
  }

  // Frees the spare targets beyond the budget.
  #trim() {
    const held = this.pictures.size + (this.drawing ? 1 : 0);
    while (this.spare.length > 0 && held + this.spare.length > this.capacity()) {
      this.spare.pop().dispose();
    }
  }

  #target() {
    const { x, y } = this.#size();
    while (this.spare.length) {
      const target = this.spare.pop();
      if (target.width === x && target.height === y) return target;
      target.dispose();
    }
    const target = new THREE.WebGLRenderTarget(x, y, {
      minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter,
      generateMipmaps: false, depthBuffer: true,
    });
    // Three encodes colour for the screen and for XR targets only; the
    // picture must hold the screen's own bytes, blended as the screen
    // blends them, so that copying it back changes nothing.
    target.isXRRenderTarget = true;
    target.texture.colorSpace = THREE.SRGBColorSpace;
    target.texture.internalFormat = 'RGBA8';
    return target;
  }

  // Draws frame `index`'s picture in `passes`, each of which renders a part
  // of the world as that frame. The GPU finishes each pass before the next
  // is sent, so that a frame asked for meanwhile waits for one pass at most,
  // not for a whole picture. Resolves to whether the picture was kept: it is
  // not when the view changed or the drawing was stopped meanwhile.
  drawAhead(index, passes) {
    const done = this.#draw(index, passes);
    this.drawing = { index, done };
    return done;
  }

  async #draw(index, passes) {
    const { gl, renderer } = this;
    const target = this.#target();
    const version = this.version;
    const drawn = ++this.draws;
    let framebuffer = null;
    for (const pass of passes) {
      if (version !== this.version || drawn !== this.draws) break;
      renderer.setRenderTarget(target);
      pass();
      framebuffer = gl.getParameter(gl.FRAMEBUFFER_BINDING);
      renderer.setRenderTarget(null);
      await this.#finished();
    }
    this.drawing = null;
    const kept = version === this.version && drawn === this.draws && framebuffer !== null;
    if (kept) {
      const old = this.pictures.get(index);
      if (old) this.spare.push(old.target);
      this.pictures.set(index, { target, framebuffer });
    } else {
      this.spare.push(target);
    }
    this.#trim();
    return kept;
  }

  // Resolves once the GPU has done every command sent so far.
  #finished() {
    const { gl } = this;
    const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    return new Promise((resolve) => {
      const poll = () => {
        if (gl.getSyncParameter(sync, gl.SYNC_STATUS) !== gl.SIGNALED) {
          setTimeout(poll, 2);
          return;
        }
        gl.deleteSync(sync);
        resolve();
      };
      setTimeout(poll, 2);
    });
  }

  // Copies frame `index`'s picture to the screen; false when there is none.
  show(index) {
    const picture = this.pictures.get(index);
    if (!picture) return false;
    const { gl, renderer } = this;
    const { width, height } = picture.target;
    // A clear first, as a draw would: the browser clears a canvas it has
    // shown before the next draw to it, and a copy alone does not count as
    // one, so that a later draw elsewhere would wipe the copy.
    renderer.setRenderTarget(null);
    renderer.clear(true, false, false);
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, picture.framebuffer);
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
    gl.blitFramebuffer(0, 0, width, height, 0, 0, width, height, gl.COLOR_BUFFER_BIT, gl.NEAREST);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    renderer.resetState();  // three's idea of the bound framebuffers is stale
    return true;
  }
}
