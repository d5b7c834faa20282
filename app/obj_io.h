#pragma once
// OBJ meshes for the skerrow program: reading a mesh out of the text of a
// file, and writing a file back with its vertex positions replaced.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text_input.h"

namespace skerrow::app {

struct ObjMesh {
  std::vector<double> points;     // x, y, z per vertex, in the order of the `v` lines
  std::vector<int> faceCounts;    // corners of each face
  std::vector<int> faceVertices;  // zero-based vertex ids of the corners, back to back

  std::size_t vertexCount() const { return points.size() / 3; }
};

// The text of a file with holes for the vertex positions. Writing keeps
// every line but vertex normals: `vn` lines and the normal index of each
// corner are left out, since they would be stale after a deformation.
class ObjLayout {
 public:
  ObjLayout() : cuts_{0, 0} {}  // an empty file

  // A plain file of `mesh`'s vertices and faces behind one comment line.
  static ObjLayout forMesh(const ObjMesh& mesh, std::string_view comment);

  std::size_t vertexCount() const { return cuts_.size() - 2; }
  // Appends the file with `points` (x, y, z per vertex, vertexCount() of
  // them) as the vertex positions.
  void write(const double* points, std::string* out) const;

 private:
  friend class ObjLayoutBuilder;

  std::string text_;
  // text_[cuts_[k], cuts_[k + 1]) is the text after the positions of vertex
  // k - 1 and before those of vertex k.
  std::vector<std::size_t> cuts_;
};

struct ObjFile {
  ObjMesh mesh;
  ObjLayout layout;
};

// Reads `text` as an OBJ file. Fails, saying why and on which line, for
// anything but text, vertices without three finite coordinates, faces of
// fewer than three corners and corners whose indices name no vertex,
// texture coordinate or normal. A file without vertices fails too. Without
// `withLayout` only the mesh is filled.
bool readObj(std::string_view text, ObjFile* file, ReadError* error, bool withLayout = true);

}  // namespace skerrow::app
