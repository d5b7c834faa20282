#include "smooth/seam_smoother.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "smooth/grid.h"

namespace skerrow::smooth {

namespace {

// Grid coordinates take 21 bits an axis in a cell's key.
constexpr int kAxisBits = 21;
// Measured on the demo's tube: a grid a little coarser than the driver's
// edges spreads its seams evenly, and one much coarser loses the bend.
constexpr double kSpacingPerEdge = 1.25;
// Room for the grid points a cell either side.
constexpr std::int64_t kAxisCells = (std::int64_t{1} << kAxisBits) - 2;
// How strongly a fit is drawn towards its rotation, against its rest
// spread: a sheet's spread across it is near zero, so across a sheet the
// map is the rotation; along it the rotation's share is about 6%.
constexpr double kRigidPull = 0.01;

struct CellKey {
  std::uint64_t piece = 0;
  std::uint64_t cell = 0;
  bool operator<(const CellKey& o) const {
    return piece != o.piece ? piece < o.piece : cell < o.cell;
  }
  bool operator==(const CellKey& o) const { return piece == o.piece && cell == o.cell; }
};

std::uint64_t packCell(std::int64_t x, std::int64_t y, std::int64_t z) {
  return (static_cast<std::uint64_t>(x) << (2 * kAxisBits)) |
         (static_cast<std::uint64_t>(y) << kAxisBits) | static_cast<std::uint64_t>(z);
}

// The key of corner j of the cell whose key is `cell`.
std::uint64_t cornerKey(std::uint64_t cell, int j) {
  const std::uint64_t mask = (std::uint64_t{1} << kAxisBits) - 1;
  const std::int64_t c[3] = {static_cast<std::int64_t>(cell >> (2 * kAxisBits)),
                             static_cast<std::int64_t>((cell >> kAxisBits) & mask),
                             static_cast<std::int64_t>(cell & mask)};
  return packCell(c[0] + cornerDigit(j, 0) - 1, c[1] + cornerDigit(j, 1) - 1,
                  c[2] + cornerDigit(j, 2) - 1);
}

class Pieces {
 public:
  explicit Pieces(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
  // Without shortening paths, so that many threads may ask at once.
  std::uint32_t root(std::uint32_t v) const {
    while (parent_[v] != v) v = parent_[v];
    return v;
  }
  std::uint32_t find(std::uint32_t v) {
    while (parent_[v] != v) {
      parent_[v] = parent_[parent_[v]];
      v = parent_[v];
    }
    return v;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

bool invert(const Mat3& m, Mat3* out) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
  const double d = 1.0 / det;
  *out = {c00 * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d,
          c01 * d, (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
          c02 * d, (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d};
  return true;
}

// The rotation R that best takes spread-out points a to points b, from
// s[3 * i + k] = sum of b_i a_k: the eigenvector of the largest eigenvalue of
// the symmetric 4 x 4 matrix of the quaternion method, found by Jacobi
// sweeps. Always a proper rotation, whatever the rank of s; the identity
// when s is zero.
Mat3 bestRotation(const Mat3& s) {
  // a_x b_y is s[3 * y + x].
  const auto S = [&s](int a, int b) { return s[3 * b + a]; };
  double n[4][4] = {
      {S(0, 0) + S(1, 1) + S(2, 2), S(1, 2) - S(2, 1), S(2, 0) - S(0, 2), S(0, 1) - S(1, 0)},
      {S(1, 2) - S(2, 1), S(0, 0) - S(1, 1) - S(2, 2), S(0, 1) + S(1, 0), S(2, 0) + S(0, 2)},
      {S(2, 0) - S(0, 2), S(0, 1) + S(1, 0), -S(0, 0) + S(1, 1) - S(2, 2), S(1, 2) + S(2, 1)},
      {S(0, 1) - S(1, 0), S(2, 0) + S(0, 2), S(1, 2) + S(2, 1), -S(0, 0) - S(1, 1) + S(2, 2)}};
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double scale = 0.0;
  for (auto& row : n)
    for (double e : row) scale = std::max(scale, std::fabs(e));
  if (scale > 0.0) {
    for (int sweep = 0; sweep < 12; ++sweep) {
      double off = 0.0;
      for (int p = 0; p < 4; ++p)
        for (int q = p + 1; q < 4; ++q) off = std::max(off, std::fabs(n[p][q]));
      if (off <= 1e-15 * scale) break;
      for (int p = 0; p < 4; ++p)
        for (int q = p + 1; q < 4; ++q) {
          if (std::fabs(n[p][q]) <= 1e-300) continue;
          const double theta = (n[q][q] - n[p][p]) / (2.0 * n[p][q]);
          const double t =
              (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
          const double c = 1.0 / std::sqrt(t * t + 1.0);
          const double sn = t * c;
          for (int k = 0; k < 4; ++k) {
            const double a = n[k][p], b = n[k][q];
            n[k][p] = c * a - sn * b;
            n[k][q] = sn * a + c * b;
          }
          for (int k = 0; k < 4; ++k) {
            const double a = n[p][k], b = n[q][k];
            n[p][k] = c * a - sn * b;
            n[q][k] = sn * a + c * b;
          }
          for (int k = 0; k < 4; ++k) {
            const double a = v[k][p], b = v[k][q];
            v[k][p] = c * a - sn * b;
            v[k][q] = sn * a + c * b;
          }
        }
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (n[k][k] > n[best][best]) best = k;
  double w = v[0][best], x = v[1][best], y = v[2][best], z = v[3][best];
  const double norm = std::sqrt(w * w + x * x + y * y + z * z);
  w /= norm;
  x /= norm;
  y /= norm;
  z /= norm;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

}  // namespace

std::string strengthsAllowed() {
  char text[96];
  std::snprintf(text, sizeof text, "%g to %g, default %g", kMinStrength, kMaxStrength,
                kDefaultStrength);
  return text;
}

std::string checkStrength(double strength) {
  if (!std::isfinite(strength) || strength < kMinStrength || strength > kMaxStrength) {
    char text[128];
    std::snprintf(text, sizeof text, "the smoothing strength must be from %g to %g", kMinStrength,
                  kMaxStrength);
    return text;
  }
  return "";
}

double gridSpacing(const std::vector<double>& driverPoints, const std::vector<int>& faceCounts,
                   const std::vector<int>& faceVertices, double strength) {
  const std::size_t n = driverPoints.size() / 3;
  std::vector<double> lengths;
  lengths.reserve(faceVertices.size());
  std::size_t at = 0;
  for (const int count : faceCounts) {
    if (count <= 0 || at + static_cast<std::size_t>(count) > faceVertices.size()) break;
    for (int k = 0; k < count; ++k) {
      const int a = faceVertices[at + k];
      const int b = faceVertices[at + (k + 1) % count];
      if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n)
        continue;
      const double* p = &driverPoints[3 * static_cast<std::size_t>(a)];
      const double* q = &driverPoints[3 * static_cast<std::size_t>(b)];
      const double length = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
      if (length > 0.0 && std::isfinite(length)) lengths.push_back(length);
    }
    at += static_cast<std::size_t>(count);
  }
  if (lengths.empty()) return 0.0;
  auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end());
  return strength * kSpacingPerEdge * *middle;
}

SeamSmoother::SeamSmoother(const std::vector<double>& rest, const std::vector<int>& faceCounts,
                           const std::vector<int>& faceVertices, double spacing)
    : data_(std::make_unique<Data>()) {
  Data& d = *data_;
  const std::size_t n = rest.size() / 3;
  d.vertices = n;

  // Pieces: vertices joined by the sides of polygons. A vertex no polygon
  // joins to another has nothing to be smoothed against.
  Pieces pieces(n);
  std::vector<std::uint8_t> joined(n, 0);
  std::size_t at = 0;
  for (const int count : faceCounts) {
    if (count <= 0 || at + static_cast<std::size_t>(count) > faceVertices.size()) break;
    std::int64_t first = -1;
    for (int k = 0; k < count; ++k) {
      const int v = faceVertices[at + k];
      if (v < 0 || static_cast<std::size_t>(v) >= n) continue;
      if (first < 0) {
        first = v;
      } else if (v != first) {
        pieces.join(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(v));
        joined[static_cast<std::size_t>(first)] = joined[static_cast<std::size_t>(v)] = 1;
      }
    }
    at += static_cast<std::size_t>(count);
  }

  // Each joined vertex's piece, named by its lowest vertex; the box of
  // their rest points.
  constexpr std::uint32_t kLoose = ~std::uint32_t{0};
  std::vector<std::uint32_t> piece(n);
  struct Box {
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  };
  const Box box = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 4096), Box{},
      [&](const tbb::blocked_range<std::size_t>& range, Box b) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          const double* p = &rest[3 * v];
          if (!joined[v] || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            piece[v] = kLoose;
            continue;
          }
          piece[v] = pieces.root(static_cast<std::uint32_t>(v));
          for (int a = 0; a < 3; ++a) {
            b.lo[a] = std::min(b.lo[a], p[a]);
            b.hi[a] = std::max(b.hi[a], p[a]);
          }
        }
        return b;
      },
      [](Box a, const Box& b) {
        for (int k = 0; k < 3; ++k) {
          a.lo[k] = std::min(a.lo[k], b.lo[k]);
          a.hi[k] = std::max(a.hi[k], b.hi[k]);
        }
        return a;
      });
  const double* lo = box.lo;
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, box.hi[a] - lo[a]);
  // A grid too fine for the keys' range is made coarser to fit. One
  // coarser than the whole mesh would do no more than one as coarse as the
  // mesh, and would cost the blend its precision, which is relative to the
  // grid.
  double h = std::max(std::min(spacing, extent), extent / static_cast<double>(kAxisCells - 1));
  if (!(h > 0.0) || !std::isfinite(h)) h = std::max(extent, 1.0);
  if (!(h > 0.0) || !std::isfinite(h)) h = 1.0;
  d.spacing = h;
  const double inverse = 1.0 / h;
  const auto cellOf = [&](std::size_t v) {
    std::int64_t c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::floor((rest[3 * v + a] - lo[a]) * inverse + 0.5)) + 1, 1,
          kAxisCells);
    return packCell(c[0], c[1], c[2]);
  };

  // Cells numbered as first met; neighbouring ids mostly share a cell, so
  // the map is asked about once a run of them.
  struct KeyHash {
    std::size_t operator()(const CellKey& k) const {
      return std::hash<std::uint64_t>()(k.cell * 0x9e3779b97f4a7c15ull ^ k.piece);
    }
  };
  std::unordered_map<CellKey, std::uint32_t, KeyHash> cellIds;
  std::vector<CellKey> cellKeys;
  std::vector<std::uint32_t> cellOfVertex(n, kLoose);
  CellKey last{~std::uint64_t{0}, ~std::uint64_t{0}};
  std::uint32_t lastId = 0;
  for (std::size_t v = 0; v < n; ++v) {
    if (piece[v] == kLoose) {
      d.loose.push_back(static_cast<std::uint32_t>(v));
      continue;
    }
    const CellKey key{piece[v], cellOf(v)};
    if (!(key == last)) {
      const auto found = cellIds.emplace(key, static_cast<std::uint32_t>(cellKeys.size()));
      if (found.second) cellKeys.push_back(key);
      last = key;
      lastId = found.first->second;
    }
    cellOfVertex[v] = lastId;
  }
  const std::size_t cells = cellKeys.size();
  // The vertices in the order of their cells, by id within each.
  d.cellStart.assign(cells + 1, 0);
  for (std::size_t v = 0; v < n; ++v)
    if (cellOfVertex[v] != kLoose) ++d.cellStart[cellOfVertex[v] + 1];
  for (std::size_t c = 0; c < cells; ++c) d.cellStart[c + 1] += d.cellStart[c];
  d.order.resize(d.cellStart[cells]);
  {
    std::vector<std::uint32_t> next(d.cellStart.begin(), d.cellStart.end() - 1);
    for (std::size_t v = 0; v < n; ++v)
      if (cellOfVertex[v] != kLoose)
        d.order[next[cellOfVertex[v]]++] = static_cast<std::uint32_t>(v);
  }

  d.place.resize(3 * d.order.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 16),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c) {
                        const std::uint64_t cell = cellKeys[c].cell;
                        const std::uint64_t mask = (std::uint64_t{1} << kAxisBits) - 1;
                        const double corner[3] = {static_cast<double>(cell >> (2 * kAxisBits)),
                                                  static_cast<double>((cell >> kAxisBits) & mask),
                                                  static_cast<double>(cell & mask)};
                        for (std::uint32_t k = d.cellStart[c]; k < d.cellStart[c + 1]; ++k) {
                          const double* p = &rest[3 * static_cast<std::size_t>(d.order[k])];
                          for (int a = 0; a < 3; ++a) {
                            const double f = (p[a] - lo[a]) * inverse - (corner[a] - 1.0);
                            d.place[3 * k + a] = static_cast<float>(std::clamp(f, -0.5, 0.5));
                          }
                        }
                      }
                    });
  // The grid points: the corners of the cells, each once per piece.
  struct Corner {
    CellKey key;
    std::uint32_t cell;
    std::uint32_t corner;
    bool operator<(const Corner& o) const { return key == o.key ? corner < o.corner : key < o.key; }
  };
  std::vector<Corner> corners(kCorners * cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const CellKey& key = cellKeys[c];
    for (int j = 0; j < kCorners; ++j)
      corners[kCorners * c + j] = {CellKey{key.piece, cornerKey(key.cell, j)},
                                   static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(j)};
  }
  tbb::parallel_sort(corners.begin(), corners.end());
  d.cellNodes.resize(kCorners * cells);
  std::size_t nodes = 0;
  for (std::size_t k = 0; k < corners.size(); ++k) {
    if (k > 0 && !(corners[k].key == corners[k - 1].key)) ++nodes;
    if (d.nodeCells.size() < kCorners * (nodes + 1)) d.nodeCells.resize(kCorners * (nodes + 1), -1);
    d.cellNodes[kCorners * corners[k].cell + corners[k].corner] = static_cast<std::uint32_t>(nodes);
    d.nodeCells[kCorners * nodes + corners[k].corner] = static_cast<std::int32_t>(corners[k].cell);
  }
  if (!corners.empty()) ++nodes;

  // Per cell and grid point j: the sums of w, w f and w f f^T.
  std::vector<double> restSums(kRestSums * kCorners * cells);
  const CellLoops& loops = cellLoops();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 4),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c)
                        loops.rest(d, c, &restSums[kRestSums * kCorners * c]);
                    });
  d.weight.assign(nodes, 0.0);
  d.meanPlace.assign(3 * nodes, 0.0);
  d.inverseSpread.assign(nodes, Mat3{});
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, nodes, 64),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t g = range.begin(); g != range.end(); ++g) {
          double w = 0.0, m[3] = {0, 0, 0};
          Mat3 s{};
          for (int j = 0; j < kCorners; ++j) {
            const std::int32_t cell = d.nodeCells[kCorners * g + j];
            if (cell < 0) continue;
            const double* sum =
                &restSums[(kCorners * static_cast<std::size_t>(cell) + j) * kRestSums];
            // With u = f - o from this grid point: sums of w u and w u u^T.
            const std::array<double, 3> o = cornerOffset(j);
            const double sw = sum[0];
            const double* swf = sum + 1;
            const auto swff = [sum](int a, int b) {
              static constexpr int index[3][3] = {{4, 5, 6}, {5, 7, 8}, {6, 8, 9}};
              return sum[index[a][b]];
            };
            w += sw;
            for (int a = 0; a < 3; ++a) {
              m[a] += swf[a] - sw * o[a];
              for (int b = 0; b < 3; ++b)
                s[3 * a + b] += swff(a, b) - swf[a] * o[b] - o[a] * swf[b] + sw * o[a] * o[b];
            }
          }
          d.weight[g] = w;
          if (!(w > 0.0)) continue;
          for (int a = 0; a < 3; ++a) m[a] /= w;
          // The spread about the mean, drawn towards a ball.
          const double pull = kRigidPull * w;
          Mat3 spread;
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
              spread[3 * a + b] = s[3 * a + b] - w * m[a] * m[b] + (a == b ? pull : 0.0);
          // Too little spread to invert (a few points far off
          // in a corner's weight): the fit is a move alone.
          if (!invert(spread, &d.inverseSpread[g])) d.inverseSpread[g] = Mat3{};
          for (int a = 0; a < 3; ++a) d.meanPlace[3 * g + a] = m[a];
        }
      });
}

SeamSmoother::~SeamSmoother() = default;

std::size_t SeamSmoother::vertexCount() const { return data_->vertices; }
double SeamSmoother::spacing() const { return data_->spacing; }
std::size_t SeamSmoother::gridPointCount() const { return data_->nodeCount(); }

void SeamSmoother::apply(const std::vector<double>& points, std::vector<double>* out) const {
  out->resize(3 * data_->vertices);
  apply(points.data(), out->data());
}

void SeamSmoother::apply(const double* points, double* out) const {
  const Data& d = *data_;
  const std::size_t nodes = d.nodeCount();
  // Per grid point, the map of its fit: position = offset + map * place,
  // with the place in cell units from the grid point.
  std::vector<double> maps(12 * nodes, 0.0);
  const double h = d.spacing;
  const CellLoops& loops = cellLoops();
  const std::size_t cells = d.cellStart.size() - 1;
  std::vector<double> sums(kFrameSums * kCorners * cells);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 4),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c)
                        loops.sum(d, points, c, &sums[kFrameSums * kCorners * c]);
                    });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes, 64),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t g = range.begin(); g != range.end(); ++g) {
                        double* map = &maps[12 * g];
                        const double w = d.weight[g];
                        if (!(w > 0.0)) continue;
                        double sp[3] = {0, 0, 0};
                        Mat3 spu{};  // sum of w p u^T
                        for (int j = 0; j < kCorners; ++j) {
                          const std::int32_t cell = d.nodeCells[kCorners * g + j];
                          if (cell < 0) continue;
                          const double* sum =
                              &sums[(kCorners * static_cast<std::size_t>(cell) + j) * kFrameSums];
                          // u = f - o for this grid point, the cell's corner j.
                          const std::array<double, 3> o = cornerOffset(j);
                          for (int a = 0; a < 3; ++a) {
                            sp[a] += sum[a];
                            for (int b = 0; b < 3; ++b)
                              spu[3 * a + b] += sum[3 + 3 * a + b] - sum[a] * o[b];
                          }
                        }
                        const double* m = &d.meanPlace[3 * g];
                        double mean[3];
                        Mat3 c;  // sum of w (p - mean) (u - m)^T
                        for (int a = 0; a < 3; ++a) {
                          mean[a] = sp[a] / w;
                          for (int b = 0; b < 3; ++b) c[3 * a + b] = spu[3 * a + b] - sp[a] * m[b];
                        }
                        const Mat3 r = bestRotation(c);
                        // B = (C + pull h R) inverseSpread: a rigid motion's B is h R.
                        const Mat3& inv = d.inverseSpread[g];
                        const double pull = kRigidPull * w * h;
                        for (int a = 0; a < 3; ++a)
                          for (int b = 0; b < 3; ++b) {
                            double sum = 0.0;
                            for (int k = 0; k < 3; ++k)
                              sum += (c[3 * a + k] + pull * r[3 * a + k]) * inv[3 * k + b];
                            map[3 + 3 * a + b] = sum;
                          }
                        for (int a = 0; a < 3; ++a) {
                          map[a] = mean[a];
                          for (int b = 0; b < 3; ++b) map[a] -= map[3 + 3 * a + b] * m[b];
                        }
                      }
                    });

  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 4),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c)
                        loops.blend(d, maps.data(), c, out);
                    });
  for (const std::uint32_t v : d.loose)
    for (int a = 0; a < 3; ++a) out[3 * v + a] = points[3 * v + a];
}

}  // namespace skerrow::smooth
