#pragma once
// The stretch and tear measures from Python: thin adapters over tear/ and
// the session's binding, numpy arrays in and out.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "mesh/mesh.h"

namespace skerrow::python {

namespace py = pybind11;

// Each geometry vertex's tear risk, bound to the rest driver (`rest` on
// `restFaces`, placed by `restMatrix`) as the node binds it: the geometry's
// points taken through `queryMatrix`. `geometryFaces` is the geometry's
// polygons and `pose` a pose of the driver (or None), placed by
// `poseMatrix`, as Wrap.tear_risk takes them. A (n,) float32 array.
py::array_t<float> tearRiskArray(const MPointArray& rest, const Mesh& restFaces,
                                 const MMatrix& restMatrix, const MPointArray& geometry,
                                 const MMatrix& queryMatrix, const py::handle& geometryFaces,
                                 const py::handle& pose, const MMatrix& poseMatrix);

// The Wrap.tear_risk docstring, beside the code it describes.
extern const char* const kTearRiskDoc;

// skerrow.edge_stretch.
void bindTear(py::module_& m);

}  // namespace skerrow::python
