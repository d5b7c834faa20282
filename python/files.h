#pragma once
// Files through the program's own readers and writers: OBJ meshes, point
// caches, and the frame lists and file-name patterns of `skerrow wrap`.

#include <pybind11/pybind11.h>

namespace skerrow::python {

void bindFiles(pybind11::module_& m);

}  // namespace skerrow::python
