/*
 * Works out where geometry vertices land on a rest driver and what follows from it. readRest makes
 * a host mesh and a flat table of its triangles; bindPoints then runs a closest-point query per
 * vertex and turns each hit into an index into that table. findBinding is those two in order, and
 * findTearRisk passes its result on to the edge measure. findDegenerateBinding scans the table
 * first and searches only if it finds a flat triangle; collapseReason puts its result into words.
 * Failures return false with the message set by the step that failed.
 */
#include "session/bind_check.h"

#include <maya/MFnMesh.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <set>

#include "session/points.h"
#include "tear/edges.h"

namespace skerrow::session {

namespace {

// The rest driver as the host holds it, placed by its matrix, and what is
// read of it: its points in the bind space and its triangles' corners.
struct HostRest {
  MObject mesh;
  std::vector<double> points;      // x, y, z per vertex, through the matrix
  // A running count, since polygons differ in their number of triangles: a quad, a pentagon and a
  // triangle start at 0, 2 and 5.
  std::vector<int> firstTriangle;  // per polygon, the number of its first triangle
  // Three vertex ids per triangle, the host's order; -1 for a triangle the
  // host cannot give the corners of, which the node fails to bind to.
  std::vector<int> corners;
};

bool readRest(const Mesh& rest, const MMatrix& restMatrix, HostRest* out, std::string* error) {
  MPointArray restPoints;
  toPointArray(rest.points, &restPoints);
  MStatus status;
  std::string why;
  out->mesh =
      skhost::createMesh(restPoints, rest.faceCounts, rest.faceVertices, restMatrix, &status, &why);
  if (!status) {
    *error = "the host refuses the rest driver: " + why;
    return false;
  }
  MFnMesh fn(out->mesh, &status);
  if (!status) {
    *error = "the host cannot read the rest driver back";
    return false;
  }
  out->points.resize(3 * restPoints.length());
  for (unsigned int i = 0; i < restPoints.length(); ++i) {
    const MPoint p = restPoints[i] * restMatrix;
    out->points[3 * i] = p.x;
    out->points[3 * i + 1] = p.y;
    out->points[3 * i + 2] = p.z;
  }
  // By the host's own triangulation.
  out->firstTriangle.resize(rest.faceCounts.size());
  for (std::size_t face = 0; face < rest.faceCounts.size(); ++face) {
    out->firstTriangle[face] = static_cast<int>(out->corners.size() / 3);
    // A polygon of n vertices has n - 2 triangles, and one of fewer than three has none.
    for (int t = 0; t + 2 < rest.faceCounts[face]; ++t) {
      int corners[3] = {-1, -1, -1};
      // A failed triangle still takes its three places in the table. Leaving it out would shift
      // every later triangle away from the number firstTriangle gives it.
      if (!fn.getPolygonTriangleVertices(static_cast<int>(face), t, corners))
        corners[0] = corners[1] = corners[2] = -1;
      out->corners.insert(out->corners.end(), corners, corners + 3);
    }
  }
  return true;
}

bool degenerate(const HostRest& rest, int triangle) {
  const int* c = rest.corners.data() + 3 * triangle;
  // Without corners there is no area to test, so the triangle does not count as flat. A vertex
  // that lands on one makes bindPoints fail before its triangles are used.
  if (c[0] < 0) return false;
  return tear::zeroArea(&rest.points[3 * c[0]], &rest.points[3 * c[1]], &rest.points[3 * c[2]]);
}

// On failure `binding` may be left partly filled, so callers must use it only after true.
bool bindPoints(HostRest& rest, const MMatrix& restMatrix, const std::vector<double>& geometry,
                const MMatrix& queryMatrix, tear::Binding* binding, std::string* error) {
  MMeshIntersector intersector;
  if (!intersector.create(rest.mesh, restMatrix)) {
    *error = "the host cannot search the rest driver";
    return false;
  }
  const std::size_t count = geometry.size() / 3;
  tear::Binding& b = *binding;
  b.driverPoints = rest.points;
  b.points.resize(3 * count);
  b.triangles.resize(count);
  b.corners.resize(3 * count);
  b.landing.resize(3 * count);
  const int faces = static_cast<int>(rest.firstTriangle.size());
  const int triangles = static_cast<int>(rest.corners.size() / 3);
  // Each pass writes only the entries of its own vertex, so the threads need no lock. A vertex
  // without usable corners is marked -1 and reported after the loop, which keeps the threads off
  // the shared error string.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1024),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const MPoint p =
              MPoint(geometry[3 * i], geometry[3 * i + 1], geometry[3 * i + 2]) * queryMatrix;
          MPointOnMesh hit;
          intersector.getClosestPoint(p, hit);
          float u = 0.0f, v = 0.0f;
          hit.getBarycentricCoords(u, v);
          const int face = hit.faceIndex();
          // The host numbers a triangle within its polygon, the table across the whole mesh: in a
          // mesh of quads, triangle 1 of face 3 is 6 + 1 = 7. A hit outside the table falls back
          // to triangle 0.
          int t = face >= 0 && face < faces ? rest.firstTriangle[face] + hit.triangleIndex() : 0;
          if (t < 0 || t >= triangles) t = 0;
          const int* c = rest.corners.data() + 3 * t;
          if (c[0] < 0) {
            b.triangles[i] = -1;
            continue;
          }
          // As the node rebuilds it: the remainder in single precision.
          const float w = 1.0f - u - v;
          for (int k = 0; k < 3; ++k) {
            b.points[3 * i + k] = (&p.x)[k];
            b.landing[3 * i + k] = rest.points[3 * c[0] + k] * u + rest.points[3 * c[1] + k] * v +
                                   rest.points[3 * c[2] + k] * w;
            b.corners[3 * i + k] = c[k];
          }
          b.triangles[i] = t;
        }
      });
  // Going through the vertices in order names the lowest one that failed, whichever thread met it
  // first. The message counts from 1, so index 0 is vertex 1.
  for (std::size_t i = 0; i < count; ++i)
    if (b.triangles[i] < 0) {
      *error = "the host cannot give the corners of the triangle vertex " + std::to_string(i + 1) +
               " lands on";
      return false;
    }
  return true;
}

}  // namespace

bool findBinding(const Mesh& rest, const MMatrix& restMatrix, const std::vector<double>& geometry,
                 const MMatrix& queryMatrix, tear::Binding* binding, std::string* error) {
  HostRest host;
  return readRest(rest, restMatrix, &host, error) &&
         bindPoints(host, restMatrix, geometry, queryMatrix, binding, error);
}

bool findTearRisk(const Mesh& rest, const MMatrix& restMatrix, const Mesh& geometry,
                  const MMatrix& queryMatrix, const std::vector<double>* pose,
                  const MMatrix& poseMatrix, tear::Binding* binding, tear::TearRisk* risk,
                  std::string* error) {
  // Checked before the costly search, and needed because the pose is matched to the rest driver
  // vertex by vertex.
  if (pose && pose->size() != rest.points.size()) {
    *error = "the driver's pose has " + std::to_string(pose->size() / 3) + " points for " +
             std::to_string(rest.vertexCount()) + " rest driver vertices";
    return false;
  }
  // Binding always uses the rest driver; the pose only enters the risk measured afterwards.
  if (!findBinding(rest, restMatrix, geometry.points, queryMatrix, binding, error)) return false;
  std::vector<double> placed;
  if (pose) {
    placed.resize(pose->size());
    for (std::size_t i = 0; i + 2 < pose->size(); i += 3) {
      const MPoint p = MPoint((*pose)[i], (*pose)[i + 1], (*pose)[i + 2]) * poseMatrix;
      placed[i] = p.x;
      placed[i + 1] = p.y;
      placed[i + 2] = p.z;
    }
  }
  *risk = tear::tearRisk(tear::meshEdges(geometry), *binding, pose ? &placed : nullptr);
  return true;
}

bool findDegenerateBinding(const Mesh& rest, const MMatrix& restMatrix,
                           const std::vector<double>& geometry, const MMatrix& queryMatrix,
                           DegenerateBinding* found, std::string* error) {
  *found = {};
  HostRest host;
  if (!readRest(rest, restMatrix, &host, error)) return false;
  bool any = false;
  // The default is true, so it has to be cleared before the scan can gather it. The scan ends
  // early once it has met both a flat triangle and another one.
  found->anyOther = false;
  for (std::size_t t = 0; t < host.corners.size() / 3 && !(any && found->anyOther); ++t) {
    const bool flat = degenerate(host, static_cast<int>(t));
    any = any || flat;
    // A triangle with unknown corners counts as neither kind, so it cannot pass for one the
    // geometry could bind to instead.
    found->anyOther = found->anyOther || (!flat && host.corners[3 * t] >= 0);
  }
  if (!any) return true;
  tear::Binding binding;
  if (!bindPoints(host, restMatrix, geometry, queryMatrix, &binding, error)) return false;
  std::set<int> hit;
  for (int t : binding.triangles) {
    if (!degenerate(host, t)) continue;
    ++found->vertices;
    // The set counts a triangle once however many vertices share it: vertices landing on flat
    // triangles 5, 5 and 9 give 3 vertices and 2 triangles.
    hit.insert(t);
  }
  found->triangles = hit.size();
  return true;
}

std::string collapseReason(const DegenerateBinding& found) {
  // One triangle of non-zero area is enough for no reason to be given, even when vertices land on
  // flat ones. An empty geometry has no vertices to collapse and gives none either.
  if (found.vertices == 0 || found.anyOther) return "";
  return "every triangle has zero area in the deformation's 32-bit floats (its corners on one "
         "line, or too close together or too far apart for a float); the geometry would "
         "collapse onto it";
}

}  // namespace skerrow::session
