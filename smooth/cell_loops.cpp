// The loops over every vertex of a cell, in the smoother's making and in
// every frame it smooths: what its cost is made of.

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "smooth/grid.h"

namespace skerrow::smooth {

namespace {

namespace {}  // namespace

// Vertices are blended eight at a time, so that each step of the sum over
// the grid points is one short vector operation across them.
constexpr int kBatch = 8;

// The two loops over every vertex are built twice, for the baseline and for
// AVX2 with FMA, whose eight-wide registers hold a batch's twelve sums
// where the baseline's spill them; the processor's features pick one once.
#if defined(__GNUC__) && defined(__x86_64__)
#define SKERROW_SMOOTH_INLINE inline __attribute__((always_inline))
#define SKERROW_SMOOTH_AVX2 __attribute__((target("avx2,fma")))
#define SKERROW_SMOOTH_HAS_AVX2 1
#else
#define SKERROW_SMOOTH_INLINE inline
#define SKERROW_SMOOTH_HAS_AVX2 0
#endif

// Every vertex of cell c, where the maps of its 27 grid points blended by
// its weights take it. Each map is written out from the cell's own grid
// point, as position = base + offset + B * place, the small parts in single
// precision.
// sum[i][v] = the sum over the cell's 27 grid points j of vertex v's
// weight for j times local[j][i].
SKERROW_SMOOTH_INLINE void sumOfMaps(const float (&w)[3][3][kBatch],
                                     const float (&local)[kCorners][12], float (&sum)[12][kBatch]) {
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y) {
      float wyz[kBatch];
      for (int v = 0; v < kBatch; ++v) wyz[v] = w[1][y][v] * w[2][z][v];
      for (int x = 0; x < 3; ++x) {
        float wj[kBatch];
        for (int v = 0; v < kBatch; ++v) wj[v] = w[0][x][v] * wyz[v];
        const float* m = local[x + 3 * y + 9 * z];
        for (int i = 0; i < 12; ++i)
          for (int v = 0; v < kBatch; ++v) sum[i][v] += wj[v] * m[i];
      }
    }
}

#if SKERROW_SMOOTH_HAS_AVX2
// The same in AVX2 registers: the twelve sums stay in registers through
// the 27 grid points.
SKERROW_SMOOTH_AVX2 void sumOfMapsAvx2(const float (&w)[3][3][kBatch],
                                       const float (&local)[kCorners][12],
                                       float (&sum)[12][kBatch]) {
  __m256 acc[12];
  for (auto& a : acc) a = _mm256_setzero_ps();
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y) {
      const __m256 wyz = _mm256_mul_ps(_mm256_load_ps(w[1][y]), _mm256_load_ps(w[2][z]));
      for (int x = 0; x < 3; ++x) {
        const __m256 wj = _mm256_mul_ps(_mm256_load_ps(w[0][x]), wyz);
        const float* m = local[x + 3 * y + 9 * z];
        for (int i = 0; i < 12; ++i)
          acc[i] = _mm256_fmadd_ps(wj, _mm256_broadcast_ss(m + i), acc[i]);
      }
    }
  for (int i = 0; i < 12; ++i) _mm256_store_ps(sum[i], acc[i]);
}
#endif

// Every vertex of cell c, where the maps of its 27 grid points blended by
// its weights take it. Each map is written out from the cell's own grid
// point, as position = base + offset + B * place, the small parts in single
// precision.
template <typename Data, void (*Sum)(const float (&)[3][3][kBatch], const float (&)[kCorners][12],
                                     float (&)[12][kBatch])>
SKERROW_SMOOTH_INLINE void blendCellBody(const Data& d, const double* maps, std::size_t c,
                                         double* out) {
  const std::uint32_t* corner = &d.cellNodes[kCorners * c];
  const double* centre = &maps[12 * corner[13]];
  const double base[3] = {centre[0], centre[1], centre[2]};
  float local[kCorners][12];
  for (int j = 0; j < kCorners; ++j) {
    const double* map = &maps[12 * corner[j]];
    const std::array<double, 3> o = cornerOffset(j);
    for (int a = 0; a < 3; ++a) {
      // At place u from grid point j: e + B u, with u = place - o.
      double e = map[a] - base[a];
      for (int b = 0; b < 3; ++b) e -= map[3 + 3 * a + b] * o[b];
      local[j][a] = static_cast<float>(e);
    }
    for (int k = 0; k < 9; ++k) local[j][3 + k] = static_cast<float>(map[3 + k]);
  }
  const std::uint32_t end = d.cellStart[c + 1];
  for (std::uint32_t first = d.cellStart[c]; first < end; first += kBatch) {
    const int n = static_cast<int>(std::min<std::uint32_t>(kBatch, end - first));
    float f[3][kBatch] = {};
    alignas(32) float w[3][3][kBatch];
    for (int v = 0; v < n; ++v)
      for (int a = 0; a < 3; ++a) f[a][v] = d.place[3 * (first + v) + a];
    for (int a = 0; a < 3; ++a)
      for (int v = 0; v < kBatch; ++v) {
        const float x = f[a][v];
        w[a][0][v] = 0.5f * (0.5f - x) * (0.5f - x);
        w[a][1][v] = 0.75f - x * x;
        w[a][2][v] = 0.5f * (0.5f + x) * (0.5f + x);
      }
    alignas(32) float sum[12][kBatch] = {};
    Sum(w, local, sum);
    for (int v = 0; v < n; ++v) {
      double* o = &out[3 * static_cast<std::size_t>(d.order[first + v])];
      for (int a = 0; a < 3; ++a)
        o[a] = base[a] + static_cast<double>(sum[a][v]) +
               (static_cast<double>(sum[3 + 3 * a][v]) * f[0][v] +
                static_cast<double>(sum[4 + 3 * a][v]) * f[1][v] +
                static_cast<double>(sum[5 + 3 * a][v]) * f[2][v]);
    }
  }
}

// The sums a frame's fits need from cell c, for each of its 27 grid points
// j: of w p (3) and of w p f^T (9), over its vertices, with f their
// places in the cell.
// Per axis, the weights of a cell's three grid points for a place t.
SKERROW_SMOOTH_INLINE void axisWeights(double t, double* w) {
  w[0] = 0.5 * (0.5 - t) * (0.5 - t);
  w[1] = 0.75 - t * t;
  w[2] = 0.5 * (0.5 + t) * (0.5 + t);
}

// Adds x times each grid point's weight for a vertex of axis weights w into
// that grid point's N sums.
template <int N>
SKERROW_SMOOTH_INLINE void addWeighted(const double (&w)[3][3], const double (&x)[N],
                                       double (&acc)[kCorners][N]) {
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y) {
      const double wyz = w[1][y] * w[2][z];
      for (int xx = 0; xx < 3; ++xx) {
        const double wj = w[0][xx] * wyz;
        double* a = acc[xx + 3 * y + 9 * z];
        for (int i = 0; i < N; ++i) a[i] += wj * x[i];
      }
    }
}

template <typename Data>
SKERROW_SMOOTH_INLINE void restCellBody(const Data& d, std::size_t c, double* sums) {
  double acc[kCorners][kRestSums] = {};
  for (std::uint32_t k = d.cellStart[c]; k < d.cellStart[c + 1]; ++k) {
    const float* f = &d.place[3 * k];
    const double x[kRestSums] = {1.0,         f[0],        f[1],        f[2],        f[0] * f[0],
                                 f[0] * f[1], f[0] * f[2], f[1] * f[1], f[1] * f[2], f[2] * f[2]};
    double w[3][3];
    for (int a = 0; a < 3; ++a) axisWeights(f[a], w[a]);
    addWeighted(w, x, acc);
  }
  std::copy(&acc[0][0], &acc[0][0] + kCorners * kRestSums, sums);
}

template <typename Data>
SKERROW_SMOOTH_INLINE void sumCellBody(const Data& d, const double* points, std::size_t c,
                                       double* sums) {
  double acc[kCorners][kFrameSums] = {};
  for (std::uint32_t k = d.cellStart[c]; k < d.cellStart[c + 1]; ++k) {
    const float* f = &d.place[3 * k];
    const double* p = &points[3 * static_cast<std::size_t>(d.order[k])];
    double x[kFrameSums];
    for (int a = 0; a < 3; ++a) {
      x[a] = p[a];
      for (int b = 0; b < 3; ++b) x[3 + 3 * a + b] = p[a] * f[b];
    }
    double w[3][3];
    for (int a = 0; a < 3; ++a) axisWeights(f[a], w[a]);
    addWeighted(w, x, acc);
  }
  std::copy(&acc[0][0], &acc[0][0] + kCorners * kFrameSums, sums);
}

using Data = SeamSmoother::Data;

void restCellBaseline(const Data& d, std::size_t c, double* sums) { restCellBody(d, c, sums); }
void blendCellBaseline(const Data& d, const double* maps, std::size_t c, double* out) {
  blendCellBody<Data, sumOfMaps>(d, maps, c, out);
}
void sumCellBaseline(const Data& d, const double* points, std::size_t c, double* sums) {
  sumCellBody(d, points, c, sums);
}
#if SKERROW_SMOOTH_HAS_AVX2
SKERROW_SMOOTH_AVX2 void restCellAvx2(const Data& d, std::size_t c, double* sums) {
  restCellBody(d, c, sums);
}
SKERROW_SMOOTH_AVX2 void blendCellAvx2(const Data& d, const double* maps, std::size_t c,
                                       double* out) {
  blendCellBody<Data, sumOfMapsAvx2>(d, maps, c, out);
}
SKERROW_SMOOTH_AVX2 void sumCellAvx2(const Data& d, const double* points, std::size_t c,
                                     double* sums) {
  sumCellBody(d, points, c, sums);
}
#endif

}  // namespace

const CellLoops& cellLoops() {
  static const CellLoops loops = [] {
    CellLoops chosen{restCellBaseline, sumCellBaseline, blendCellBaseline};
#if SKERROW_SMOOTH_HAS_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
      chosen = CellLoops{restCellAvx2, sumCellAvx2, blendCellAvx2};
#endif
    return chosen;
  }();
  return loops;
}

}  // namespace skerrow::smooth
