#include "session/bind_check.h"

#include <maya/MFnMesh.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>
#include <skhost/runtime.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <utility>

#include "session/points.h"

namespace skerrow::session {

namespace {

// Zero area up to the rounding of the corners' coordinates: collinear
// corners given in decimal rarely give an exact zero.
bool zeroArea(const MPoint& a, const MPoint& b, const MPoint& c) {
  const MVector ab = b - a;
  const MVector ac = c - a;
  const MVector bc = c - b;
  const double longest = std::max({ab * ab, ac * ac, bc * bc});
  return (ab ^ ac).length() <= 1e-12 * longest;
}

}  // namespace

bool findDegenerateBinding(const Mesh& rest, const MMatrix& restMatrix,
                           const std::vector<double>& geometry, const MMatrix& queryMatrix,
                           DegenerateBinding* found, std::string* error) {
  *found = {};
  MPointArray restPoints;
  toPointArray(rest.points, &restPoints);
  MStatus status;
  std::string why;
  MObject mesh =
      skhost::createMesh(restPoints, rest.faceCounts, rest.faceVertices, restMatrix, &status, &why);
  if (!status) {
    *error = "the host refuses the rest driver: " + why;
    return false;
  }
  MFnMesh fn(mesh, &status);
  if (!status) {
    *error = "the host cannot read the rest driver back";
    return false;
  }

  // Degenerate (face, triangle) pairs, by the host's own triangulation.
  std::set<std::pair<int, int>> degenerate;
  for (std::size_t face = 0; face < rest.faceCounts.size(); ++face) {
    for (int t = 0; t + 2 < rest.faceCounts[face]; ++t) {
      int corners[3];
      if (!fn.getPolygonTriangleVertices(static_cast<int>(face), t, corners)) continue;
      const MPoint a = restPoints[corners[0]] * restMatrix;
      const MPoint b = restPoints[corners[1]] * restMatrix;
      const MPoint c = restPoints[corners[2]] * restMatrix;
      if (zeroArea(a, b, c)) degenerate.insert({static_cast<int>(face), t});
    }
  }
  if (degenerate.empty()) return true;

  MMeshIntersector intersector;
  if (!intersector.create(mesh, restMatrix)) {
    *error = "the host cannot search the rest driver";
    return false;
  }
  const std::size_t count = geometry.size() / 3;
  std::vector<std::pair<int, int>> landed(count, {-1, -1});
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const MPoint p =
                            MPoint(geometry[3 * i], geometry[3 * i + 1], geometry[3 * i + 2]) *
                            queryMatrix;
                        MPointOnMesh hit;
                        intersector.getClosestPoint(p, hit);
                        landed[i] = {hit.faceIndex(), hit.triangleIndex()};
                      }
                    });
  std::set<std::pair<int, int>> hitTriangles;
  for (const auto& key : landed) {
    if (degenerate.count(key) == 0) continue;
    ++found->vertices;
    hitTriangles.insert(key);
  }
  found->triangles = hitTriangles.size();
  return true;
}

}  // namespace skerrow::session
