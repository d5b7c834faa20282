// Fetches frames off the page's thread and makes them ready to draw: the
// points as they came, the vertex normals for smooth shading, and the
// colours of the measure (8-bit RGB per vertex, made by the server), of
// each result shown; and the points of a moving cage.

let triangles = null;  // a promise of the faces, fetched once
let frameBytes = 0;
let overlayBytes = 0;
const wholeFiles = new Map();  // files a server sent whole, for their other frames

async function fetchOk(url, options) {
  const response = await fetch(url, options);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return response;
}

// One frame's bytes out of a file of frames. A server that answers byte
// ranges sends just those; one that does not sends the file whole, which
// is kept for the frames after.
async function fetchSlice(file, offset, length) {
  const whole = wholeFiles.get(file);
  if (whole) return whole.slice(offset, offset + length);
  const response = await fetchOk(file, {
    headers: { Range: `bytes=${offset}-${offset + length - 1}` },
  });
  const buffer = await response.arrayBuffer();
  if (response.status === 206) {
    if (buffer.byteLength !== length) {
      throw new Error(`${file}: ${buffer.byteLength} bytes for a range of ${length}`);
    }
    return buffer;
  }
  if (buffer.byteLength < offset + length) {
    throw new Error(`${file}: ${buffer.byteLength} bytes, too few for its frames`);
  }
  wholeFiles.set(file, buffer);
  return buffer.slice(offset, offset + length);
}

// Area-weighted vertex normals: each triangle adds its cross product to
// its corners, and the sums are made unit length.
function vertexNormals(points, index) {
  const normals = new Float32Array(points.length);
  for (let t = 0; t < index.length; t += 3) {
    const a = index[t] * 3;
    const b = index[t + 1] * 3;
    const c = index[t + 2] * 3;
    const ax = points[a], ay = points[a + 1], az = points[a + 2];
    const ux = points[b] - ax, uy = points[b + 1] - ay, uz = points[b + 2] - az;
    const vx = points[c] - ax, vy = points[c + 1] - ay, vz = points[c + 2] - az;
    const nx = uy * vz - uz * vy;
    const ny = uz * vx - ux * vz;
    const nz = ux * vy - uy * vx;
    normals[a] += nx; normals[a + 1] += ny; normals[a + 2] += nz;
    normals[b] += nx; normals[b + 1] += ny; normals[b + 2] += nz;
    normals[c] += nx; normals[c + 1] += ny; normals[c + 2] += nz;
  }
  for (let i = 0; i < normals.length; i += 3) {
    const x = normals[i], y = normals[i + 1], z = normals[i + 2];
    const length = Math.sqrt(x * x + y * y + z * z);
    if (length > 0) {
      normals[i] = x / length;
      normals[i + 1] = y / length;
      normals[i + 2] = z / length;
    }
  }
  return normals;
}

// The renderer blends colours in linear light; the server's are sRGB.
const LINEAR = new Uint16Array(256).map((_, i) => {
  const c = i / 255;
  const linear = c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  return Math.round(65535 * linear);
});

function linearColors(rgb) {
  const colors = new Uint16Array(rgb.length);
  for (let i = 0; i < rgb.length; ++i) colors[i] = LINEAR[rgb[i]];
  return colors;
}

// One result's frame: its points, their normals and its colours.
async function loadSide({ points, color }) {
  const [bytes, faces, rgb] = await Promise.all([
    fetchSlice(points.file, points.offset, frameBytes),
    triangles,
    color ? fetchSlice(color.file, color.offset, frameBytes / 4) : null,
  ]);
  const xyz = new Float32Array(bytes);
  const normals = vertexNormals(xyz, faces);
  const colors = rgb ? linearColors(new Uint8Array(rgb)) : null;
  return { points: xyz, normals, colors };
}

async function load({ index, sides, overlay }) {
  const [made, cage] = await Promise.all([
    Promise.all(sides.map(loadSide)),
    overlay ? fetchSlice(overlay.file, overlay.offset, overlayBytes) : null,
  ]);
  const transfer = [];
  for (const { points, normals, colors } of made) {
    transfer.push(points.buffer, normals.buffer);
    if (colors) transfer.push(colors.buffer);
  }
  const cagePoints = cage ? new Float32Array(cage) : null;
  if (cagePoints) transfer.push(cagePoints.buffer);
  postMessage({ type: 'frame', index, sides: made, overlay: cagePoints }, transfer);
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'init') {
    frameBytes = message.frameBytes;
    overlayBytes = message.overlayBytes;
    triangles = fetchOk(message.triangles)
      .then((response) => response.arrayBuffer())
      .then((buffer) => new Uint32Array(buffer));
    return;
  }
  load(message).catch((error) => {
    postMessage({ type: 'error', index: message.index, message: String(error.message || error) });
  });
};
