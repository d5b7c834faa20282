// What is on screen, and when: the frame wanted and the frame shown, a
// redraw once per animation frame at most, and the pictures of the frames
// around the one shown, drawn ahead while the camera is still and nothing
// is being fetched.
import { PictureStore } from './pictures.js';

// Pictures are drawn ahead only once the camera has been still this long,
// so that they do not hold up the redraws of a camera being moved.
const STILL_MS = 150;
const LOADING_POLL_MS = 20;

export class Display {
  // `onShown(index)` is told of each frame once it is on screen.
  constructor(stage, store, frameCount, onShown) {
    this.stage = stage;
    this.store = store;
    this.count = frameCount;
    this.onShown = onShown;
    this.pictures = new PictureStore(stage.renderer);
    this.drawAhead = true;
    this.wanted = 0;  // the frame asked for last
    this.shown = -1;  // the frame on screen
    this.shownFrame = null;
    this.stillSince = 0;
    this.aheadTimer = null;
    this.aheadBusy = false;
    this.drawPending = false;
    this.onDrawn = null;
  }

  // The camera, the size or what is drawn changed: every picture is stale.
  viewChanged() {
    this.pictures.forget();
    this.stillSince = performance.now();
    this.requestDraw();
  }

  setDrawAhead(on) {
    this.drawAhead = on;
    if (!on) this.pictures.forget();
    this.#scheduleAhead();
  }

  // Shows frame `index` once it is fetched; resolves to whether it was
  // shown (not when another was asked for meanwhile), once it is on screen.
  async show(index) {
    const { store, pictures } = this;
    this.wanted = index;
    store.focus(index);
    performance.mark(`skerrow:frame-asked:${index}`);
    // A frame still to fetch wants the GPU and the processors to itself.
    if (!store.isReady(index) && pictures.drawingIndex() !== index) pictures.stopDrawing();
    const frame = await store.get(index);
    if (this.wanted !== index) return false;
    if (!pictures.has(index) && pictures.drawingIndex() === index) {
      await pictures.settled();  // sooner than drawing it again
      if (this.wanted !== index) return false;
    }
    this.shown = index;
    this.shownFrame = frame;
    await new Promise((resolve) => this.requestDraw(resolve));
    performance.mark(`skerrow:frame-shown:${index}`);
    this.onShown(index);
    return true;
  }

  // Draws the frame shown at the next animation frame: its picture when it
  // was drawn ahead, else anew. `then` is called once it is on screen.
  requestDraw(then) {
    if (then) this.onDrawn = then;
    if (this.drawPending) return;
    this.drawPending = true;
    requestAnimationFrame(() => this.#draw());
  }

  #draw() {
    const { stage, pictures } = this;
    this.drawPending = false;
    if (stage.fit()) pictures.forget();
    const drawnAhead = pictures.show(this.shown);
    if (!drawnAhead && this.shownFrame) stage.draw(this.shown, this.shownFrame);
    document.body.dataset.picture = drawnAhead ? 'ahead' : 'drawn';
    if (this.onDrawn) {
      // Waits for the picture itself, not just for the commands.
      const gl = stage.renderer.getContext();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      const done = this.onDrawn;
      this.onDrawn = null;
      done();
    }
    this.#scheduleAhead();
  }

  // The frames to draw ahead: those after the one wanted (wrapping round,
  // as play does), then the one before it; within the budget, which also
  // holds the pictures of the frames wanted and shown.
  #aheadOf() {
    const { count, wanted } = this;
    const size = Math.min(count - 1, Math.max(1, this.pictures.capacity() - 2));
    const ahead = [];
    for (let k = 1; ahead.length < size - 1 && k < count; ++k) ahead.push((wanted + k) % count);
    const before = (wanted + count - 1) % count;
    if (ahead.length < size && !ahead.includes(before)) ahead.push(before);
    return ahead;
  }

  #scheduleAhead(after = 0) {
    if (!this.drawAhead || this.aheadBusy || this.aheadTimer !== null || !this.shownFrame) return;
    const wait = Math.max(after, this.stillSince + STILL_MS - performance.now());
    this.aheadTimer = setTimeout(() => {
      this.aheadTimer = null;
      this.#drawNextAhead();
    }, wait);
  }

  async #drawNextAhead() {
    const { store, pictures, stage } = this;
    // A draw, or the show of the frame wanted, schedules it again.
    if (!this.drawAhead || this.aheadBusy || this.drawPending || this.wanted !== this.shown) return;
    if (performance.now() < this.stillSince + STILL_MS) {
      this.#scheduleAhead();
      return;
    }
    // Fetching comes first: drawing would slow it, and a frame asked for
    // that is not fetched yet waits for both.
    if (store.isLoading()) {
      this.#scheduleAhead(LOADING_POLL_MS);
      return;
    }
    const ahead = this.#aheadOf();
    pictures.keepOnly(new Set([...ahead, this.wanted, this.shown]));
    const index = ahead.find((i) => !pictures.has(i));
    if (index === undefined) return;
    this.aheadBusy = true;
    try {
      const frame = await store.get(index);
      if (this.drawAhead && !this.drawPending && !pictures.has(index) &&
          this.#aheadOf().includes(index)) {
        await pictures.drawAhead(index, stage.passes(index, frame));
      }
    } catch {
      // The frame's own show says why it cannot be had.
    } finally {
      this.aheadBusy = false;
    }
    this.#scheduleAhead();
  }
}
