#include "preview/shading.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "preview/colour_ramp.h"

namespace skerrow::preview {

namespace {

constexpr double kBackground[3] = {kPalette.background[0] / 255.0, kPalette.background[1] / 255.0,
                                   kPalette.background[2] / 255.0};
constexpr double kClay[3] = {0.80, 0.77, 0.71};
constexpr double kAmbient = 0.16;
constexpr std::uint8_t kOverlayTint[3] = {255, 146, 38};
// The most a pixel of the overlay covers, in front of the mesh and behind
// it: edges are combined by the largest cover, not added, so a driver of
// any density leaves the mesh showing through.
constexpr double kOverlayFront = 0.6;
constexpr double kOverlayBehind = 0.25;
// Corners whose vertex normal leans further than this from their face keep
// the face's own normal, so a cube stays a cube.
const double kCreaseCos = std::cos(40.0 * 3.14159265358979323846 / 180.0);

// The normal of the faces around a vertex, each weighted by its angle
// there: unlike area weights, the same however the polygons were split.
Vec3 vertexNormal(const PreviewTopology& topo, const float* points, std::uint32_t vertex) {
  Vec3 sum;
  const Vec3 here = pointAt(points, vertex);
  for (std::uint32_t k = topo.vertexTriangleStart[vertex]; k < topo.vertexTriangleStart[vertex + 1];
       ++k) {
    const std::uint32_t* t = topo.triangles.data() + 3 * topo.vertexTriangles[k];
    const int corner = t[0] == vertex ? 0 : t[1] == vertex ? 1 : 2;
    const Vec3 next = pointAt(points, t[(corner + 1) % 3]) - here;
    const Vec3 previous = pointAt(points, t[(corner + 2) % 3]) - here;
    const Vec3 normal = cross(next, previous);
    const double sine = std::sqrt(dot(normal, normal));
    if (sine == 0.0) continue;
    sum = sum + normal * (std::atan2(sine, dot(next, previous)) / sine);
  }
  return normalized(sum);
}

// Draws a line one pixel wide, with coverage-weighted pixels, into the
// tile's overlay cover; the parts behind the surface cover less.
void drawEdge(const TileView& tile, const std::vector<float>& depth, std::vector<float>* cover,
              double x0, double y0, double d0, double x1, double y1, double d1, double tolerance) {
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(d0, d1);
  }
  const double dx = x1 - x0;
  const double gradient = dx > 1e-9 ? (y1 - y0) / dx : 0.0;
  const double depthGradient = dx > 1e-9 ? (d1 - d0) / dx : 0.0;
  const auto plot = [&](long a, long b, double coverage, double d) {
    const long x = steep ? b : a;
    const long y = steep ? a : b;
    if (x < 0 || y < 0 || x >= tile.width || y >= tile.height || coverage <= 0.0) return;
    const std::size_t i = static_cast<std::size_t>(y) * tile.width + static_cast<std::size_t>(x);
    const bool hidden = d > depth[i] + tolerance;
    const float alpha = static_cast<float>(coverage * (hidden ? kOverlayBehind : kOverlayFront));
    (*cover)[i] = std::max((*cover)[i], alpha);
  };
  // Pixel centres sit at half coordinates.
  const long first = std::lround(std::floor(x0));
  const long last = std::lround(std::floor(x1));
  const long span = last - first;
  const long limit = steep ? tile.height : tile.width;
  for (long a = std::max(first, -1L); a <= std::min(last, limit); ++a) {
    const double xc = span == 0 ? (x0 + x1) / 2 : std::clamp(a + 0.5, x0, x1);
    const double y = y0 + gradient * (xc - x0) - 0.5;
    const double d = d0 + depthGradient * (xc - x0);
    const double base = std::floor(y);
    const double fraction = y - base;
    const long b = static_cast<long>(base);
    plot(a, b, 1.0 - fraction, d);
    plot(a, b + 1, fraction, d);
  }
}

}  // namespace

// Headlight diffuse with a little ambient; both sides of a face are lit.
void shade(const PreviewShape& shape, const Camera& cam, const Hit& hit, double rgb[3]) {
  if (!hit.hit) {
    for (int c = 0; c < 3; ++c) rgb[c] = kBackground[c];
    return;
  }
  const PreviewTopology& topo = *shape.topology;
  const float* points = shape.points.data();
  const std::uint32_t* t = topo.triangles.data() + 3 * static_cast<std::size_t>(hit.triangle);
  const Vec3 a = pointAt(points, t[0]);
  const Vec3 face = normalized(cross(pointAt(points, t[1]) - a, pointAt(points, t[2]) - a));
  const double weights[3] = {1.0 - hit.u - hit.v, hit.u, hit.v};
  Vec3 normal;
  for (int corner = 0; corner < 3; ++corner) {
    Vec3 n = vertexNormal(topo, points, t[corner]);
    if (dot(n, face) < kCreaseCos) n = face;
    normal = normal + n * weights[corner];
  }
  normal = normalized(normal);
  if (dot(normal, normal) == 0.0) normal = face;
  const double diffuse = std::abs(dot(normal, cam.forward));
  if (shadeColours(shape, t, weights, diffuse, rgb)) return;
  for (int c = 0; c < 3; ++c) rgb[c] = kClay[c] * (kAmbient + (1.0 - kAmbient) * diffuse);
}

void drawOverlay(const TileView& tile, const std::vector<float>& depth, const PreviewShape& shape,
                 const Camera& cam) {
  const PreviewTopology& topo = *shape.topology;
  // Within a few pixels' depth an edge lying on the surface counts as in front.
  const double tolerance = 3.0 / cam.scale;
  const std::size_t edges = topo.edges.size() / 2;
  std::vector<double> projected(3 * topo.vertexCount);
  for (std::size_t v = 0; v < topo.vertexCount; ++v)
    cam.project(pointAt(shape.points.data(), static_cast<std::uint32_t>(v)), &projected[3 * v],
                &projected[3 * v + 1], &projected[3 * v + 2]);
  std::vector<float> cover(depth.size(), 0.0f);
  for (std::size_t e = 0; e < edges; ++e) {
    const double* a = &projected[3 * topo.edges[2 * e]];
    const double* b = &projected[3 * topo.edges[2 * e + 1]];
    drawEdge(tile, depth, &cover, a[0], a[1], a[2], b[0], b[1], b[2], tolerance);
  }
  for (int y = 0; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x) {
      const float alpha = cover[static_cast<std::size_t>(y) * tile.width + x];
      if (alpha > 0.0f) blend(tile.at(x, y), kOverlayTint, alpha);
    }
}
}  // namespace skerrow::preview
