#pragma once
// Reading an OBJ mesh out of the text of a file, in parallel over
// line-aligned chunks.

#include <cstddef>
#include <string_view>

#include "meshio/obj_layout.h"
#include "meshio/text.h"

namespace skerrow::meshio {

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

}  // namespace skerrow::meshio
