#pragma once
// Seam smoothing from Python: a Smoother made once from a Wrap's meshes,
// called on every pose the Wrap gives.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <pybind11/pybind11.h>

#include "mesh/mesh.h"

namespace skerrow::python {

namespace py = pybind11;

// A skerrow.Smoother for the geometry `geometry` on the polygons
// `geometryFaces` (as Wrap.smoother takes them), bound to the rest driver
// `rest` on `restFaces` as a Wrap binds it.
py::object makeSmoother(const MPointArray& rest, const Mesh& restFaces, const MMatrix& restMatrix,
                        const MPointArray& geometry, const MMatrix& geometryMatrix,
                        bool useTransform, const py::handle& geometryFaces,
                        const py::handle& strength);

// The Wrap.smoother docstring, beside the code it describes.
const char* smootherDoc();

// skerrow.Smoother.
void bindSmooth(py::module_& m);

}  // namespace skerrow::python
