#pragma once
// What the program can tell about a binding without seeing the node's:
// which geometry vertices land on rest driver triangles of zero area, found
// the way the node binds (closest point on the rest driver, in the space
// the node binds in).

#include <maya/MMatrix.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mesh/mesh.h"

namespace skerrow::session {

struct DegenerateBinding {
  std::size_t vertices = 0;   // vertices whose closest rest triangle has zero area
  std::size_t triangles = 0;  // distinct zero-area triangles they land on
};

// Nothing is searched when the rest driver has no zero-area triangle, the
// common case. `queryMatrix` takes the geometry's points to where the node
// binds them (the geometry's matrix, or identity without use_transform).
bool findDegenerateBinding(const Mesh& rest, const MMatrix& restMatrix,
                           const std::vector<double>& geometry, const MMatrix& queryMatrix,
                           DegenerateBinding* found, std::string* error);

}  // namespace skerrow::session
