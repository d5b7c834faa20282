/*
 * Checks the strength, brings the rest driver's points into the geometry's space when transforms
 * are used, and derives from its edges the grid spacing the smoother is built with.
 */
#include "session/smoothing.h"

#include <maya/MPoint.h>

#include <vector>

namespace skerrow::session {

std::unique_ptr<smooth::SeamSmoother> makeSmoother(const Mesh& geometry, const Mesh& restDriver,
                                                   const MMatrix& restDriverWorld,
                                                   const MMatrix& geometryWorld, bool useTransform,
                                                   double strength, std::string* error) {
  const std::string why = smooth::checkStrength(strength);
  if (!why.empty()) {
    *error = why;
    return nullptr;
  }
  std::vector<double> driver = restDriver.points;
  if (useTransform) {
    // Row vectors apply the left matrix first: rest driver to world, then world to geometry. A
    // driver moved by 5 in x and a geometry by 2 leave the points moved by 3.
    const MMatrix toGeometry = restDriverWorld * geometryWorld.inverse();
    for (std::size_t i = 0; i + 2 < driver.size(); i += 3) {
      const MPoint p = MPoint(driver[i], driver[i + 1], driver[i + 2]) * toGeometry;
      driver[i] = p.x;
      driver[i + 1] = p.y;
      driver[i + 2] = p.z;
    }
  }
  const double spacing =
      smooth::gridSpacing(driver, restDriver.faceCounts, restDriver.faceVertices, strength);
  // Written as a negation so that a NaN spacing is refused along with zero and negative ones.
  if (!(spacing > 0.0)) {
    *error = "the rest driver has no edge of non-zero length to set the smoothing's reach by";
    return nullptr;
  }
  return std::make_unique<smooth::SeamSmoother>(geometry.points, geometry.faceCounts,
                                                geometry.faceVertices, spacing);
}

}  // namespace skerrow::session
