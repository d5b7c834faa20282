/*
 * Offers a seam smoother to Python: makeSmoother checks the arguments, builds the smoother once
 * from the geometry and the rest driver, and gives Python an object that owns it. Each call on
 * that object checks the number of points, copies them to plain doubles and writes the smoothed
 * pose to a numpy array. Both heavy steps run with the interpreter lock released, so arguments are
 * converted before them and their errors raised with the lock held.
 */
#include "smooth.h"

#include <pybind11/numpy.h>

#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "instances.h"
#include "session/points.h"
#include "session/smoothing.h"
#include "smooth/seam_smoother.h"

namespace skerrow::python {

namespace {

class Smoother {
 public:
  // Takes ownership. The methods use the pointer unchecked, so it must not be null; makeSmoother
  // raises an error before it would get here with one.
  Smoother(std::unique_ptr<smooth::SeamSmoother> smoother, double strength)
      : smoother_(std::move(smoother)), strength_(strength) {}

  std::size_t vertexCount() const { return smoother_->vertexCount(); }
  double strength() const { return strength_; }
  double spacing() const { return smoother_->spacing(); }

  py::object apply(const py::handle& pointsObject, const py::handle& outObject) const {
    const std::size_t n = smoother_->vertexCount();
    // Through the host's points, as every pose that comes in is checked.
    const MPointArray points = toPoints(pointsObject, "points");
    // The smoother gets bare pointers without a size: 8 vertices mean 24 doubles in and 24 out, so
    // a pose of another size has to be refused here.
    if (points.length() != n)
      throw py::value_error("points has " + std::to_string(points.length()) +
                            " points, but the geometry has " + std::to_string(n));
    // Done while the interpreter lock is held, as it deals with Python objects; the unlocked block
    // below uses just the raw pointer.
    const ResultPoints result = resultOrOut(outObject, "out", n);
    double* out = result.data;
    {
      py::gil_scoped_release unlocked;
      // A buffer of this call's own: `out` may share memory with the caller's points, and
      // concurrent calls share no input.
      std::vector<double> in;
      session::fromPointArray(points, &in);  // finite: checked on the way in
      smoother_->apply(in.data(), out);
    }
    return result.array;
  }

 private:
  std::unique_ptr<smooth::SeamSmoother> smoother_;
  double strength_;
};

Smoother& initialised(const py::handle& self) {
  return python::initialised<Smoother>(self, "skerrow.Smoother",
                                       "make one with Wrap.smoother(faces)");
}

}  // namespace

// The text includes the result of smooth::strengthsAllowed, so it is put together on the first
// call; being static, it keeps the returned pointer valid afterwards.
const char* smootherDoc() {
  static const std::string doc = R"doc(
smoother(faces, strength=1.0) -> skerrow.Smoother

What `skerrow wrap --smooth` does after the node, for this Wrap's geometry:
the seams the node leaves where neighbouring vertices follow different
driver triangles, smoothed over about a driver edge, the rest shape's
detail kept. Made once (its grid and weights); call it on every pose that
`deform` gives.

faces     the geometry's polygons, as tear_risk takes them; vertices in no
          polygon are left where the node put them
strength  )doc" + smooth::strengthsAllowed() +
                                 R"doc(; how far the smoothing reaches, 1 being about one
          driver edge

Raises ValueError for a bad strength or faces.
)doc";
  return doc.c_str();
}

py::object makeSmoother(const MPointArray& rest, const Mesh& restFaces, const MMatrix& restMatrix,
                        const MPointArray& geometry, const MMatrix& geometryMatrix,
                        bool useTransform, const py::handle& geometryFaces,
                        const py::handle& strengthObject) {
  // True passes as an int and counts as 1.0; a numeric string is refused, not parsed.
  if (!py::isinstance<py::float_>(strengthObject) && !py::isinstance<py::int_>(strengthObject))
    throw py::type_error("strength must be a number, not " +
                         std::string(py::str(strengthObject.get_type().attr("__name__"))));
  const double strength = strengthObject.cast<double>();
  const std::string why = smooth::checkStrength(strength);
  if (!why.empty()) throw py::value_error("strength: " + why);
  Mesh geometryMesh = toFaces(geometryFaces, "faces", geometry.length());
  session::fromPointArray(geometry, &geometryMesh.points);
  // A copy, since the caller's mesh is const and the points have to be added.
  Mesh driver = restFaces;
  session::fromPointArray(rest, &driver.points);
  std::string error;
  std::unique_ptr<smooth::SeamSmoother> made;
  {
    // The block works on C++ data alone. A failure leaves `made` null, and its message is raised
    // after the block because a Python exception needs the lock.
    py::gil_scoped_release unlocked;
    made = session::makeSmoother(geometryMesh, driver, restMatrix, geometryMatrix, useTransform,
                                 strength, &error);
  }
  if (!made) throw py::value_error(error);
  // The unique_ptr passes the Smoother to the Python object, which deletes it when it is destroyed
  // itself.
  return py::cast(std::make_unique<Smoother>(std::move(made), strength));
}

void bindSmooth(py::module_& m) {
  py::class_<Smoother>(m, "Smoother", R"doc(
The seam smoothing of one Wrap's geometry, made by Wrap.smoother(faces).

smoother(points, out=None) -> numpy.ndarray

points  (n, 3) a pose of the geometry as Wrap.deform gives it
out     an (n, 3) float64 C-contiguous writable array for the result,
        which is returned (it may be `points` itself); None for a new
        array

Returns the smoothed pose, (n, 3) float64. The interpreter lock is released
while it runs; one Smoother may be called from several threads at once.
)doc")
      .def(
          "__call__",
          [](const py::handle& self, const py::handle& points, const py::handle& out) {
            return initialised(self).apply(points, out);
          },
          py::arg("points"), py::arg("out") = py::none())
      .def_property_readonly(
          "vertex_count", [](const py::handle& self) { return initialised(self).vertexCount(); },
          "Number of geometry vertices (n).")
      .def_property_readonly(
          "strength", [](const py::handle& self) { return initialised(self).strength(); },
          "The strength it was made with.")
      .def_property_readonly(
          "spacing", [](const py::handle& self) { return initialised(self).spacing(); },
          "Its grid's spacing, in the geometry's units.")
      .def("__repr__", [](const py::handle& self) {
        // Python's own str writes the strength, giving 1.0 where std::to_string would give
        // 1.000000.
        const Smoother& s = initialised(self);
        return "<skerrow.Smoother of " + std::to_string(s.vertexCount()) + " vertices, strength " +
               py::str(py::float_(s.strength())).cast<std::string>() + ">";
      });
}

}  // namespace skerrow::python
