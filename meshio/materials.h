#pragma once
// The material libraries an OBJ file names (`mtllib` lines), kept pointing
// at the same files when the file is written to another folder.

#include <functional>
#include <string>
#include <string_view>

#include "meshio/obj_layout.h"

namespace skerrow::meshio {

// Gives every name on the layout's `mtllib` lines through `rename`,
// keeping the rest of the text and every hole where it belongs. Returns
// how many names changed.
std::size_t renameMaterialLibraries(ObjLayout* layout,
                                    const std::function<std::string(std::string_view)>& rename);

// Where a material library that a file in `fromDir` names as `name` is,
// as a file in `toDir` must name it: relative from `toDir` when `name` is
// relative (lexically, so ".." is taken as written), absolute when `toDir`
// is null (files in several folders), and as it is when absolute.
// Folders may be relative to the working directory; an empty one is the
// working directory.
std::string relocatedPath(std::string_view name, const std::string& fromDir,
                          const std::string* toDir);

}  // namespace skerrow::meshio
