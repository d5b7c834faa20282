/*
 * Renders triangle meshes into a sheet of equally sized tiles and encodes the sheet as a PNG.
 * PreviewRecorder turns sets of points into tiles that share one face topology; renderPreview
 * checks them, frames one orthographic camera around them all, and lets renderTile trace, refine,
 * overlay and label each tile in its own part of the image. Tiles run in parallel and share the
 * camera and the Embree device, whose first error is kept and reported once the tiles are done.
 * Matrices must be set before the add calls they are meant for.
 */
#include "preview.h"

#include <embree3/rtcore.h>
#include <png.h>
#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "commands.h"
#include "file_io.h"

namespace skerrow::app {

namespace {

// --- Small vector maths --------------------------------------------------

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector of length zero comes back as zero instead of NaN; shade relies on this to recognise
// normals that cancelled out.
Vec3 normalized(Vec3 a) {
  const double length = std::sqrt(dot(a, a));
  return length > 0.0 ? a * (1.0 / length) : Vec3{};
}

// The id is widened before the multiplication, since 3 * id would wrap in 32 bits from id
// 1431655766 on.
Vec3 pointAt(const float* points, std::uint32_t id) {
  const float* p = points + 3 * static_cast<std::size_t>(id);
  return {p[0], p[1], p[2]};
}

// --- Colours ---------------------------------------------------------------

constexpr PreviewPalette kPalette = {{38, 41, 47}, {24, 26, 30}};
// The same bytes as the first colour of kPalette, written as fractions so that a ray that misses
// comes out of toByte as exactly 38, 41, 47. Change both together.
constexpr double kBackground[3] = {38 / 255.0, 41 / 255.0, 47 / 255.0};
constexpr double kClay[3] = {0.80, 0.77, 0.71};
constexpr double kAmbient = 0.16;
constexpr std::uint8_t kOverlayTint[3] = {255, 146, 38};
constexpr double kOverlayFront = 0.9;   // opacity of driver edges before the mesh
constexpr double kOverlayBehind = 0.3;  // and of those it hides
// Corners whose vertex normal leans further than this from their face keep
// the face's own normal, so a cube stays a cube.
const double kCreaseCos = std::cos(40.0 * 3.14159265358979323846 / 180.0);

// Clamping comes before the conversion, so a value slightly above 1 gives 255 and does not wrap.
// For example 0.80 gives 204.
std::uint8_t toByte(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Moves each channel towards the tint by the fraction alpha, which has to lie in 0 to 1 for the
// result to fit a byte. A channel of 38 with tint 255 and alpha 0.9 becomes 38 + 217 * 0.9,
// rounded to 233.
void blend(std::uint8_t* pixel, const std::uint8_t tint[3], double alpha) {
  for (int c = 0; c < 3; ++c)
    pixel[c] = static_cast<std::uint8_t>(
        std::lround(pixel[c] + (static_cast<double>(tint[c]) - pixel[c]) * alpha));
}

// --- The label font: 5 x 8 cells, the last row for descenders ---------------

struct Glyph {
  char c;
  // Font reads characters 0 to 4 of all eight rows, so a new glyph needs eight strings of at least
  // five characters.
  const char* rows[8];
};

// clang-format off
const Glyph kGlyphs[] = {
  {'0', {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX.", "....."}},
  {'1', {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'2', {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX", "....."}},
  {'3', {"XXXXX", "...X.", "..X..", "...X.", "....X", "X...X", ".XXX.", "....."}},
  {'4', {"...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X.", "....."}},
  {'5', {"XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX.", "....."}},
  {'6', {"..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX.", "....."}},
  {'7', {"XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X...", "....."}},
  {'8', {".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX.", "....."}},
  {'9', {".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX..", "....."}},
  {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", "....."}},
  {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX.", "....."}},
  {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX.", "....."}},
  {'D', {"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX..", "....."}},
  {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX", "....."}},
  {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X....", "....."}},
  {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX", "....."}},
  {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", "....."}},
  {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'J', {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX..", "....."}},
  {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X", "....."}},
  {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX", "....."}},
  {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X", "....."}},
  {'N', {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "....."}},
  {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X....", "....."}},
  {'Q', {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X", "....."}},
  {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X", "....."}},
  {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX.", "....."}},
  {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X..", "....."}},
  {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X..", "....."}},
  {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X.", "....."}},
  {'X', {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X", "....."}},
  {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X..", "....."}},
  {'Z', {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX", "....."}},
  {'a', {".....", ".....", ".XXX.", "....X", ".XXXX", "X...X", ".XXXX", "....."}},
  {'b', {"X....", "X....", "XXXX.", "X...X", "X...X", "X...X", "XXXX.", "....."}},
  {'c', {".....", ".....", ".XXX.", "X....", "X....", "X...X", ".XXX.", "....."}},
  {'d', {"....X", "....X", ".XXXX", "X...X", "X...X", "X...X", ".XXXX", "....."}},
  {'e', {".....", ".....", ".XXX.", "X...X", "XXXXX", "X....", ".XXX.", "....."}},
  {'f', {"..XX.", ".X..X", ".X...", "XXX..", ".X...", ".X...", ".X...", "....."}},
  {'g', {".....", ".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", ".XXX."}},
  {'h', {"X....", "X....", "X.XX.", "XX..X", "X...X", "X...X", "X...X", "....."}},
  {'i', {"..X..", ".....", ".XX..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'j', {"...X.", ".....", "..XX.", "...X.", "...X.", "...X.", "X..X.", ".XX.."}},
  {'k', {"X....", "X....", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "....."}},
  {'l', {".XX..", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'m', {".....", ".....", "XX.X.", "X.X.X", "X.X.X", "X.X.X", "X.X.X", "....."}},
  {'n', {".....", ".....", "X.XX.", "XX..X", "X...X", "X...X", "X...X", "....."}},
  {'o', {".....", ".....", ".XXX.", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'p', {".....", ".....", "XXXX.", "X...X", "X...X", "XXXX.", "X....", "X...."}},
  {'q', {".....", ".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", "....X"}},
  {'r', {".....", ".....", "X.XX.", "XX..X", "X....", "X....", "X....", "....."}},
  {'s', {".....", ".....", ".XXXX", "X....", ".XXX.", "....X", "XXXX.", "....."}},
  {'t', {".X...", ".X...", "XXX..", ".X...", ".X...", ".X..X", "..XX.", "....."}},
  {'u', {".....", ".....", "X...X", "X...X", "X...X", "X..XX", ".XX.X", "....."}},
  {'v', {".....", ".....", "X...X", "X...X", "X...X", ".X.X.", "..X..", "....."}},
  {'w', {".....", ".....", "X...X", "X...X", "X.X.X", "X.X.X", ".X.X.", "....."}},
  {'x', {".....", ".....", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "....."}},
  {'y', {".....", ".....", "X...X", "X...X", "X...X", ".XXXX", "....X", ".XXX."}},
  {'z', {".....", ".....", "XXXXX", "...X.", "..X..", ".X...", "XXXXX", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX..", "....."}},
  {'-', {".....", ".....", ".....", "XXXXX", ".....", ".....", ".....", "....."}},
  {'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"}},
  {'/', {"....X", "....X", "...X.", "..X..", ".X...", "X....", "X....", "....."}},
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  {'?', {".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X..", "....."}},
};
// clang-format on

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;
// One empty column and one empty row keep neighbouring characters apart.
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kCellHeight = kGlyphHeight + 1;

// One row bit mask per glyph row, indexed by character; characters
// without a glyph are drawn as '?'.
struct Font {
  std::array<std::array<std::uint8_t, kGlyphHeight>, 128> rows{};
  // Packs each row into a byte with the leftmost column in bit 0, so ".XXX." becomes binary 01110,
  // or 14. drawLabel tests the bits in the same order.
  Font() {
    std::array<bool, 128> known{};
    for (const Glyph& glyph : kGlyphs) {
      const auto c = static_cast<unsigned char>(glyph.c);
      for (int r = 0; r < kGlyphHeight; ++r)
        for (int x = 0; x < kGlyphWidth; ++x)
          if (glyph.rows[r][x] == 'X') rows[c][r] |= static_cast<std::uint8_t>(1u << x);
      known[c] = true;
    }
    // Runs after the glyphs are loaded, because it copies the finished '?' entry; the table must
    // therefore keep a '?' glyph.
    for (std::size_t c = 0; c < rows.size(); ++c)
      if (!known[c]) rows[c] = rows['?'];
  }
  // Codes from 128 up share the '?' entry, so a character that takes two bytes in UTF-8 is drawn
  // as two question marks.
  const std::array<std::uint8_t, kGlyphHeight>& glyph(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return rows[u < 128 ? u : static_cast<unsigned char>('?')];
  }
};

const Font& font() {
  // Tiles drawn in parallel may get here at the same time; the language guarantees that a local
  // static is built once, with the other threads waiting for it.
  static const Font instance;
  return instance;
}

// How big labels are drawn in a tile, and the band above the meshes kept
// free for them; no label in tiles too small to read one.
struct LabelMetrics {
  int scale = 0;  // 0: no labels
  int pad = 0;
  int band = 0;
};

// Sizes follow the shorter side in whole steps, so glyph pixels stay square blocks. A 512x512 tile
// gets scale 2, pad 5 and band 9 * 2 + 2 * 5 = 28 pixels; sides from 48 to 511 get scale 1. Below
// 48 the zero scale makes drawLabel return at once and the zero band reserves nothing.
LabelMetrics labelMetrics(int width, int height) {
  LabelMetrics m;
  const int side = std::min(width, height);
  if (side < 48) return m;
  m.scale = std::max(1, side / 256);
  m.pad = 2 * m.scale + 1;
  m.band = kCellHeight * m.scale + 2 * m.pad;
  return m;
}

// A view of one tile's pixels inside the sheet.
struct TileView {
  std::uint8_t* origin = nullptr;  // top left pixel
  std::size_t stride = 0;          // bytes per sheet row
  int width = 0;
  int height = 0;
  // Does no range check: callers clip x and y first, as a column past the width would land in the
  // next tile of the sheet.
  std::uint8_t* at(int x, int y) const {
    return origin + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
  }
};

void drawLabel(const TileView& tile, const std::string& label, const LabelMetrics& m) {
  if (m.scale == 0 || label.empty()) return;
  // The number of whole characters that fit. At 512 pixels wide with scale 2 and pad 5 this is
  // (512 - 20) / 12 = 41.
  const int room = (tile.width - 4 * m.pad) / (kCellWidth * m.scale);
  // A shortened text needs two dots and at least one character of the name, so with less room
  // nothing is drawn.
  if (room < 3) return;
  // A long name keeps its end, where names of one run differ.
  std::string text = label;
  // With room for 41 characters a longer label becomes two dots and its last 39 characters, again
  // 41 in all.
  if (static_cast<int>(text.size()) > room) text = ".." + text.substr(text.size() - (room - 2));
  const int boxWidth = static_cast<int>(text.size()) * kCellWidth * m.scale + m.pad;
  const int boxHeight = kCellHeight * m.scale + m.pad;
  const std::uint8_t shadow[3] = {0, 0, 0};
  const std::uint8_t ink[3] = {238, 238, 238};
  // Darkens the picture by half under the text first, so the light ink stays readable on bright
  // clay.
  for (int y = m.pad; y < m.pad + boxHeight && y < tile.height; ++y)
    for (int x = m.pad; x < m.pad + boxWidth && x < tile.width; ++x)
      blend(tile.at(x, y), shadow, 0.5);
  const int left = m.pad + m.pad / 2 + m.scale;
  const int top = m.pad + m.pad / 2 + m.scale / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& rows = font().glyph(text[i]);
    const int cellX = left + static_cast<int>(i) * kCellWidth * m.scale;
    for (int r = 0; r < kGlyphHeight; ++r)
      for (int c = 0; c < kGlyphWidth; ++c) {
        // Each set bit becomes a block of scale by scale pixels; pixels outside the tile are
        // dropped one by one below.
        if (!(rows[r] & (1u << c))) continue;
        for (int dy = 0; dy < m.scale; ++dy)
          for (int dx = 0; dx < m.scale; ++dx) {
            const int x = cellX + c * m.scale + dx;
            const int y = top + r * m.scale + dy;
            if (x < tile.width && y < tile.height) std::memcpy(tile.at(x, y), ink, 3);
          }
      }
  }
}

// --- Camera ------------------------------------------------------------------

struct Bounds {
  // The box starts inside out, so the first point added sets both corners and no special case is
  // needed for it.
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()};
  bool finite = true;

  // Testing x alone is enough, because adding a point updates the three axes together.
  bool empty() const { return lo.x > hi.x; }
  void add(Vec3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // An empty box contributes its finite flag but no corners: adding its infinite corners would
  // stretch the result to infinity.
  void add(const Bounds& other) {
    finite = finite && other.finite;
    if (!other.empty()) {
      add(other.lo);
      add(other.hi);
    }
  }
};

Bounds boundsOf(const std::vector<float>& points) {
  const std::size_t count = points.size() / 3;
  // Each worker grows a box of its own, starting from the empty one, and the boxes are merged
  // pairwise. Minimum and maximum do not depend on order, so the result is the same however the
  // range was split.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, 1 << 14), Bounds{},
      [&](const tbb::blocked_range<std::size_t>& range, Bounds b) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const float* p = points.data() + 3 * i;
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            // The point is left out of the box but remembered in the flag, which renderPreview
            // turns into an error before the box is used for framing.
            b.finite = false;
            continue;
          }
          b.add(Vec3{p[0], p[1], p[2]});
        }
        return b;
      },
      [](Bounds a, const Bounds& b) {
        a.add(b);
        return a;
      });
}

// An orthographic camera: pixel (px, py) of a tile looks along `forward`
// through the point origin + right * u + up * v, u and v in world units.
struct Camera {
  // These three are unit vectors at right angles to each other, which lets rayOrigin and project
  // undo one another with plain dot products.
  Vec3 right, up, forward;
  double uMin = 0.0, vMax = 0.0;  // the world at the framed area's top left
  double offsetX = 0.0, offsetY = 0.0;
  double scale = 1.0;       // pixels per world unit
  double depthStart = 0.0;  // where rays start along forward
  // The ray tracer works in floats, and takes no coordinate beyond about
  // 1e18: it sees the scene moved to `center` and divided by `unit`, its
  // size, so that what it is given lies within a few units of the origin.
  Vec3 center{0, 0, 0};
  // Kept above zero by frameCamera, since toTracer divides by it.
  double unit = 1.0;

  // A world point as the ray tracer sees it.
  Vec3 toTracer(Vec3 p) const {
    return {(p.x - center.x) / unit, (p.y - center.y) / unit, (p.z - center.z) / unit};
  }
  Vec3 rayOrigin(double px, double py) const {
    // Turns pixels into world units. Pixel y grows downwards while v grows upwards, hence the
    // subtraction on the next line; project applies the inverse, so overlay edges land on the
    // pixels whose rays hit the same place.
    const double u = uMin + (px - offsetX) / scale;
    const double v = vMax - (py - offsetY) / scale;
    return right * u + up * v + forward * depthStart;
  }
  // A world point as pixel coordinates and its depth along a ray.
  void project(Vec3 p, double* px, double* py, double* depth) const {
    *px = offsetX + (dot(p, right) - uMin) * scale;
    *py = offsetY + (vMax - dot(p, up)) * scale;
    *depth = dot(p, forward) - depthStart;
  }
};

// Right is derived as forward x up, so changing either vector also turns the picture sideways.
// Front gives +x to the right, side gives -z and top gives +x.
void cameraAxes(PreviewCamera which, Vec3* right, Vec3* up, Vec3* forward) {
  switch (which) {
    case PreviewCamera::Front:
      *forward = {0, 0, -1};
      *up = {0, 1, 0};
      break;
    case PreviewCamera::Side:
      *forward = {-1, 0, 0};
      *up = {0, 1, 0};
      break;
    // Looking straight down, y cannot serve as the up direction, so -z points to the top of the
    // picture.
    case PreviewCamera::Top:
      *forward = {0, -1, 0};
      *up = {0, 0, -1};
      break;
    case PreviewCamera::Iso: {
      *forward = normalized(Vec3{-1, -1, -1});
      // Removes from the y axis its part along the view direction, so world vertical stays
      // vertical in the picture and up is perpendicular to forward.
      const Vec3 y{0, 1, 0};
      *up = normalized(y - *forward * dot(y, *forward));
      break;
    }
  }
  *right = cross(*forward, *up);
}

// Fits the box into the tile, centred in the room left by the margins and the label band. The
// scale is the same in both directions, so shapes keep their proportions. The box must hold at
// least one point; an empty one would carry infinities into each field.
Camera frameCamera(PreviewCamera which, const Bounds& bounds, int width, int height,
                   const LabelMetrics& label, bool labelled) {
  Camera cam;
  cameraAxes(which, &cam.right, &cam.up, &cam.forward);
  double u0 = std::numeric_limits<double>::infinity(), u1 = -u0;
  double v0 = u0, v1 = -u0, d0 = u0, d1 = -u0;
  // The three bits of the corner number choose low or high on x, y and z. The extremes of a box
  // along a direction lie at its corners, so eight projections bound the whole scene.
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{corner & 1 ? bounds.hi.x : bounds.lo.x, corner & 2 ? bounds.hi.y : bounds.lo.y,
                 corner & 4 ? bounds.hi.z : bounds.lo.z};
    u0 = std::min(u0, dot(p, cam.right));
    u1 = std::max(u1, dot(p, cam.right));
    v0 = std::min(v0, dot(p, cam.up));
    v1 = std::max(v1, dot(p, cam.up));
    d0 = std::min(d0, dot(p, cam.forward));
    d1 = std::max(d1, dot(p, cam.forward));
  }
  // Six per cent of the shorter side, at least one pixel. For a labelled 512x512 tile the margin
  // is 31, the top is 31 + 28 = 59, and 450 by 422 pixels are left for the mesh.
  const double margin = std::max(1.0, std::round(0.06 * std::min(width, height)));
  const double top = margin + (labelled ? label.band : 0);
  const double roomX = std::max(1.0, width - 2 * margin);
  const double roomY = std::max(1.0, height - top - margin);
  const double extentU = u1 - u0, extentV = v1 - v0;
  // Includes the depth, so a flat sheet seen edge on or a line seen end on still yields a usable
  // unit.
  const double size = std::max({extentU, extentV, std::abs(d1 - d0)});
  // An extent of zero must not be divided by, so a scene without width or height is fitted along
  // the other direction, and one without either falls back to its overall size.
  if (extentU > 0.0 && extentV > 0.0)
    cam.scale = std::min(roomX / extentU, roomY / extentV);
  else if (extentU > 0.0)
    cam.scale = roomX / extentU;
  else if (extentV > 0.0)
    cam.scale = roomY / extentV;
  else
    cam.scale = std::min(roomX, roomY) / std::max(1.0, size);
  cam.uMin = u0;
  cam.vMax = v1;
  cam.offsetX = margin + (roomX - extentU * cam.scale) / 2;
  cam.offsetY = top + (roomY - extentV * cam.scale) / 2;
  cam.unit = size > 0.0 ? size : 1.0;
  // Rays start one unit in front of the nearest corner. In tracer coordinates that is a distance
  // of 1, far enough that rounding to float does not put the origin behind the surface.
  cam.depthStart = d0 - cam.unit;
  cam.center = (bounds.lo + bounds.hi) * 0.5;
  return cam;
}

// --- Tracing one tile ----------------------------------------------------------

struct DeviceErrors {
  // Guards first, because tiles build scenes and trace on several threads and an error may be
  // reported from more than one of them.
  std::mutex mutex;
  std::string first;
};

void onDeviceError(void* user, RTCError code, const char* message) {
  auto* errors = static_cast<DeviceErrors*>(user);
  std::lock_guard<std::mutex> lock(errors->mutex);
  // Later errors are often consequences of the first, so the first one is kept.
  if (!errors->first.empty()) return;
  errors->first = "ray tracer: ";
  errors->first += message ? std::string(message) : "error " + std::to_string(code);
}

struct SceneDeleter {
  void operator()(RTCSceneTy* scene) const { rtcReleaseScene(scene); }
};
using ScenePtr = std::unique_ptr<RTCSceneTy, SceneDeleter>;

// Copies the points in tracer coordinates and borrows the triangle indices, so the shape's
// topology has to outlive the returned scene. Returns null when an object or the vertex buffer
// cannot be made; errors during the commits reach onDeviceError instead, which is why
// renderPreview looks at both.
ScenePtr buildScene(RTCDevice device, const PreviewShape& shape, const Camera& cam) {
  const PreviewTopology& topo = *shape.topology;
  ScenePtr scene(rtcNewScene(device));
  if (!scene) return nullptr;
  // Few rays per triangle: the quickest build pays off best.
  rtcSetSceneBuildQuality(scene.get(), RTC_BUILD_QUALITY_LOW);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  if (!geometry) return nullptr;
  rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_LOW);
  // The points go into a buffer of the ray tracer's, padded as it reads
  // vertices; the triangles, the same for every tile of a topology, are
  // lent to it: the tile holds them until the scene is released.
  auto* vertices = static_cast<float*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                              3 * sizeof(float), std::max<std::size_t>(1, topo.vertexCount)));
  if (!vertices) {
    // The geometry is a bare handle without an owner object, so this early return has to release
    // it by hand; the scene releases itself.
    rtcReleaseGeometry(geometry);
    return nullptr;
  }
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                             topo.triangles.data(), 0, 3 * sizeof(std::uint32_t),
                             topo.triangles.size() / 3);
  // Subtracting the centre and dividing happen in double, before the cast to float, so a small
  // mesh far from the origin keeps its detail.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, topo.vertexCount, 1 << 14),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          const Vec3 p = cam.toTracer(pointAt(shape.points.data(), static_cast<std::uint32_t>(v)));
          vertices[3 * v] = static_cast<float>(p.x);
          vertices[3 * v + 1] = static_cast<float>(p.y);
          vertices[3 * v + 2] = static_cast<float>(p.z);
        }
      });
  // The vertices must be filled in before this commit, and the geometry committed and attached
  // before the scene is committed, which builds the search structure over them.
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene.get(), geometry);
  // The scene took its own reference when the geometry was attached, so this drops only ours and
  // releasing the scene frees the geometry.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene.get());
  return scene;
}

struct Hit {
  bool hit = false;
  // Infinity stands for no surface: the outline search tells background from mesh by it, and
  // overlay edges over background always count as in front.
  float depth = std::numeric_limits<float>::infinity();
  std::uint32_t triangle = 0;
  float u = 0.0f, v = 0.0f;
};

// Follows one ray from pixel position (px, py), where x + 0.5 is the middle of pixel x, to the
// nearest triangle. It only reads the scene and camera, so many threads may call it on one
// committed scene.
Hit trace(RTCScene scene, const Camera& cam, double px, double py) {
  const Vec3 origin = cam.toTracer(cam.rayOrigin(px, py));
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
  // The structure starts uninitialised, so the ray's fields are set one by one; the invalid ids
  // are what marks a miss after the call.
  RTCRayHit rh;
  rh.ray.org_x = static_cast<float>(origin.x);
  rh.ray.org_y = static_cast<float>(origin.y);
  rh.ray.org_z = static_cast<float>(origin.z);
  rh.ray.dir_x = static_cast<float>(cam.forward.x);
  rh.ray.dir_y = static_cast<float>(cam.forward.y);
  rh.ray.dir_z = static_cast<float>(cam.forward.z);
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = std::numeric_limits<float>::infinity();
  rh.ray.time = 0.0f;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  Hit hit;
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return hit;
  hit.hit = true;
  // The direction has length 1, so tfar is the distance in tracer units; multiplying by unit gives
  // world units from depthStart, the same measure project returns for overlay edges.
  hit.depth = static_cast<float>(rh.ray.tfar * cam.unit);
  hit.triangle = rh.hit.primID;
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  return hit;
}

// The normal of the faces around a vertex, each weighted by its angle
// there: unlike area weights, the same however the polygons were split.
Vec3 vertexNormal(const PreviewTopology& topo, const float* points, std::uint32_t vertex) {
  Vec3 sum;
  const Vec3 here = pointAt(points, vertex);
  // The triangles of a vertex are the slice of vertexTriangles between its start and the start of
  // the next vertex, as laid out by fromFaces.
  for (std::uint32_t k = topo.vertexTriangleStart[vertex]; k < topo.vertexTriangleStart[vertex + 1];
       ++k) {
    const std::uint32_t* t = topo.triangles.data() + 3 * topo.vertexTriangles[k];
    // The other two corners are taken in winding order from here, so the cross product points to
    // the same side whichever corner the vertex is.
    const int corner = t[0] == vertex ? 0 : t[1] == vertex ? 1 : 2;
    const Vec3 next = pointAt(points, t[(corner + 1) % 3]) - here;
    const Vec3 previous = pointAt(points, t[(corner + 2) % 3]) - here;
    const Vec3 normal = cross(next, previous);
    const double sine = std::sqrt(dot(normal, normal));
    // A triangle with no area at this corner has no direction to add, and the division below would
    // be by zero.
    if (sine == 0.0) continue;
    // The cross and dot products carry the same factor of both edge lengths, so atan2 gives the
    // plain angle, and dividing by sine makes the normal unit length. A square corner counts as 90
    // degrees whether it is one triangle's corner or two of 45 each.
    sum = sum + normal * (std::atan2(sine, dot(next, previous)) / sine);
  }
  return normalized(sum);
}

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
  // The winding decides the sign of this normal. It must match that of vertexNormal for the crease
  // test; the absolute value taken further down makes the lighting itself independent of it.
  const Vec3 face = normalized(cross(pointAt(points, t[1]) - a, pointAt(points, t[2]) - a));
  // Embree's u and v belong to the second and third corner; the first gets the rest, so the
  // weights sum to 1.
  const double weights[3] = {1.0 - hit.u - hit.v, hit.u, hit.v};
  Vec3 normal;
  for (int corner = 0; corner < 3; ++corner) {
    Vec3 n = vertexNormal(topo, points, t[corner]);
    // The limit is about 0.766. At a cube's corner the vertex normal leans about 54.7 degrees from
    // each face, a cosine of 0.577, so the face normal is used and the edge stays sharp. A vertex
    // normal that cancelled to zero gives 0 and takes the same way.
    if (dot(n, face) < kCreaseCos) n = face;
    normal = normal + n * weights[corner];
  }
  normal = normalized(normal);
  if (dot(normal, normal) == 0.0) normal = face;
  // The light shines along the view direction, so a face seen head on is brightest and one seen
  // edge on gets ambient light alone.
  const double diffuse = std::abs(dot(normal, cam.forward));
  // The two parts sum to 1 at full light, so the clay colour is never exceeded. At 60 degrees
  // diffuse is 0.5 and the factor is 0.16 + 0.84 * 0.5 = 0.58.
  for (int c = 0; c < 3; ++c) rgb[c] = kClay[c] * (kAmbient + (1.0 - kAmbient) * diffuse);
}

// Rotated-grid positions inside a pixel for the pixels on an outline.
// Neighbours further apart than this in green get more rays.
constexpr int kContrast = 48;
// No two samples share an x or a y, so a nearly upright or nearly level outline crosses them one
// at a time and gets in-between shades.
constexpr double kEdgeSamples[4][2] = {
    {0.375, 0.125}, {0.875, 0.375}, {0.625, 0.875}, {0.125, 0.625}};

// Draws a line with coverage-weighted pixels; the parts behind the
// surface show fainter.
void drawEdge(const TileView& tile, const std::vector<float>& depth, double x0, double y0,
              double d0, double x1, double y1, double d1, double tolerance) {
  // The loop walks along the longer direction, so the line has no gaps; for steep lines x and y
  // trade places here and plot swaps them back.
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    // The depths belong to the end points and must be swapped with them, or the hidden part would
    // be drawn at the wrong end.
    std::swap(d0, d1);
  }
  const double dx = x1 - x0;
  // After the swaps dx is the larger extent, so a tiny dx means the whole edge is practically a
  // point and a slope of zero does.
  const double gradient = dx > 1e-9 ? (y1 - y0) / dx : 0.0;
  const double depthGradient = dx > 1e-9 ? (d1 - d0) / dx : 0.0;
  const auto plot = [&](long a, long b, double coverage, double d) {
    const long x = steep ? b : a;
    const long y = steep ? a : b;
    if (x < 0 || y < 0 || x >= tile.width || y >= tile.height || coverage <= 0.0) return;
    const std::size_t i = static_cast<std::size_t>(y) * tile.width + static_cast<std::size_t>(x);
    // The tolerance is in world units. Where the ray hit nothing the stored depth is infinite, so
    // the edge is drawn at full strength.
    const bool hidden = d > depth[i] + tolerance;
    blend(tile.at(static_cast<int>(x), static_cast<int>(y)), kOverlayTint,
          coverage * (hidden ? kOverlayBehind : kOverlayFront));
  };
  // Pixel centres sit at half coordinates.
  const long first = std::lround(std::floor(x0));
  const long last = std::lround(std::floor(x1));
  const long span = last - first;
  const long limit = steep ? tile.height : tile.width;
  // Limits the walk to the tile plus one step on either side, so the loop stays short for an edge
  // that reaches far outside; plot discards what still falls out.
  for (long a = std::max(first, -1L); a <= std::min(last, limit); ++a) {
    // An edge within a single column is sampled at its middle; otherwise the clamp keeps the first
    // and last samples on the edge instead of extending the line beyond its ends.
    const double xc = span == 0 ? (x0 + x1) / 2 : std::clamp(a + 0.5, x0, x1);
    // Taking off 0.5 turns a position into an index counted from pixel centres. A line at 10.0
    // gives 9.5, so pixels 9 and 10 get half the coverage each; a line at 10.5 falls on pixel 10
    // alone.
    const double y = y0 + gradient * (xc - x0) - 0.5;
    const double d = d0 + depthGradient * (xc - x0);
    const double base = std::floor(y);
    const double fraction = y - base;
    const long b = static_cast<long>(base);
    plot(a, b, 1.0 - fraction, d);
    plot(a, b + 1, fraction, d);
  }
}

void drawOverlay(const TileView& tile, const std::vector<float>& depth, const PreviewShape& shape,
                 const Camera& cam) {
  const PreviewTopology& topo = *shape.topology;
  // Within a few pixels' depth an edge lying on the surface counts as in front.
  const double tolerance = 3.0 / cam.scale;
  const std::size_t edges = topo.edges.size() / 2;
  // Vertices are projected once up front, as several edges usually share each of them.
  std::vector<double> projected(3 * topo.vertexCount);
  for (std::size_t v = 0; v < topo.vertexCount; ++v)
    cam.project(pointAt(shape.points.data(), static_cast<std::uint32_t>(v)), &projected[3 * v],
                &projected[3 * v + 1], &projected[3 * v + 2]);
  // Edges are drawn one after another, because crossing edges blend into the same pixels and each
  // blend reads what the previous one left.
  for (std::size_t e = 0; e < edges; ++e) {
    const double* a = &projected[3 * topo.edges[2 * e]];
    const double* b = &projected[3 * topo.edges[2 * e + 1]];
    drawEdge(tile, depth, a[0], a[1], a[2], b[0], b[1], b[2], tolerance);
  }
}

// Draws one tile in a fixed order: a ray per pixel, a search for outlines, refinement of those
// pixels, then overlay and label. The overlay needs the complete depth buffer and must follow the
// refinement, which writes pixels anew and would erase it. Returns false only if the scene cannot
// be built.
bool renderTile(RTCDevice device, const PreviewTile& tile, const Camera& cam,
                const LabelMetrics& label, const TileView& view) {
  ScenePtr scene = buildScene(device, tile.mesh, cam);
  if (!scene) return false;
  const int width = view.width, height = view.height;
  std::vector<float> depth(static_cast<std::size_t>(width) * height);
  // Blocks of about 16 by 16 pixels write to separate pixels and depths, so the passes need no
  // locks.
  const tbb::blocked_range2d<int> pixels(0, height, 16, 0, width, 16);
  tbb::parallel_for(pixels, [&](const tbb::blocked_range2d<int>& r) {
    for (int y = r.rows().begin(); y != r.rows().end(); ++y)
      for (int x = r.cols().begin(); x != r.cols().end(); ++x) {
        const Hit hit = trace(scene.get(), cam, x + 0.5, y + 0.5);
        double rgb[3];
        shade(tile.mesh, cam, hit, rgb);
        std::uint8_t* p = view.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = toByte(rgb[c]);
        depth[static_cast<std::size_t>(y) * width + x] = hit.depth;
      }
  });
  // One ray per pixel leaves stairs along outlines, where one part of the
  // surface passes in front of another and where the shading jumps (folds
  // finer than a pixel); those pixels get four rays more.
  const float jump = static_cast<float>(4.0 / cam.scale);
  // Marks are collected in a pass of their own, so the comparisons see the untouched first picture
  // and not colours being refined on another thread. Bytes are used because the packed bits of a
  // std::vector<bool> could not be written from several threads.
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
          // A pixel is rough where mesh meets background, where depths differ by more than four
          // pixels' worth of world length, or where green differs by more than kContrast. Infinite
          // depths are sorted out first, since their difference would be NaN. The test is
          // symmetric, so both pixels of such a pair are marked.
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
        // The result is the mean of these four rays alone; the colour from the centre ray is
        // replaced. Colours are averaged before rounding to bytes.
        for (const auto& s : kEdgeSamples) {
          double rgb[3];
          shade(tile.mesh, cam, trace(scene.get(), cam, x + s[0], y + s[1]), rgb);
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
        std::uint8_t* p = view.at(x, y);
        for (int c = 0; c < 3; ++c) p[c] = toByte(sum[c] / 4);
      }
  });
  // Tracing is over, so the search structure is freed before the overlay allocates its own
  // buffers.
  scene.reset();
  if (tile.overlay.topology) drawOverlay(view, depth, tile.overlay, cam);
  drawLabel(view, tile.label, label);
  return true;
}

// The triangles and edges index the points by vertex, so a count that does not match has to be
// caught before drawing. The topology must not be null; tiles are counted from 1 in the message.
bool checkShape(const PreviewShape& shape, const char* what, std::size_t index,
                std::string* error) {
  if (shape.points.size() != 3 * shape.topology->vertexCount) {
    *error = "tile " + std::to_string(index + 1) + ": the " + what + " has " +
             std::to_string(shape.points.size() / 3) + " points for " +
             std::to_string(shape.topology->vertexCount) + " vertices";
    return false;
  }
  return true;
}

// libpng does not allow its error handler to return, so this jumps back to the setjmp in
// encodePng. The jump runs no destructors; the temporary strings are gone by then because their
// statement has ended.
void pngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = std::string("PNG: ") + message;
  std::longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Appends the encoder's output to the string that encodePng handed to png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void pngFlush(png_structp) {}

}  // namespace

// Names are matched exactly, including case; for an unknown one *camera keeps its value.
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

// Splits polygons into triangles, collects their distinct outline edges if asked to, and lists the
// triangles around each vertex. The vertex ids must lie in 0 to vertexCount - 1, as they index the
// tables built here. Faces with fewer than three corners are skipped, but their entries in
// faceVertices are still consumed.
std::shared_ptr<const PreviewTopology> PreviewTopology::fromFaces(
    const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
    std::size_t vertexCount, bool withEdges) {
  auto topo = std::make_shared<PreviewTopology>();
  topo->vertexCount = vertexCount;
  std::size_t triangles = 0;
  for (int count : faceCounts)
    if (count >= 3) triangles += static_cast<std::size_t>(count - 2);
  topo->triangles.reserve(3 * triangles);
  std::size_t at = 0;
  for (int count : faceCounts) {
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    // Stops at the first face that claims more corners than are left, keeping the faces before it.
    if (at + n > faceVertices.size()) break;
    const int* face = faceVertices.data() + at;
    at += n;
    if (n < 3) continue;
    // A fan: right for the convex faces meshes are mostly made of.
    for (std::size_t k = 1; k + 1 < n; ++k) {
      topo->triangles.push_back(static_cast<std::uint32_t>(face[0]));
      topo->triangles.push_back(static_cast<std::uint32_t>(face[k]));
      topo->triangles.push_back(static_cast<std::uint32_t>(face[k + 1]));
    }
    // Edges come from the polygon and not from the fan, so the diagonals inside a face are not
    // drawn. Storing the smaller id first makes an edge shared by two faces look the same from
    // both.
    if (withEdges)
      for (std::size_t k = 0; k < n; ++k) {
        const auto a = static_cast<std::uint32_t>(face[k]);
        const auto b = static_cast<std::uint32_t>(face[(k + 1) % n]);
        if (a == b) continue;
        topo->edges.push_back(std::min(a, b));
        topo->edges.push_back(std::max(a, b));
      }
  }
  if (withEdges) {
    const std::size_t count = topo->edges.size() / 2;
    // Packing both ids into one number lets sorting bring equal edges together for std::unique.
    // Without this a shared edge would be blended twice and look stronger than a border edge.
    std::vector<std::uint64_t> keys(count);
    for (std::size_t e = 0; e < count; ++e)
      keys[e] = (std::uint64_t{topo->edges[2 * e]} << 32) | topo->edges[2 * e + 1];
    tbb::parallel_sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    topo->edges.resize(2 * keys.size());
    for (std::size_t e = 0; e < keys.size(); ++e) {
      topo->edges[2 * e] = static_cast<std::uint32_t>(keys[e] >> 32);
      topo->edges[2 * e + 1] = static_cast<std::uint32_t>(keys[e] & 0xFFFFFFFFu);
    }
  }
  // Which triangles meet at each vertex, for the vertex normals.
  const std::size_t triangleCount = topo->triangles.size() / 3;
  // Counts are stored one place to the right, so the running sum leaves each vertex's start at its
  // own index. Triangles 0 1 2 and 0 2 3 over four vertices give starts 0, 2, 3, 5, 6, and the
  // list becomes 0 1, 0, 0 1, 1. A vertex without triangles has an empty slice.
  topo->vertexTriangleStart.assign(vertexCount + 1, 0);
  for (std::uint32_t v : topo->triangles) ++topo->vertexTriangleStart[v + 1];
  for (std::size_t v = 0; v < vertexCount; ++v)
    topo->vertexTriangleStart[v + 1] += topo->vertexTriangleStart[v];
  topo->vertexTriangles.resize(topo->triangles.size());
  // A copy of the starts that moves forward as the slices fill, leaving the starts themselves
  // intact.
  std::vector<std::uint32_t> cursor(topo->vertexTriangleStart.begin(),
                                    topo->vertexTriangleStart.end() - 1);
  for (std::size_t t = 0; t < triangleCount; ++t)
    for (int c = 0; c < 3; ++c)
      topo->vertexTriangles[cursor[topo->triangles[3 * t + c]]++] = static_cast<std::uint32_t>(t);
  return topo;
}

PreviewShape PreviewShape::fromPoints(std::shared_ptr<const PreviewTopology> topology,
                                      const double* xyz) {
  PreviewShape shape;
  // xyz must hold three values per vertex; the count is read before the topology is moved away.
  // Without a topology the shape is empty.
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

// With columns at 0 the grid is made nearly square: 7 tiles give 3 columns, the rounded-up root,
// and (7 + 2) / 3 = 3 rows. A given column count is cut to the number of tiles, so 4 tiles in 10
// columns use 4. Both results are at least 1.
void previewGrid(std::size_t tiles, int columns, int* usedColumns, int* rows) {
  std::size_t cols = columns > 0 ? static_cast<std::size_t>(columns)
                                 : static_cast<std::size_t>(std::ceil(std::sqrt(tiles)));
  cols = std::max<std::size_t>(1, std::min(cols, std::max<std::size_t>(1, tiles)));
  *usedColumns = static_cast<int>(cols);
  *rows = static_cast<int>((std::max<std::size_t>(1, tiles) + cols - 1) / cols);
}

// The order of the checks matters: sides and columns are known to be in range before the grid is
// computed, and the sheet's sides are limited before they are multiplied, so the 64-bit products
// cannot overflow. It needs no meshes, so options can be checked before work starts.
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
  const std::int64_t width = std::int64_t{columns} * layout.tileWidth;
  const std::int64_t height = std::int64_t{rows} * layout.tileHeight;
  const std::string sheet = "a sheet of " + std::to_string(tiles) + " tiles would be " +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " pixels, more than the ";
  // libpng writes no side longer than this.
  constexpr std::int64_t kPngMaxSide = 1000000;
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

// All tiles are checked before the image is allocated. If the ray tracer fails later, *image has
// already been resized and partly drawn, so use it only when the result is true.
bool renderPreview(const std::vector<PreviewTile>& tiles, const PreviewLayout& layout,
                   PreviewImage* image, std::string* error) {
  if (!checkPreviewLayout(tiles.size(), layout, error)) return false;
  Bounds bounds;
  bool labelled = false;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const PreviewTile& tile = tiles[i];
    if (!tile.mesh.topology || tile.mesh.topology->triangles.empty()) {
      *error = "tile " + std::to_string(i + 1) + " has no faces to draw";
      return false;
    }
    if (!checkShape(tile.mesh, "mesh", i, error)) return false;
    // One box is grown over all meshes and overlays, so the tiles share a camera and a movement or
    // a change of size between them stays visible.
    bounds.add(boundsOf(tile.mesh.points));
    if (tile.overlay.topology) {
      if (!checkShape(tile.overlay, "overlay", i, error)) return false;
      bounds.add(boundsOf(tile.overlay.points));
    }
    // Checked after each tile, so the message names the first tile with such a point.
    if (!bounds.finite) {
      *error = "tile " + std::to_string(i + 1) + " has a point that is not a finite number";
      return false;
    }
    // One label is enough to reserve the band in all tiles, which keeps the meshes at the same
    // height across the sheet.
    labelled = labelled || !tile.label.empty();
  }

  int columns = 0, rows = 0;
  previewGrid(tiles.size(), layout.columns, &columns, &rows);
  const int tileW = layout.tileWidth, tileH = layout.tileHeight;
  // These products fit an int, because the layout check has limited both sides to a million
  // pixels.
  image->width = columns * tileW;
  image->height = rows * tileH;
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  image->rgb.assign(stride * image->height, 0);
  // Fills the whole sheet with the colour of unused cells; 7 tiles in a 3 by 3 grid leave two of
  // them showing it.
  for (std::size_t p = 0; p < image->rgb.size(); p += 3)
    std::memcpy(&image->rgb[p], kPalette.empty, 3);

  const LabelMetrics label = labelMetrics(tileW, tileH);
  const Camera cam = frameCamera(layout.camera, bounds, tileW, tileH, label, labelled);

  // The device keeps a pointer to this object, so it must live until the device is released.
  DeviceErrors errors;
  RTCDevice device = rtcNewDevice("verbose=0");
  if (!device) {
    *error = "ray tracer: cannot create a device (error " +
             std::to_string(rtcGetDeviceError(nullptr)) + ")";
    return false;
  }
  rtcSetDeviceErrorFunction(device, onDeviceError, &errors);

  // Tiles render side by side when small, fewer at once when each holds a
  // big scene, so memory stays bounded.
  std::size_t largest = 1;
  // A rough estimate of 64 bytes per triangle and 8 per pixel. A million triangles at 512x512 come
  // to about 66 million bytes, so 16 tiles fit into the budget of 1 GiB.
  for (const PreviewTile& tile : tiles)
    largest = std::max(largest, tile.mesh.topology->triangles.size() / 3 * 64 +
                                    static_cast<std::size_t>(tileW) * tileH * 8);
  const std::size_t budget = std::size_t{1} << 30;
  // At least one tile is rendered even if it alone exceeds the budget. hardware_concurrency may
  // report 0, so the upper limit is raised to 1 to keep the clamp valid.
  const std::size_t atOnce = std::clamp<std::size_t>(
      budget / largest, 1, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<bool> failed{false};
  // Each batch finishes, and so frees its scenes, before the next one begins.
  for (std::size_t begin = 0; begin < tiles.size(); begin += atOnce) {
    const std::size_t end = std::min(tiles.size(), begin + atOnce);
    tbb::parallel_for(begin, end, [&](std::size_t i) {
      const int column = static_cast<int>(i % columns);
      const int row = static_cast<int>(i / columns);
      TileView view;
      // Tiles fill the sheet row by row. The views do not overlap, so tiles can be drawn at the
      // same time without locks.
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
  // No tile is running any more, so the message can be read without the mutex. A tracer message is
  // preferred, as it says more than the general one.
  if (failed || !errors.first.empty()) {
    *error = errors.first.empty() ? "ray tracer: cannot build a scene" : errors.first;
    return false;
  }
  return true;
}

// Encodes to memory as 8-bit RGB. The size check comes first because the rows are handed to libpng
// as bare pointers. After a failure *out may hold the beginning of a file.
bool encodePng(const PreviewImage& image, std::string* out, std::string* error) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    *error = "PNG: the image has no pixels or the wrong number of them";
    return false;
  }
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
  if (!png) {
    *error = "PNG: cannot start the encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "PNG: cannot start the encoder";
    return false;
  }
  // Errors in the calls below come back here through pngError, which has already set the message.
  // Both pointers are assigned before this point and not changed until the end, so they are still
  // valid after the jump. Avoid adding locals with destructors below, since the jump would skip
  // them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Flat backgrounds and shading squeeze well; the picture is small enough
  // to keep beside the frames.
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The picture is encoded completely before the file is touched, so an encoder error leaves the
// path as it was.
bool writePng(const std::string& path, const PreviewImage& image, std::string* error) {
  std::string png;
  if (!encodePng(image, &png, error)) return false;
  return writeFileAtomic(path, png, error);
}

int checkPictureTarget(const std::string& path, const std::vector<std::string>& inputs,
                       std::string* error) {
  const FileIdentity target = identifyFile(path);
  // Compares file identities and not path texts, so another spelling of an input's path is
  // recognised too. Empty input names are passed over.
  for (const std::string& input : inputs)
    if (!input.empty() && identifyFile(input) == target) {
      *error = path + " is the input " + input + "; an input is never overwritten";
      return kExitUsage;
    }
  std::string why;
  // A reason starting with "a " is treated as a noun and built into a sentence, as in "it is a
  // directory, not a regular file"; other reasons are printed as they are.
  if (!isReplaceable(path, &why)) {
    *error = path + ": cannot write: " +
             (why.rfind("a ", 0) == 0 ? "it is " + why + ", not a regular file" : why);
    return kExitOutput;
  }
  return kExitSuccess;
}

// Picks up to wanted frame indices, in rising order and evenly spaced among the frames not
// skipped. An empty skip list skips nothing; otherwise it needs an entry for each of the count
// frames. If there are no more frames than wanted, all are returned.
std::vector<std::size_t> spreadFrames(std::size_t count, const std::vector<bool>& skip,
                                      std::size_t wanted) {
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < count; ++i)
    if (skip.empty() || !skip[i]) made.push_back(i);
  if (made.size() <= wanted || wanted == 0) return wanted == 0 ? std::vector<std::size_t>{} : made;
  std::vector<std::size_t> picked;
  // Rounds to the nearest position, with the first and last frame always included when two or more
  // are wanted. Four out of ten frames give positions 0, 3, 6 and 9; a single one is the first.
  for (std::size_t k = 0; k < wanted; ++k) {
    const std::size_t at =
        wanted == 1 ? 0 : (k * (made.size() - 1) + (wanted - 1) / 2) / (wanted - 1);
    if (picked.empty() || picked.back() != made[at]) picked.push_back(made[at]);
  }
  return picked;
}

// The faces are prepared once and shared by the tiles added later. Only the driver gets an edge
// list, as it is drawn as lines over the shaded mesh.
PreviewRecorder::PreviewRecorder(const ObjMesh& mesh, const ObjMesh* driver) {
  meshFaces_ =
      PreviewTopology::fromFaces(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount(), false);
  if (driver)
    driverFaces_ = PreviewTopology::fromFaces(driver->faceCounts, driver->faceVertices,
                                              driver->vertexCount(), true);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) meshMatrix_[r][c] = driverMatrix_[r][c] = r == c ? 1.0 : 0.0;
}

void PreviewRecorder::setMatrices(const double mesh[4][4], const double driver[4][4]) {
  // The size is taken from the member, because an array parameter is really a pointer and its
  // sizeof would be too small. Tiles already added keep the placement they were given.
  std::memcpy(meshMatrix_, mesh, sizeof meshMatrix_);
  std::memcpy(driverMatrix_, driver, sizeof driverMatrix_);
  transformed_ = true;
}

namespace {

// Points are row vectors: the translation sits in the fourth row of m, and the fourth column is
// not used. With an identity matrix except for m[3][0] = 5, the point (1, 2, 3) becomes (6, 2, 3).
// The sum is formed in double and rounded to float once.
PreviewShape placedShape(std::shared_ptr<const PreviewTopology> faces,
                         const std::vector<double>& points, const double m[4][4],
                         bool transformed) {
  if (points.size() != 3 * faces->vertexCount) {
    PreviewShape wrong;  // renderPreview names the mismatch
    wrong.topology = std::move(faces);
    wrong.points.assign(points.begin(), points.end());
    return wrong;
  }
  if (!transformed) return PreviewShape::fromPoints(std::move(faces), points.data());
  PreviewShape shape;
  shape.topology = std::move(faces);
  shape.points.resize(points.size());
  for (std::size_t i = 0; i + 2 < shape.points.size(); i += 3) {
    const double x = points[i], y = points[i + 1], z = points[i + 2];
    for (int c = 0; c < 3; ++c)
      shape.points[i + c] = static_cast<float>(x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c]);
  }
  return shape;
}

}  // namespace

// Copies the points into a new tile, so the caller may reuse its buffers for the next frame. A
// driver is ignored if the recorder was built without one, and a tile without driver points simply
// has no overlay.
void PreviewRecorder::add(std::string label, const std::vector<double>& points,
                          const std::vector<double>* driver) {
  PreviewTile tile;
  tile.label = std::move(label);
  tile.mesh = placedShape(meshFaces_, points, meshMatrix_, transformed_);
  if (driver && driverFaces_)
    tile.overlay = placedShape(driverFaces_, *driver, driverMatrix_, transformed_);
  tiles_.push_back(std::move(tile));
}

// Renders all tiles collected so far and leaves them in place, so it can be called again with
// another layout. Errors from rendering are passed on unchanged; only those from encoding or
// writing get the path in front. Without tiles it fails with the layout check's message.
bool PreviewRecorder::write(const std::string& path, const PreviewLayout& layout,
                            std::string* error) const {
  PreviewImage image;
  if (!renderPreview(tiles_, layout, &image, error)) return false;
  if (writePng(path, image, error)) return true;
  *error = path + ": cannot write: " + *error;
  return false;
}

}  // namespace skerrow::app
