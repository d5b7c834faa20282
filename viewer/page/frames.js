// The frames the page holds: the one on screen, those ahead of it in the
// direction of play and the one before it, fetched and made ready by
// workers while the current one is looked at, within a memory budget.

const BUDGET_BYTES = 768 * 1024 * 1024;

export class FrameStore {
  constructor(scene, { workers = 2 } = {}) {
    this.frames = scene.frames;
    this.frameBytes = scene.vertices * 12;
    this.overlayBytes = scene.overlay && scene.overlay.moving ? scene.overlay.points * 12 : 0;
    // Points and normals, and a colour per vertex, of each result shown;
    // and the cage's points.
    const sides = scene.compare ? 2 : 1;
    const entryBytes = sides * (this.frameBytes * 2 + (scene.color ? scene.vertices * 6 : 0)) +
      this.overlayBytes;
    this.capacity = Math.max(2, Math.min(this.frames.length, Math.floor(BUDGET_BYTES / entryBytes)));
    this.entries = new Map();  // index -> { state, frame, waiters }
    this.queue = [];  // indices to load, most wanted first
    this.idle = [];
    this.current = 0;
    this.workers = workers;
    for (let i = 0; i < workers; ++i) {
      const worker = new Worker(new URL('./frame-worker.js', import.meta.url));
      worker.postMessage({
        type: 'init', triangles: 'triangles.bin', frameBytes: this.frameBytes,
        overlayBytes: this.overlayBytes,
      });
      worker.onmessage = (event) => this.#arrived(worker, event.data);
      this.idle.push(worker);
    }
  }

  // The frames to hold around `index`: it, then those after it (wrapping
  // round, as play does), then the one before.
  #window(index) {
    const count = this.frames.length;
    const wanted = [index];
    for (let k = 1; wanted.length < this.capacity - 1 && k < count; ++k) {
      wanted.push((index + k) % count);
    }
    if (count > 1 && wanted.length < this.capacity) {
      const before = (index + count - 1) % count;
      if (!wanted.includes(before)) wanted.push(before);
    }
    return wanted;
  }

  // Makes `index` the frame on screen: what is ahead of it is fetched,
  // what is far from it is let go.
  focus(index) {
    this.current = index;
    const wanted = this.#window(index);
    const keep = new Set(wanted);
    for (const [i, entry] of this.entries) {
      if (!keep.has(i) && entry.state !== 'loading') this.entries.delete(i);
    }
    this.queue = wanted.filter((i) => !this.entries.has(i) || this.entries.get(i).state === 'queued');
    for (const i of this.queue) {
      if (!this.entries.has(i)) this.entries.set(i, { state: 'queued', frame: null, waiters: [] });
    }
    this.#dispatch();
  }

  // The frame, once it is ready to draw.
  get(index) {
    let entry = this.entries.get(index);
    if (!entry) {
      entry = { state: 'queued', frame: null, waiters: [] };
      this.entries.set(index, entry);
      this.queue.unshift(index);
      this.#dispatch();
    }
    if (entry.state === 'ready') return Promise.resolve(entry.frame);
    return new Promise((resolve, reject) => entry.waiters.push({ resolve, reject }));
  }

  // Whether any frame is being fetched or waits to be.
  isLoading() {
    return this.idle.length < this.workers || this.queue.length > 0;
  }

  isReady(index) {
    const entry = this.entries.get(index);
    return entry !== undefined && entry.state === 'ready';
  }

  #dispatch() {
    while (this.idle.length > 0 && this.queue.length > 0) {
      const index = this.queue.shift();
      const entry = this.entries.get(index);
      if (!entry || entry.state !== 'queued') continue;
      entry.state = 'loading';
      const frame = this.frames[index];
      const sides = [{ points: frame.points, color: frame.color || null }];
      if (frame.compare) {
        sides.push({ points: frame.compare.points, color: frame.compare.color || null });
      }
      this.idle.pop().postMessage({ type: 'load', index, sides, overlay: frame.overlay || null });
    }
  }

  #arrived(worker, message) {
    this.idle.push(worker);
    const entry = this.entries.get(message.index);
    if (entry) {
      if (message.type === 'frame') {
        entry.state = 'ready';
        entry.frame = message;
        for (const waiter of entry.waiters) waiter.resolve(message);
      } else {
        this.entries.delete(message.index);
        const error = new Error(message.message);
        for (const waiter of entry.waiters) waiter.reject(error);
      }
      entry.waiters = [];
    }
    // A frame let go while it loaded is kept only if it is wanted again.
    if (entry && !this.#window(this.current).includes(message.index)) {
      this.entries.delete(message.index);
    }
    this.#dispatch();
  }
}
