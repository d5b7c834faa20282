#pragma once
// The text of an OBJ file as it was read, kept to write the file again with
// new positions: every byte but the numbers that change, which are holes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

namespace skerrow::meshio {

// A reader takes one leading mark as the file's own.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // UTF-8

// The text of a file with holes for the numbers that change: the vertex
// positions and the vertex normals. Every other byte is kept, but for the
// blanks inside face, line and point statements.
class ObjLayout {
 public:
  // The kept text in parts (as it was read, a chunk each), so that neither
  // reading nor writing needs it in one piece.
  struct Part {
    std::string text;
    // Offsets into `text` where a vertex's "x y z" and a normal's go.
    std::vector<std::size_t> vertexHoles;
    std::vector<std::size_t> normalHoles;
    // Offsets of the face, line and point statements that name a normal.
    std::vector<std::size_t> normalLines;
  };

  ObjLayout() = default;  // an empty file
  // `marked`: the file began with a byte order mark (not in the text).
  ObjLayout(std::vector<Part> parts, bool marked);

  // A plain file of `mesh`'s vertices and faces behind one comment line.
  static ObjLayout forMesh(const Mesh& mesh, std::string_view comment);

  const std::vector<Part>& parts() const { return parts_; }
  bool marked() const { return marked_; }
  std::size_t vertexCount() const { return vertexCount_; }
  std::size_t normalCount() const { return normalCount_; }
  // Appends the file with `points` (x, y, z per vertex, vertexCount() of
  // them) as the vertex positions and its normals left out.
  void write(const double* points, std::string* out) const;

 private:
  std::vector<Part> parts_;
  bool marked_ = false;
  std::size_t vertexCount_ = 0;
  std::size_t normalCount_ = 0;
};

// A file as read: its mesh and, to write it again, its layout.
struct ObjFile {
  Mesh mesh;
  ObjLayout layout;
};

}  // namespace skerrow::meshio
