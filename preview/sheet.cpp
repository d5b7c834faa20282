/*
 * Draws poses of meshes as one RGB picture, a grid of equal tiles seen through one shared camera
 * so that they can be compared. renderPreview validates the layout and the tiles, gathers common
 * bounds, sets up the image and the camera, then runs renderTile on batches of tiles in parallel.
 * A tile is traced, smoothed along its outlines and overlaid with driver edges, label and legend,
 * in that order. The tiles share the ray tracing device, its error record and the image, where
 * they write to separate rectangles. Topology is built once from faces and can be shared by shapes
 * that differ in their points.
 */
#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "mesh/triangles.h"
#include "preview/camera.h"
#include "preview/colour_ramp.h"
#include "preview/label.h"
#include "preview/preview.h"
#include "preview/raster.h"
#include "preview/shading.h"
#include "preview/tracer.h"
#include "tear/edges.h"

namespace skerrow::preview {

namespace {

// Rotated-grid positions inside a pixel for the pixels on an outline.
// Neighbours further apart than this in green get more rays.
constexpr int kContrast = 48;
// The four samples have four different x and four different y, at 1, 3, 5 and 7 eighths of the
// pixel, so an upright or level outline is met in four even steps of cover. Their mean is the
// pixel centre, so the picture does not shift.
constexpr double kEdgeSamples[4][2] = {
    {0.375, 0.125}, {0.875, 0.375}, {0.625, 0.875}, {0.125, 0.625}};

// Traces in three passes: colour and depth at pixel centres, then marking of rough pixels, then
// new colours for those. The passes stay apart because the marks compare neighbours' first
// colours; smoothing at the same time would make the result depend on thread order. Returns false
// when no scene can be built, with the view left as it was.
bool renderTile(RTCDevice device, const PreviewTile& tile, const Camera& cam,
                const LabelMetrics& label, const TileView& view) {
  ScenePtr scene = buildScene(device, tile.mesh, cam);
  if (!scene) return false;
  const int width = view.width, height = view.height;
  std::vector<float> depth(static_cast<std::size_t>(width) * height);
  // Blocks of about 16 by 16 pixels, rows first. A pixel is written by one task in each pass, so
  // the buffers need no lock.
  const tbb::blocked_range2d<int> pixels(0, height, 16, 0, width, 16);
  tbb::parallel_for(pixels, [&](const tbb::blocked_range2d<int>& r) {
    for (int y = r.rows().begin(); y != r.rows().end(); ++y)
      for (int x = r.cols().begin(); x != r.cols().end(); ++x) {
        const Hit hit = trace(scene.get(), cam, x + 0.5, y + 0.5);
        double rgb[3];
        shade(tile.mesh, cam, hit, rgb);
        std::uint8_t* p = view.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = toByte(rgb[c]);
        // A miss has infinite depth, the default of Hit, and the outline test below relies on
        // that.
        depth[static_cast<std::size_t>(y) * width + x] = hit.depth;
      }
  });
  // One ray per pixel leaves stairs along outlines, where one part of the
  // surface passes in front of another and where the shading jumps (folds
  // finer than a pixel); those pixels get four rays more.
  const float jump = static_cast<float>(4.0 / cam.scale);
  // Bytes rather than vector<bool>, whose packed bits would make tasks marking neighbouring pixels
  // write to the same word.
  std::vector<std::uint8_t> rough(depth.size(), 0);
  tbb::parallel_for(pixels, [&](const tbb::blocked_range2d<int>& r) {
    for (int y = r.rows().begin(); y != r.rows().end(); ++y)
      for (int x = r.cols().begin(); x != r.cols().end(); ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        const float d = depth[i];
        const std::uint8_t* p = view.at(x, y);
        const int neighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& n : neighbours) {
          const int nx = x + n[0], ny = y + n[1];
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const float e = depth[static_cast<std::size_t>(ny) * width + nx];
          const std::uint8_t* q = view.at(nx, ny);
          // Infinities are compared first, since the difference of two is not a number. One miss
          // beside one hit is an outline. Green values of 100 and 149 differ by 49 and mark the
          // pixel, 100 and 148 do not. The test is symmetric, so the pixels on both sides of a
          // jump are marked.
          if (std::isinf(d) != std::isinf(e) || (!std::isinf(d) && std::abs(d - e) > jump) ||
              std::abs(p[1] - q[1]) > kContrast) {
            rough[i] = 1;
            break;
          }
        }
      }
  });
  tbb::parallel_for(pixels, [&](const tbb::blocked_range2d<int>& r) {
    for (int y = r.rows().begin(); y != r.rows().end(); ++y)
      for (int x = r.cols().begin(); x != r.cols().end(); ++x) {
        if (!rough[static_cast<std::size_t>(y) * width + x]) continue;
        double sum[3] = {0, 0, 0};
        for (const auto& s : kEdgeSamples) {
          double rgb[3];
          // The four samples replace the colour of the centre ray and are not averaged with it.
          // The depth buffer keeps the centre's value, which the overlay compares against.
          shade(tile.mesh, cam, trace(scene.get(), cam, x + s[0], y + s[1]), rgb);
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
        std::uint8_t* p = view.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = toByte(sum[c] / 4);
      }
  });
  // The scene is no longer needed once the rays are done, so its memory goes before the drawing
  // below. The overlay has to follow the smoothing, which would otherwise paint over its edges;
  // the label and the legend come last to lie on top.
  scene.reset();
  if (tile.overlay.topology) drawOverlay(view, depth, tile.overlay, cam);
  drawLabel(view, tile.label, label);
  if (tile.legend) drawLegend(view, *tile.legend, label);
  return true;
}

// Needs a topology that is not null. Shading and overlay look up points and colours by vertex id,
// so the array lengths must match the vertex count before drawing. Empty colours are accepted as
// an unpainted shape. `index` counts from 0, the message from 1.
bool checkShape(const PreviewShape& shape, const char* what, std::size_t index,
                std::string* error) {
  if (shape.points.size() != 3 * shape.topology->vertexCount) {
    *error = "tile " + std::to_string(index + 1) + ": the " + what + " has " +
             std::to_string(shape.points.size() / 3) + " points for " +
             std::to_string(shape.topology->vertexCount) + " vertices";
    return false;
  }
  if (!shape.colours.empty() && shape.colours.size() != 3 * shape.topology->vertexCount) {
    *error = "tile " + std::to_string(index + 1) + ": the " + what + " has " +
             std::to_string(shape.colours.size() / 3) + " colours for " +
             std::to_string(shape.topology->vertexCount) + " vertices";
    return false;
  }
  return true;
}

}  // namespace

// Names match exactly, case included. `camera` is left alone when the name is unknown.
bool parsePreviewCamera(std::string_view name, PreviewCamera* camera) {
  static const std::pair<const char*, PreviewCamera> kNames[] = {{"front", PreviewCamera::Front},
                                                                 {"side", PreviewCamera::Side},
                                                                 {"top", PreviewCamera::Top},
                                                                 {"iso", PreviewCamera::Iso}};
  for (const auto& entry : kNames)
    if (name == entry.first) {
      *camera = entry.second;
      return true;
    }
  return false;
}

// Vertex ids must lie from 0 to vertexCount - 1, as they index the tables here unchecked. The
// triangles around vertex v end up in vertexTriangles from vertexTriangleStart[v] up to, but not
// including, vertexTriangleStart[v + 1].
std::shared_ptr<const PreviewTopology> PreviewTopology::fromFaces(
    const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
    std::size_t vertexCount, bool withEdges) {
  auto topo = std::make_shared<PreviewTopology>();
  topo->vertexCount = vertexCount;
  topo->triangles = fanTriangles(faceCounts, faceVertices);
  if (withEdges) topo->edges = tear::edgeEnds(faceCounts, faceVertices, vertexCount);
  // Which triangles meet at each vertex, for the vertex normals.
  const std::size_t triangleCount = topo->triangles.size() / 3;
  // Counts are stored one place late so that the running sum turns them into starts. Triangles
  // (0,1,2) and (0,2,3) on four vertices count as 0,2,1,2,1 and sum to 0,2,3,5,6: vertex 2 owns
  // entries 3 and 4.
  topo->vertexTriangleStart.assign(vertexCount + 1, 0);
  for (std::uint32_t v : topo->triangles) ++topo->vertexTriangleStart[v + 1];
  for (std::size_t v = 0; v < vertexCount; ++v)
    topo->vertexTriangleStart[v + 1] += topo->vertexTriangleStart[v];
  topo->vertexTriangles.resize(topo->triangles.size());
  // A copy of the starts that moves on as entries are filled, while the starts themselves stay
  // intact for readers.
  std::vector<std::uint32_t> cursor(topo->vertexTriangleStart.begin(),
                                    topo->vertexTriangleStart.end() - 1);
  for (std::size_t t = 0; t < triangleCount; ++t)
    for (int c = 0; c < 3; ++c)
      topo->vertexTriangles[cursor[topo->triangles[3 * t + c]]++] = static_cast<std::uint32_t>(t);
  return topo;
}

// Reads three doubles per vertex of the topology, so `xyz` must hold that many. A null topology
// gives an empty shape and `xyz` is not read.
PreviewShape PreviewShape::fromPoints(std::shared_ptr<const PreviewTopology> topology,
                                      const double* xyz) {
  PreviewShape shape;
  const std::size_t n = topology ? 3 * topology->vertexCount : 0;
  shape.points.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        shape.points[i] = static_cast<float>(xyz[i]);
                    });
  shape.topology = std::move(topology);
  return shape;
}

PreviewShape PreviewShape::fromPoints(std::shared_ptr<const PreviewTopology> topology,
                                      const float* xyz) {
  PreviewShape shape;
  const std::size_t n = topology ? 3 * topology->vertexCount : 0;
  shape.points.assign(xyz, xyz + n);
  shape.topology = std::move(topology);
  return shape;
}

const PreviewPalette& previewPalette() { return kPalette; }

// With no column count given, the grid is as near square as it gets: 7 tiles give 3 columns and 3
// rows. Columns beyond the tile count are dropped, so 7 tiles in 10 columns become 7 by 1. Zero
// tiles still give 1 by 1, which keeps the division valid.
void previewGrid(std::size_t tiles, int columns, int* usedColumns, int* rows) {
  std::size_t cols = columns > 0 ? static_cast<std::size_t>(columns)
                                 : static_cast<std::size_t>(std::ceil(std::sqrt(tiles)));
  cols = std::max<std::size_t>(1, std::min(cols, std::max<std::size_t>(1, tiles)));
  *usedColumns = static_cast<int>(cols);
  *rows = static_cast<int>((std::max<std::size_t>(1, tiles) + cols - 1) / cols);
}

bool checkPreviewLayout(std::size_t tiles, const PreviewLayout& layout, std::string* error) {
  if (layout.tileWidth < 1 || layout.tileHeight < 1 || layout.tileWidth > kPreviewMaxSide ||
      layout.tileHeight > kPreviewMaxSide) {
    *error = "tile size " + std::to_string(layout.tileWidth) + "x" +
             std::to_string(layout.tileHeight) + " is out of range (1 to " +
             std::to_string(kPreviewMaxSide) + " pixels per side)";
    return false;
  }
  if (layout.columns < 0) {
    *error = "column count " + std::to_string(layout.columns) + " is negative";
    return false;
  }
  if (tiles == 0) {
    *error = "no meshes to draw";
    return false;
  }
  int columns = 0, rows = 0;
  previewGrid(tiles, layout.columns, &columns, &rows);
  // Widened before multiplying, because the product of two ints could overflow.
  const std::int64_t width = std::int64_t{columns} * layout.tileWidth;
  const std::int64_t height = std::int64_t{rows} * layout.tileHeight;
  const std::string sheet = "a sheet of " + std::to_string(tiles) + " tiles would be " +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " pixels, more than the ";
  // libpng writes no side longer than this.
  constexpr std::int64_t kPngMaxSide = 1000000;
  // The sides are tested before the area: with both at most 1000000, their product below fits in
  // 64 bits.
  if (width > kPngMaxSide || height > kPngMaxSide) {
    *error = sheet + std::to_string(kPngMaxSide) +
             " a side a PNG may have; give fewer --columns or a smaller --size";
    return false;
  }
  if (width * height > kPreviewMaxPixels) {
    *error = sheet + std::to_string(kPreviewMaxPixels) + " allowed";
    return false;
  }
  return true;
}

// A failed check leaves `image` untouched, but a later failure leaves it sized and partly painted,
// so its contents count only when this returns true.
bool renderPreview(const std::vector<PreviewTile>& tiles, const PreviewLayout& layout,
                   PreviewImage* image, std::string* error) {
  if (!checkPreviewLayout(tiles.size(), layout, error)) return false;
  Bounds bounds;
  bool labelled = false;
  int legendRoom = 0;  // the tallest legend's band
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const PreviewTile& tile = tiles[i];
    if (!tile.mesh.topology || tile.mesh.topology->triangles.empty()) {
      *error = noFacesToDraw("tile " + std::to_string(i + 1));
      return false;
    }
    if (!checkShape(tile.mesh, "mesh", i, error)) return false;
    // One box grows over all tiles and overlays. Testing it after each tile lets the message name
    // the tile that brought the bad point.
    bounds.add(boundsOf(tile.mesh.points));
    if (tile.overlay.topology) {
      if (!checkShape(tile.overlay, "overlay", i, error)) return false;
      bounds.add(boundsOf(tile.overlay.points));
    }
    if (!bounds.finite) {
      *error = "tile " + std::to_string(i + 1) + " has a point that is not a finite number";
      return false;
    }
    labelled = labelled || !tile.label.empty();
    if (tile.legend)
      legendRoom = std::max(
          legendRoom, legendBand(*tile.legend, labelMetrics(layout.tileWidth, layout.tileHeight),
                                 layout.tileWidth));
  }

  int columns = 0, rows = 0;
  previewGrid(tiles.size(), layout.columns, &columns, &rows);
  const int tileW = layout.tileWidth, tileH = layout.tileHeight;
  image->width = columns * tileW;
  image->height = rows * tileH;
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  // Cells are first filled with the empty colour; tiles then paint their own background. With 7
  // tiles in a 3 by 3 grid, the last two cells keep it.
  image->rgb.assign(stride * image->height, 0);
  for (std::size_t p = 0; p < image->rgb.size(); p += 3)
    std::memcpy(&image->rgb[p], kPalette.empty, 3);

  const LabelMetrics label = labelMetrics(tileW, tileH);
  // The meshes are framed above the legends' band.
  const int framed = std::max(1, tileH - legendRoom);
  const Camera cam = frameCamera(layout.camera, bounds, tileW, framed, label, labelled);

  DeviceErrors errors;
  RTCDevice device = rtcNewDevice("verbose=0");
  if (!device) {
    *error = "ray tracer: cannot create a device (error " +
             std::to_string(rtcGetDeviceError(nullptr)) + ")";
    return false;
  }
  // The device holds a pointer to `errors`, so it is released before that goes out of scope.
  rtcSetDeviceErrorFunction(device, onDeviceError, &errors);

  // Tiles render side by side when small, fewer at once when each holds a
  // big scene, so memory stays bounded.
  std::size_t largest = 1;
  for (const PreviewTile& tile : tiles)
    largest = std::max(largest, tile.mesh.topology->triangles.size() / 3 * 64 +
                                    static_cast<std::size_t>(tileW) * tileH * 8);
  // The quotient is the batch size. A million triangles in a 1000 by 1000 tile count as 72000000,
  // and 2^30 over that allows 14 tiles. A tile above the budget gives 0, raised to 1; a thread
  // count reported as 0 is raised too, since clamp needs its upper bound no lower than its lower.
  const std::size_t budget = std::size_t{1} << 30;
  const std::size_t atOnce = std::clamp<std::size_t>(
      budget / largest, 1, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<bool> failed{false};
  for (std::size_t begin = 0; begin < tiles.size(); begin += atOnce) {
    const std::size_t end = std::min(tiles.size(), begin + atOnce);
    // The loop returns when the whole batch is done, so no more than `atOnce` scenes exist
    // together.
    tbb::parallel_for(begin, end, [&](std::size_t i) {
      const int column = static_cast<int>(i % columns);
      const int row = static_cast<int>(i / columns);
      TileView view;
      // In a sheet of 3 columns of 200 by 100 tiles the stride is 1800 bytes; tile 4 is at row 1,
      // column 1 and starts at byte 100 * 1800 + 200 * 3 = 180600.
      view.origin = image->rgb.data() + static_cast<std::size_t>(row) * tileH * stride +
                    static_cast<std::size_t>(column) * tileW * 3;
      view.stride = stride;
      view.width = tileW;
      view.height = tileH;
      for (int y = 0; y < tileH; ++y)
        for (int x = 0; x < tileW; ++x) std::memcpy(view.at(x, y), kPalette.background, 3);
      if (!renderTile(device, tiles[i], cam, label, view)) failed = true;
    });
  }
  rtcReleaseDevice(device);
  // Read without the lock, as the tasks have ended. An error reported by the device fails the
  // sheet even when all scenes were built.
  if (failed || !errors.first.empty()) {
    *error = errors.first.empty() ? "ray tracer: cannot build a scene" : errors.first;
    return false;
  }
  return true;
}

// Picks up to `wanted` frame numbers, evenly spread over the frames not skipped, first and last
// included when two or more are wanted. `skip` is empty or covers `count` frames.
std::vector<std::size_t> spreadFrames(std::size_t count, const std::vector<bool>& skip,
                                      std::size_t wanted) {
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < count; ++i)
    if (skip.empty() || !skip[i]) made.push_back(i);
  if (made.size() <= wanted || wanted == 0) return wanted == 0 ? std::vector<std::size_t>{} : made;
  std::vector<std::size_t> picked;
  for (std::size_t k = 0; k < wanted; ++k) {
    // Adding half the divisor rounds to the nearest place: 4 wanted of 6 gives places 0, 2, 3 and
    // 5. A single frame is the first one, which also avoids dividing by zero.
    const std::size_t at =
        wanted == 1 ? 0 : (k * (made.size() - 1) + (wanted - 1) / 2) / (wanted - 1);
    if (picked.empty() || picked.back() != made[at]) picked.push_back(made[at]);
  }
  return picked;
}
}  // namespace skerrow::preview
