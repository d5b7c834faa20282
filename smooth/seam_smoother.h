#pragma once
// Smoothing of the seams the node leaves where neighbouring vertices follow
// different driver triangles, applied to its output after it, keeping the
// rest shape's detail.
//
// A grid of spacing h is laid over the rest geometry, one for each
// connected piece, so that pieces never pull on each other. Each grid point
// fits, by weighted least squares, the affine map that takes the rest
// points around it (within h on each axis, weighted by the trilinear hat)
// to where the node put them, drawn towards the best rotation where the
// rest points leave the map undetermined (across a sheet, along a line).
// Each vertex then goes where the maps of the eight grid points around it,
// blended by its trilinear weights, send its rest position. A rigid motion
// is reproduced (to single precision, the node's own, as places within the
// grid are kept in floats), rest detail is carried by the maps
// rather than averaged away, and the steps between neighbours, which are
// shorter than h, are spread over h.
//
// Everything that depends on the rest geometry alone (pieces, cells,
// weights, the rest moments of every grid point) is worked out once, when
// the smoother is made; a frame costs two parallel passes over the
// vertices and one small fit per grid point.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skerrow::smooth {

// The strength a bare `--smooth` means: a grid a quarter coarser than the
// driver's typical edge.
inline constexpr double kDefaultStrength = 1.0;
// Strengths outside this range are refused: below it the grid is finer than
// the seams it must reach over, above it the whole piece turns as one.
inline constexpr double kMinStrength = 0.05;
inline constexpr double kMaxStrength = 20.0;

// "" when `strength` can be used, else why not (for a message that names
// the option or argument before it).
std::string checkStrength(double strength);
// "0.05 to 20, default 1": what a help text says of the strengths.
std::string strengthsAllowed();

// The grid spacing for `strength` over a driver with these faces and
// points (x, y, z each, in the geometry's space): strength times 1.25 times
// the median length of the driver's polygon sides. 0 when the driver has no
// side of non-zero length.
double gridSpacing(const std::vector<double>& driverPoints, const std::vector<int>& faceCounts,
                   const std::vector<int>& faceVertices, double strength);

class SeamSmoother {
 public:
  // `rest`: x, y, z per vertex, the geometry as the node was bound to it;
  // the polygons tell its connected pieces apart (a vertex in no polygon is
  // a piece of its own, and is left where the node put it). Ids outside the
  // vertex range are ignored. `spacing` > 0, in the geometry's units.
  SeamSmoother(const std::vector<double>& rest, const std::vector<int>& faceCounts,
               const std::vector<int>& faceVertices, double spacing);
  ~SeamSmoother();
  SeamSmoother(const SeamSmoother&) = delete;
  SeamSmoother& operator=(const SeamSmoother&) = delete;

  std::size_t vertexCount() const;
  double spacing() const;
  std::size_t gridPointCount() const;

  // Smooths one pose: `points` is x, y, z per vertex as the node gave them,
  // `out` (vertexCount() * 3 doubles, which may be `points` itself: every
  // point is read before any is written) gets the smoothed pose. Safe to
  // call from several threads at once. In parallel.
  void apply(const double* points, double* out) const;
  void apply(const std::vector<double>& points, std::vector<double>* out) const;

 public:
  struct Data;  // what the smoother worked out once

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace skerrow::smooth
