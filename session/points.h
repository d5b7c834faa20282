#pragma once
// Points and matrices between the program's doubles and the host's types.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>

#include <cstddef>
#include <vector>

namespace skerrow::session {

// x, y, z per point into `points`, whose storage is reused; in parallel,
// as a million points go in and out at every frame.
void toPointArray(const std::vector<double>& xyz, MPointArray* points);
// False when any coordinate is not finite.
bool fromPointArray(const MPointArray& points, std::vector<double>* xyz);
// Whether all `n` values are finite; in parallel.
bool allFinite(const double* values, std::size_t n);
MMatrix toMatrix(const double rows[4][4]);

}  // namespace skerrow::session
