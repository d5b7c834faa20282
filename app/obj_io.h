#pragma once
// OBJ meshes for the skerrow program: reading a mesh out of the text of a
// file, and writing a file back with its vertex positions (and normals)
// replaced. Both run in parallel over line-aligned chunks.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text_input.h"

namespace skerrow::app {

struct ObjMesh {
  std::vector<double> points;     // x, y, z per vertex, in the order of the `v` lines
  std::vector<int> faceCounts;    // corners of each face
  std::vector<int> faceVertices;  // zero-based vertex ids of the corners, back to back
  std::vector<double> normals;    // x, y, z per `vn` line, in file order
  // Zero-based normal id of each face corner, -1 for a corner without one;
  // empty when no face corner names a normal.
  std::vector<int> faceNormals;

  std::size_t vertexCount() const { return points.size() / 3; }
  std::size_t normalCount() const { return normals.size() / 3; }
};

// What happens to a file's vertex normals when it is written with new
// positions.
enum class NormalsMode {
  Rotate,  // the same `vn` lines and corner indices, each normal turned with the surface
  Drop,    // `vn` lines and the normal index of each corner are left out
};

// The text of a file with holes for the numbers that change: the vertex
// positions and the vertex normals. Every other byte is kept, but for the
// blanks inside face, line and point statements.
class ObjLayout {
 public:
  ObjLayout() = default;  // an empty file

  // A plain file of `mesh`'s vertices and faces behind one comment line.
  static ObjLayout forMesh(const ObjMesh& mesh, std::string_view comment);

  std::size_t vertexCount() const { return vertexCount_; }
  std::size_t normalCount() const { return normalCount_; }
  // Appends the file with `points` (x, y, z per vertex, vertexCount() of
  // them) as the vertex positions and its normals left out.
  void write(const double* points, std::string* out) const;

 private:
  friend class ObjLayoutBuilder;
  friend class ObjWriter;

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
  std::vector<Part> parts_;
  bool marked_ = false;  // the file began with a byte order mark (not in the text)
  std::size_t vertexCount_ = 0;
  std::size_t normalCount_ = 0;
};

struct ObjFile {
  ObjMesh mesh;
  ObjLayout layout;
};

struct ObjReadOptions {
  bool withLayout = true;  // without it only the mesh is filled
  // Bytes per parallel chunk (lines are never split); 0 chooses by size.
  std::size_t chunkBytes = 0;
};

// Reads `text` as an OBJ file. Fails, saying why and on which line, for
// anything but text, vertices or normals without three finite coordinates,
// faces of fewer than three corners and corners whose indices name no
// vertex, texture coordinate or normal. A file without vertices fails too.
// Any chunk size gives the same mesh and the same first error.
bool readObj(std::string_view text, ObjFile* file, ReadError* error, const ObjReadOptions& options);
// The same with the default chunks; without `withLayout` only the mesh is
// filled.
bool readObj(std::string_view text, ObjFile* file, ReadError* error, bool withLayout = true);

// One frame's file text, as pieces to be written in order (e.g. with
// writev). The buffers behind them are kept from frame to frame; pieces
// stay valid until the next format() into this object, and may point into
// the writer's layout, which must outlive them.
class ObjText {
 public:
  ObjText();
  ~ObjText();
  ObjText(ObjText&&) noexcept;
  ObjText& operator=(ObjText&&) noexcept;

  // The file's bytes, in order.
  const std::vector<std::string_view>& pieces() const { return pieces_; }
  // The bytes of all pieces together.
  std::size_t size() const;
  // Appends every piece to `out`.
  void appendTo(std::string* out) const;

 private:
  friend class ObjWriter;
  struct Scratch;
  std::vector<std::string_view> pieces_;
  std::unique_ptr<Scratch> scratch_;
};

// Writes frames of one file: built once per run from the file that was
// read (which must outlive it), then formats each frame's positions, and
// with NormalsMode::Rotate its normals turned by the smallest rotation that
// takes each normal's area-weighted surface direction on the read mesh to
// the one on the new positions. A normal that no face corner uses, or whose
// direction is zero on either, is written unchanged.
class ObjWriter {
 public:
  // Precomputes what depends on the read file alone: the parts to write,
  // and for Rotate each normal's direction and the faces that give it.
  ObjWriter(const ObjFile& file, NormalsMode mode);
  // The same for a mesh and a layout kept apart (e.g. ObjLayout::forMesh).
  ObjWriter(const ObjMesh& mesh, const ObjLayout& layout, NormalsMode mode);
  ~ObjWriter();
  ObjWriter(ObjWriter&&) noexcept;
  ObjWriter& operator=(ObjWriter&&) noexcept;

  // The positions each frame takes.
  std::size_t vertexCount() const;
  // Formats the file with `points` (x, y, z per vertex, vertexCount() of
  // them) into `text`, reusing its buffers. Safe to call from several
  // threads at once with different `text` objects.
  void format(const double* points, ObjText* text) const;
  // Appends the file with `points` to `out`: the simple form of format().
  void write(const double* points, std::string* out) const;
  // The normals format() writes for `points`, x, y, z per normal (none
  // when normals are dropped); for tests and for callers that want them
  // without the text.
  void turnedNormals(const double* points, std::vector<double>* normals) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skerrow::app
