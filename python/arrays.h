#pragma once
// Checked conversions between numpy arrays and the host's types. Every
// failure is a Python exception naming the argument and what is wrong.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/mesh.h"

namespace skerrow::python {

namespace py = pybind11;

// A node or host failure; becomes skerrow.Error.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `body(begin, end)` over [0, n), split over every core when n is large.
void forRanges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body);

// (k, 3) real numbers, all finite, as host points. A C-contiguous float64
// array is read where it lies.
MPointArray toPoints(const py::handle& object, const char* name);

// The polygons of a mesh (its faces alone, no points): a sequence of
// polygons (each a sequence of 3 or more vertex ids) or a 2-D integer array
// of equal-sized polygons; every id below `vertexCount`.
Mesh toFaces(const py::handle& object, const char* name, std::size_t vertexCount);

// None for the identity, or a finite 4x4 affine matrix (last column
// 0, 0, 0, 1) whose upper 3x3 can be inverted.
MMatrix toMatrix(const py::handle& object, const char* name);

// None for all ones, or one finite weight per vertex.
std::vector<float> toWeights(const py::handle& object, const char* name, std::size_t vertexCount);

// A finite number that fits a float.
float toEnvelope(const py::handle& object, const char* name);

// A new (n, 3) float64 array for results. Its memory is taken from a small
// pool of freed result arrays when one fits, and is otherwise made of huge
// pages where the system has them: a fresh 24 MB array would otherwise be
// paged in anew, a fault every 4 KB, at every call.
py::array_t<double> resultPoints(std::size_t n);

// `out=`: an (n, 3) float64 C-contiguous writable array to write results
// into; anything else raises naming `name`.
double* outputPoints(const py::handle& object, const char* name, std::size_t n);

// Where a call's (n, 3) result goes: a new array from resultPoints, or the
// caller's `out=` checked by outputPoints (named `name`); `array` is what
// the call returns and `data` where its points are written.
struct ResultPoints {
  py::object array;
  double* data = nullptr;
};
ResultPoints resultOrOut(const py::handle& out, const char* name, std::size_t n);

// The array's shape as "(2, 3)", for messages.
std::string shapeText(const py::array& array);

}  // namespace skerrow::python
