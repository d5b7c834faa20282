#pragma once
// Writing an OBJ file back with its vertex positions (and normals)
// replaced, in parallel over the holes of its layout.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/obj_layout.h"

namespace skerrow::meshio {

// What happens to a file's vertex normals when it is written with new
// positions.
enum class NormalsMode {
  Rotate,  // the same `vn` lines and corner indices, each normal turned with the surface
  Drop,    // `vn` lines and the normal index of each corner are left out
};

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
  ObjWriter(const Mesh& mesh, const ObjLayout& layout, NormalsMode mode);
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

}  // namespace skerrow::meshio
