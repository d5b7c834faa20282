#pragma once
// The seam smoother of a run, made where the node sees the meshes: the
// grid's spacing follows the rest driver's edges as they lie in the
// geometry's own space, where the node's output is.

#include <maya/MMatrix.h>

#include <memory>
#include <string>

#include "mesh/mesh.h"
#include "smooth/seam_smoother.h"

namespace skerrow::session {

// `strength` as checked by smooth::checkStrength. With `useTransform` the
// rest driver is placed by `restDriverWorld` and the geometry by
// `geometryWorld`, as the node places them; without, both are taken as
// they are. Null with a message when the driver has no side to measure.
std::unique_ptr<smooth::SeamSmoother> makeSmoother(const Mesh& geometry, const Mesh& restDriver,
                                                   const MMatrix& restDriverWorld,
                                                   const MMatrix& geometryWorld, bool useTransform,
                                                   double strength, std::string* error);

}  // namespace skerrow::session
