#pragma once
// What the program can tell about a binding without seeing the node's:
// where every geometry vertex lands on the rest driver, and which land on
// triangles of zero area, found the way the node binds (the host's closest
// point on the rest driver, in the space the node binds in).

#include <maya/MMatrix.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "tear/binding.h"
#include "tear/risk.h"

namespace skerrow::session {

// The whole binding: per vertex, the triangle the host's closest-point
// query gives (the node's) and the landing point as the node rebuilds it
// from the triangle's corners and the query's barycentric coordinates. In
// parallel. `queryMatrix` takes the geometry's points to where the node
// binds them (the geometry's matrix, or identity without use_transform);
// `restMatrix` places the rest driver. False with a message when the host
// refuses the rest driver.
bool findBinding(const Mesh& rest, const MMatrix& restMatrix, const std::vector<double>& geometry,
                 const MMatrix& queryMatrix, tear::Binding* binding, std::string* error);

// The binding of findBinding and the tear risk of the geometry's edges
// (tear/risk.h) over it: what `inspect`, the viewer and Python measure.
// `pose`, if given, is the driver in one pose (x, y, z per rest driver
// vertex), placed by `poseMatrix`; the risk then takes that pose's turns.
bool findTearRisk(const Mesh& rest, const MMatrix& restMatrix, const Mesh& geometry,
                  const MMatrix& queryMatrix, const std::vector<double>* pose,
                  const MMatrix& poseMatrix, tear::Binding* binding, tear::TearRisk* risk,
                  std::string* error);

// Zero area as the kernel sees it (tear::zeroArea). The node binds such
// vertices to the closest triangle of non-zero area, when there is one.
struct DegenerateBinding {
  std::size_t vertices = 0;   // vertices whose closest rest triangle has zero area
  std::size_t triangles = 0;  // distinct zero-area triangles they land on
  bool anyOther = true;       // whether the rest driver has a triangle of non-zero area
};

// Nothing is searched when the rest driver has no zero-area triangle, the
// common case.
bool findDegenerateBinding(const Mesh& rest, const MMatrix& restMatrix,
                           const std::vector<double>& geometry, const MMatrix& queryMatrix,
                           DegenerateBinding* found, std::string* error);

// Why a geometry cannot be bound to the rest driver that `found` is of:
// every triangle of it has zero area, so that every vertex would collapse
// onto it. Empty when it can be.
std::string collapseReason(const DegenerateBinding& found);

}  // namespace skerrow::session
