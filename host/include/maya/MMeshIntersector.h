#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MVector.h>

#include <cfloat>
#include <memory>

namespace skhost {
class ClosestPointIndex;
}

// A point on a mesh found by a closest-point query.
class MPointOnMesh {
 public:
  MPointOnMesh() = default;

  MPoint& point() { return point_; }
  const MPoint& point() const { return point_; }
  MVector& normal() { return normal_; }
  const MVector& normal() const { return normal_; }
  int faceIndex() const { return faceIndex_; }
  // The triangle within that face.
  int triangleIndex() const { return triangleIndex_; }
  // For the triangle's corners (a, b, c) the point is u*a + v*b + (1-u-v)*c.
  void getBarycentricCoords(float& u, float& v) const {
    u = u_;
    v = v_;
  }

  // Host side.
  void set(const MPoint& point, const MVector& normal, int faceIndex, int triangleIndex, float u,
           float v);

 private:
  MPoint point_;
  MVector normal_;
  int faceIndex_ = -1;
  int triangleIndex_ = -1;
  float u_ = 0.0f;
  float v_ = 0.0f;
};

// Closest-point queries against one mesh. After `create`, `getClosestPoint`
// may be called from many threads at once. Among equally close triangles the
// lowest face index, then the lowest triangle index, wins, so results never
// depend on the processor or the number of threads.
class MMeshIntersector {
 public:
  MMeshIntersector();
  ~MMeshIntersector();
  MMeshIntersector(const MMeshIntersector&) = delete;
  MMeshIntersector& operator=(const MMeshIntersector&) = delete;

  // `matrix` places the mesh in the space of the query points. A mesh with
  // no polygon fails.
  MStatus create(MObject& meshObject, const MMatrix& matrix = MMatrix::identity);
  bool isCreated() const;
  MStatus getClosestPoint(const MPoint& point, MPointOnMesh& meshPoint,
                          double maxDistance = DBL_MAX) const;

 private:
  std::unique_ptr<skhost::ClosestPointIndex> index_;
};
