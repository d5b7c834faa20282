#pragma once
// The polygon mesh every part of the program passes around: what the OBJ
// reader gives, what the procedural scenes make, what the session hands to
// the host and what the preview draws. Plain doubles and ids, no host types.

#include <cstddef>
#include <vector>

namespace skerrow {

struct Mesh {
  std::vector<double> points;     // x, y, z per vertex
  std::vector<int> faceCounts;    // corners of each polygon
  std::vector<int> faceVertices;  // the polygons' zero-based vertex ids, back to back
  std::vector<double> normals;    // x, y, z per normal (an OBJ file's `vn` lines)
  // Zero-based normal id of each face corner, -1 for a corner without one;
  // empty when no corner names a normal.
  std::vector<int> faceNormals;

  std::size_t vertexCount() const { return points.size() / 3; }
  std::size_t normalCount() const { return normals.size() / 3; }
};

}  // namespace skerrow
