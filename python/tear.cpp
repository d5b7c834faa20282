/*
 * Gives Python two per-vertex measures: the stretch of a mesh's edges between two poses, and the
 * tear risk of geometry bound to a rest driver. Both follow one path: Python arguments become host
 * points and a Mesh while the interpreter lock is held, sizes are compared, the work runs on flat
 * double vectors with the lock released, and the float results are copied to a new numpy array
 * once it is held again.
 */
#include "tear.h"

#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "session/bind_check.h"
#include "session/points.h"
#include "tear/edges.h"
#include "tear/risk.h"
#include "tear/stretch.h"

namespace skerrow::python {

namespace {

// Touches no Python object, so callers can run it with the lock released. An empty array gives an
// empty vector, as for a pose that was not given.
std::vector<double> coordinates(const MPointArray& points) {
  std::vector<double> xyz;
  session::fromPointArray(points, &xyz);  // finite: checked on the way in
  return xyz;
}

// Must be called with the interpreter lock held, since it allocates a Python array. The values are
// copied, so the array does not depend on the caller's vector.
py::array_t<float> vertexArray(const std::vector<float>& values) {
  py::array_t<float> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::array_t<float> edgeStretch(const py::handle& restObject, const py::handle& facesObject,
                               const py::handle& pointsObject) {
  // Converted first, because the number of rest points goes into the reading of the faces and
  // sizes the result.
  const MPointArray rest = toPoints(restObject, "rest_points");
  const Mesh faces = toFaces(facesObject, "faces", rest.length());
  const MPointArray points = toPoints(pointsObject, "points");
  // measure gets bare pointers, so both poses must be of one size: 10 rest points mean 30
  // coordinates in each and 10 floats out.
  if (points.length() != rest.length())
    throw py::value_error("points has " + std::to_string(points.length()) +
                          " points, but rest_points has " + std::to_string(rest.length()));
  std::vector<float> stretch(rest.length());
  {
    py::gil_scoped_release unlocked;
    const std::vector<double> restXyz = coordinates(rest), xyz = coordinates(points);
    const auto edges = std::make_shared<const tear::MeshEdges>(
        tear::meshEdges(faces.faceCounts, faces.faceVertices, rest.length()));
    tear::EdgeStretch(edges, restXyz).measure(xyz.data(), stretch.data(), nullptr);
  }
  return vertexArray(stretch);
}

}  // namespace

// A const pointer at namespace scope would be local to this file; the extern declaration in
// tear.h, seen first, lets other files link to it.
const char* const kTearRiskDoc = R"doc(
tear_risk(faces, driver_points=None) -> numpy.ndarray

Each geometry vertex's tear risk, as `skerrow inspect` gives it: the
largest stretch that the turns between driver triangles give the vertex's
edges to neighbours that follow other triangles, bound as this Wrap's node
binds (the host's closest point on the rest driver, in the space the node
binds in).

faces          the geometry's polygons (as read_obj gives them), which tell
               each vertex's neighbours
driver_points  (k, 3) a pose of the driver, placed by the Wrap's
               driver_matrix, whose turns the risk takes; None for a
               nominal turn (4 radians over the diagonal of the rest
               driver's box)

Returns a new (n,) float32 array: 1 where every neighbour follows the
vertex's own triangle, and above 1.5 where `skerrow inspect` flags.
Raises ValueError for faces that name no vertex of the geometry or a
pose of another size, skerrow.Error when the host refuses the rest driver.
)doc";

py::array_t<float> tearRiskArray(const MPointArray& rest, const Mesh& restFaces,
                                 const MMatrix& restMatrix, const MPointArray& geometry,
                                 const MMatrix& queryMatrix, const py::handle& geometryFaces,
                                 const py::handle& poseObject, const MMatrix& poseMatrix) {
  const Mesh faces = toFaces(geometryFaces, "faces", geometry.length());
  // Stays empty when no pose is given, and the size check is then skipped.
  MPointArray pose;
  if (!poseObject.is_none()) {
    pose = toPoints(poseObject, "driver_points");
    if (pose.length() != rest.length())
      throw py::value_error("driver_points has " + std::to_string(pose.length()) +
                            " points, but the rest driver has " + std::to_string(rest.length()));
  }
  // The results and the message are declared outside the unlocked block, as they are read after
  // it.
  tear::TearRisk risk;
  std::string error;
  bool bound = false;
  {
    py::gil_scoped_release unlocked;
    Mesh driver = restFaces;
    driver.points = coordinates(rest);
    Mesh boundGeometry = faces;
    boundGeometry.points = coordinates(geometry);
    const std::vector<double> posed = coordinates(pose);
    tear::Binding binding;
    // None goes on as a null pointer, not as the empty `posed`, so a missing pose stays distinct
    // from one without points.
    bound = session::findTearRisk(driver, restMatrix, boundGeometry, queryMatrix,
                                  poseObject.is_none() ? nullptr : &posed, poseMatrix, &binding,
                                  &risk, &error);
  }
  // Raised here because a Python exception needs the lock back. Wrong sizes were refused above
  // with a ValueError; this is a failure of findTearRisk itself.
  if (!bound) throw ModuleError(error);
  return vertexArray(risk.risk);
}

// edgeStretch takes plain handles, so its own conversions can name a bad argument, where typed
// parameters would have pybind11 refuse the call with a list of signatures.
void bindTear(py::module_& m) {
  m.def("edge_stretch", &edgeStretch, py::arg("rest_points"), py::arg("faces"), py::arg("points"),
        R"doc(
edge_stretch(rest_points, faces, points) -> numpy.ndarray

Each vertex's largest edge stretch in a pose: over the edges of its
polygons, the larger of r and 1/r, r being an edge's length in `points`
over its length in `rest_points`; 1 is unchanged, 2 is twice as long or
half as long. No value is past 1e6: an edge squashed to a point counts
1e6. An edge of zero rest length counts 1 while its ends stay together and
1e6 once they part; a vertex without edges gets 1.

rest_points  (n, 3) the mesh at rest
faces        its polygons, as read_obj gives them
points       (n, 3) the same mesh in a pose (e.g. what Wrap.deform gives)

Returns a new (n,) float32 array. Bad arguments, among them coordinates
that are not finite or too large for a float (what the host holds),
raise TypeError or ValueError naming the argument.
)doc");
}

}  // namespace skerrow::python
