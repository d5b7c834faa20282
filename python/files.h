#pragma once
// Files through the program's own readers and writers: OBJ meshes, point
// caches, and the frame lists and file-name patterns of `skerrow wrap`.

#include <pybind11/pybind11.h>

#include <string>

namespace skerrow::python {

void bindFiles(pybind11::module_& m);

// A path argument (str, bytes or os.PathLike) as the file system names it.
// One holding a NUL, which would cut the name short, raises ValueError.
std::string pathText(const pybind11::handle& path);

}  // namespace skerrow::python
