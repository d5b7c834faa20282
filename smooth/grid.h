#pragma once
// What a seam smoother works out once from the rest geometry, shared by its
// making and its fits (seam_smoother.cpp) and by the loops over every vertex
// of a cell (cell_loops.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "smooth/seam_smoother.h"

namespace skerrow::smooth {

// Each vertex is blended from the 3 x 3 x 3 grid points nearest it, by
// quadratic B-spline weights: smooth in the gradient too, so that the grid
// leaves no creases in the shading.
constexpr int kCorners = 27;

// Digit a (0, 1 or 2) of corner j: the grid point is that, less 1, from
// the cell's own along axis a.
constexpr int cornerDigit(int j, int a) { return a == 0 ? j % 3 : a == 1 ? (j / 3) % 3 : j / 9; }

// Where corner j's grid point lies from the cell's own, in cell units: a
// vertex at place f lies at f - o from it.
inline std::array<double, 3> cornerOffset(int j) {
  return {cornerDigit(j, 0) - 1.0, cornerDigit(j, 1) - 1.0, cornerDigit(j, 2) - 1.0};
}

using Mat3 = std::array<double, 9>;  // row-major

struct SeamSmoother::Data {
  std::size_t vertices = 0;
  double spacing = 0.0;
  // Vertices in the order of their cells, and each one's place in its cell.
  std::vector<std::uint32_t> order;
  std::vector<float> place;
  std::vector<std::uint32_t> cellStart;  // cell c holds order[cellStart[c] .. cellStart[c + 1])
  std::vector<std::uint32_t> cellNodes;  // kCorners per cell: the grid point at each corner
  std::vector<std::int32_t>
      nodeCells;                     // kCorners per grid point: the cell it is corner j of, or -1
  std::vector<std::uint32_t> loose;  // vertices left where the node put them
  // Per grid point, the rest side of its fit: the weight, the weighted mean
  // place (in cell units, from the grid point) and the inverse of the
  // regularised spread about it.
  std::vector<double> weight;
  std::vector<double> meanPlace;  // 3 per grid point
  std::vector<Mat3> inverseSpread;

  std::size_t nodeCount() const { return weight.size(); }
};

// A cell's sums over its vertices for each of its 27 grid points j, 12
// numbers each: of w p (3) and of w p f^T (9), p the vertex's position in
// a frame, f its place in the cell, w its weight for j.
constexpr int kFrameSums = 12;
// The same at rest, 10 numbers each: of w, of w f (3), and of w f f^T (the
// 6 of xx, xy, xz, yy, yz, zz).
constexpr int kRestSums = 10;

// The loops over every vertex of a cell, built for the baseline and for
// AVX2 with FMA, chosen by the processor's features when first asked for.
struct CellLoops {
  // The rest sums of cell c into sums[kRestSums * kCorners].
  void (*rest)(const SeamSmoother::Data& d, std::size_t c, double* sums);
  // The frame sums of cell c, for the positions `points`, into
  // sums[kFrameSums * kCorners].
  void (*sum)(const SeamSmoother::Data& d, const double* points, std::size_t c, double* sums);
  // Every vertex of cell c into `out`, blended from the maps of its grid
  // points (12 numbers each: offset, then B row by row).
  void (*blend)(const SeamSmoother::Data& d, const double* maps, std::size_t c, double* out);
};

const CellLoops& cellLoops();

}  // namespace skerrow::smooth
