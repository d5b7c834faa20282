#pragma once
// A mesh's polygons as triangles, for drawing: what the preview and the
// viewer both draw.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skerrow {

// Faces as an OBJ file gives them: corner counts and the corners' vertex
// ids back to back. Each polygon is fanned out of its first corner, right
// for the convex faces meshes are mostly made of; three vertex ids per
// triangle. Faces of fewer than three corners are left out, and so is a
// face that runs past the end of the ids.
inline std::vector<std::uint32_t> fanTriangles(const std::vector<int>& faceCounts,
                                               const std::vector<int>& faceVertices) {
  std::size_t count = 0;
  for (int corners : faceCounts)
    if (corners >= 3) count += static_cast<std::size_t>(corners - 2);
  std::vector<std::uint32_t> triangles;
  triangles.reserve(3 * count);
  std::size_t at = 0;
  for (int corners : faceCounts) {
    const std::size_t n = static_cast<std::size_t>(std::max(corners, 0));
    if (at + n > faceVertices.size()) break;
    const int* face = faceVertices.data() + at;
    at += n;
    for (std::size_t k = 1; k + 1 < n; ++k) {
      triangles.push_back(static_cast<std::uint32_t>(face[0]));
      triangles.push_back(static_cast<std::uint32_t>(face[k]));
      triangles.push_back(static_cast<std::uint32_t>(face[k + 1]));
    }
  }
  return triangles;
}

// Whether faces, as fanTriangles takes them, make a triangle to draw.
inline bool hasFacesToDraw(const std::vector<int>& faceCounts) {
  return std::any_of(faceCounts.begin(), faceCounts.end(),
                     [](int corners) { return corners >= 3; });
}

// The one line that refuses to draw a mesh without such a face, after what
// names it (its file, or a tile of a picture).
inline std::string noFacesToDraw(const std::string& named) {
  return named + ": the mesh has no faces to draw";
}

}  // namespace skerrow
