// The compiled half of the Python package: the plug-in loaded through the
// host runtime and one deformer node per Wrap, with numpy arrays in and out.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "files.h"
#include "instances.h"
#include "mesh/mesh.h"
#include "session/bind_check.h"
#include "session/deformer.h"
#include "session/messages.h"
#include "session/node_setup.h"
#include "session/points.h"
#include "smooth.h"
#include "smooth/seam_smoother.h"
#include "tear.h"

namespace py = pybind11;

namespace skerrow::python {

namespace {

// ---- The plug-in, shared by every Wrap -----------------------------------------

// A process holds one plug-in at a time, however many Wrap objects use it;
// the last one unloads it. A node of the plug-in at `given`, set up as the
// program sets one up.
std::unique_ptr<session::DeformerNode> setUpNode(const std::string& given, const MPointArray& rest,
                                                 const Mesh& faces,
                                                 const session::WrapSettings& settings,
                                                 std::vector<float> weights) {
  // With an error_code the test does not throw: a missing path, a directory and a path that cannot
  // be examined all give false, and so the same ValueError.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(given, ec))
    throw py::value_error("no plug-in at " + given + "; give one with plugin=");
  // The canonical form has symbolic links and ".." resolved, so two spellings of one library
  // compare equal below and are not refused as different plug-ins.
  const std::string path = std::filesystem::canonical(given, ec).string();
  // One lock for the whole process, held until this function returns, so looking at the loaded
  // plug-in and setting up a node with this one form a single step. Without it, two threads could
  // both find nothing loaded and go on with different libraries.
  static std::mutex loading;
  std::lock_guard<std::mutex> lock(loading);
  // The shared pointer lives only as long as this if statement: it keeps the plug-in alive while
  // the message is built, but the check itself does not hold it loaded afterwards.
  if (std::shared_ptr<session::DeformerPlugin> loaded = session::DeformerPlugin::current();
      loaded && loaded->path() != path)
    throw py::value_error("the plug-in " + loaded->path() +
                          " is in use by another Wrap; a process holds one plug-in at a time, "
                          "so " +
                          path + " cannot be loaded beside it");
  session::SetUpFault fault;
  std::unique_ptr<session::DeformerNode> node =
      session::setUpNode(path, "", rest, faces, settings, std::move(weights), &fault);
  // A null node means failure, with the reason in fault. It becomes skerrow.Error, whereas the
  // path problems above are the caller's and raise ValueError.
  if (!node) throw ModuleError(fault.message);
  return node;
}

// The package is asked at the time of the call, not when this module loads. Its function must
// return a str: a pathlib.Path would fail the cast.
std::string defaultPlugin() {
  return py::module_::import("skerrow").attr("_default_plugin")().cast<std::string>();
}

// ---- Wrap --------------------------------------------------------------------

using session::WrapSettings;

// One bound deformer node together with the rest pose, faces, geometry and settings it was made
// from. The constructor binds, and each deform call then evaluates the same node on a new driver
// pose. None of the stored inputs can be changed from Python, so other geometry or settings need
// another Wrap.
class Wrap {
 public:
  Wrap(const MPointArray& rest, Mesh faces, MPointArray geometry, std::vector<float> weights,
       const WrapSettings& settings, const std::string& pluginPath)
      : faces_(std::move(faces)),
        rest_(rest),
        settings_(settings),
        geometry_(std::move(geometry)),
        driverCount_(rest.length()) {
    std::string error;
    // Comes before the node is set up, so a collapsed driver is refused without loading a plug-in.
    // It reads members that the initialiser list has already filled.
    refuseCollapse();
    // The bind is the node's first evaluation. An envelope this small would
    // skip it, and the envelope plays no part in the binding itself.
    WrapSettings binding = settings_;
    binding.envelope = 1.0f;
    // The weights move into the node's set-up and the Wrap keeps none, so they cannot be read back
    // from it later.
    node_ = setUpNode(pluginPath, rest, faces_, binding, std::move(weights));
    // The rest points serve as the driver pose of this first evaluation, placed by driverMatrix.
    if (!node_->connectDriver(rest, faces_, settings_.driverMatrix, &error))
      throw ModuleError(error);
    // Declared outside the block so that the message outlives the capture and is thrown once the
    // interpreter lock is held again.
    std::string failure;
    {
      py::gil_scoped_release unlocked;
      session::MessageCapture messages;
      // deformInto needs somewhere to write 3 doubles per vertex, so 10 vertices take 30. The
      // positions are dropped at the end of the block; what counts is the binding this evaluation
      // leaves in the node.
      std::vector<double> bound(3 * static_cast<std::size_t>(geometry_.length()));
      const MStatus status = node_->deformInto(geometry_, bound.data(), settings_.geometryMatrix);
      if (!status)
        failure =
            "the bind failed " + std::string(status.errorString().asChar()) + messages.joined();
    }
    if (!failure.empty()) throw ModuleError(failure);
    // Replaces the 1.0 used for the bind with the caller's envelope, which later evaluations use
    // unless a call gives its own.
    if (!node_->setEnvelope(settings_.envelope, &error)) throw ModuleError(error);
  }

  // A Wrap owns its node and its lock, so a copy would have no node of its own to deform with.
  Wrap(const Wrap&) = delete;
  Wrap& operator=(const Wrap&) = delete;

  // Refused as the program refuses it: a rest driver whose every triangle
  // has zero area in the deformation's floats.
  void refuseCollapse() const {
    // A copy, because the check wants a mesh with points and faces_ is kept for its polygons
    // alone. The rest points are filled in just below.
    Mesh rest = faces_;
    std::vector<double> geometry;
    session::fromPointArray(rest_, &rest.points);
    session::fromPointArray(geometry_, &geometry);
    session::DegenerateBinding degenerate;
    std::string error;
    // A false return means the check itself could not run and raises ModuleError. A driver found
    // to be collapsed is reported separately, through a reason that is not empty, as a ValueError
    // on rest_points. With useTransform off the geometry is measured with an identity matrix, in
    // its object space.
    if (!session::findDegenerateBinding(
            rest, settings_.restDriverMatrix, geometry,
            settings_.useTransform ? settings_.geometryMatrix : MMatrix(), &degenerate, &error))
      throw ModuleError(error);
    if (const std::string why = session::collapseReason(degenerate); !why.empty())
      throw py::value_error("rest_points: " + why);
  }

  std::size_t vertexCount() const { return geometry_.length(); }
  std::size_t driverVertexCount() const { return driverCount_; }
  // Asked of the node's plug-in, not taken from the constructor's argument, which setUpNode
  // resolves before use.
  const std::string& pluginPath() const { return node_->plugin().path(); }
  const WrapSettings& settings() const { return settings_; }

  // Works from the rest data stored at construction and uses neither the node nor busy_, so it is
  // not refused while another thread is deforming.
  py::object smoother(const py::handle& faces, const py::handle& strength) const {
    return makeSmoother(rest_, faces_, settings_.restDriverMatrix, geometry_,
                        settings_.geometryMatrix, settings_.useTransform, faces, strength);
  }

  // Like smoother, it leaves the node alone. The choice between object and world space is settled
  // here by passing an identity matrix when useTransform is off, where smoother passes the matrix
  // and the switch separately.
  py::array_t<float> tearRisk(const py::handle& faces, const py::handle& pose) const {
    return tearRiskArray(rest_, faces_, settings_.restDriverMatrix, geometry_,
                         settings_.useTransform ? settings_.geometryMatrix : MMatrix(), faces, pose,
                         settings_.driverMatrix);
  }

  // Arguments are checked and converted under the interpreter lock, the node runs without it, and
  // failures are thrown after it is taken back. The node keeps state between calls (driver pose
  // and envelope), which is why one call at a time is let in.
  py::object deform(const py::handle& driverObject, const py::handle& envelopeObject,
                    const py::handle& outObject) {
    // Tried, never waited for. A waiting thread would hold the interpreter lock, which the
    // deforming thread must take back before it lets go of busy_, and both would hang.
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock())
      throw std::runtime_error(
          "this Wrap is deforming on another thread; give each thread a Wrap of its own");
    const MPointArray driver = toPoints(driverObject, "driver_points");
    // Every pose shares the polygons of the rest driver, whose vertex ids were checked against
    // this count. A shorter pose would leave ids pointing past its end.
    if (driver.length() != driverCount_)
      throw py::value_error("driver_points has " + std::to_string(driver.length()) +
                            " points, but the rest driver has " + std::to_string(driverCount_));
    const float envelope =
        envelopeObject.is_none() ? settings_.envelope : toEnvelope(envelopeObject, "envelope");
    const std::size_t n = geometry_.length();
    // An unsuitable out is refused here, before the node is touched. result also holds a reference
    // to the array, so its memory stays valid while other Python threads run.
    const ResultPoints result = resultOrOut(outObject, "out", n);
    double* out = result.data;
    std::string failure;
    {
      // From here to the end of the block no Python object may be used and no Python exception
      // raised, so problems are only noted in failure.
      py::gil_scoped_release unlocked;
      session::MessageCapture messages;
      // Both sides are floats: passing 0.1 to a Wrap made with 0.1 compares equal, and the node's
      // envelope is left alone.
      const bool override = envelope != settings_.envelope;
      // The order matters: if the driver cannot be connected, the envelope is not changed and
      // there is nothing to put back. Either call leaves its message in failure.
      if (node_->connectDriver(driver, faces_, settings_.driverMatrix, &failure) &&
          (!override || node_->setEnvelope(envelope, &failure))) {
        // The geometry goes in as it is at every evaluation, as a host
        // passes it, and the results land in the array handed back.
        const MStatus status = node_->deformInto(geometry_, out, settings_.geometryMatrix);
        std::string ignored;
        // Put back before the status is examined, so a failed evaluation does not pass its
        // one-time envelope on to the next call.
        if (override) node_->setEnvelope(settings_.envelope, &ignored);
        // The positions are tested for NaN and infinity only when the node reports success. By
        // then they are already in the result array, so a caller's out may hold them when the
        // error is raised.
        if (!status)
          failure = "the evaluation failed " + std::string(status.errorString().asChar()) +
                    messages.joined();
        else if (!session::allFinite(out, 3 * n))
          failure = "the evaluation gave positions that are not finite";
      }
    }
    if (!failure.empty()) throw ModuleError(failure);
    return result.array;
  }

 private:
  Mesh faces_;        // the driver's polygons; its points play no part
  MPointArray rest_;  // the driver's rest points, for the binding's measures
  // Holds the caller's envelope even during the bind, which runs on a changed copy.
  WrapSettings settings_;
  MPointArray geometry_;  // as the host passes it in at every evaluation
  // The length every driver pose must have, taken from the rest points.
  std::size_t driverCount_;
  // Held for the whole of deform, including the conversion of its arguments.
  std::mutex busy_;
  // Declared last, so it is destroyed first, while the geometry and faces still exist.
  std::unique_ptr<session::DeformerNode> node_;
};

// This overload hides the template of the same name from instances.h, hence the python:: in the
// call. The bindings below go through it, so they give the same messages for a wrong or
// unconstructed object.
Wrap& initialised(const py::handle& self) {
  return python::initialised<Wrap>(self, "skerrow.Wrap", "create it with skerrow.Wrap(...)");
}

// Stricter than Python's own truth test: 1, "no" or None raises TypeError naming the argument
// instead of being read as a switch.
bool toSwitch(const py::handle& object, const char* name) {
  if (py::isinstance<py::bool_>(object)) return object.cast<bool>();
  const std::string type = py::str(object.get_type().attr("__name__"));
  if (type == "bool_") return object.cast<bool>();  // numpy's
  throw py::type_error(std::string(name) + " must be True or False, not " + type);
}

// Turns the Python arguments into checked C++ values, then constructs. It returns a pointer
// because a Wrap can be neither copied nor moved. The order of the conversions decides which
// argument is named when several are wrong.
std::unique_ptr<Wrap> makeWrap(const py::handle& restPoints, const py::handle& restFaces,
                               const py::handle& geometryPoints, const py::handle& weights,
                               const py::handle& envelope, const py::handle& useTransform,
                               const py::handle& geometryMatrix, const py::handle& driverMatrix,
                               const py::handle& restDriverMatrix, const py::handle& autoRebind,
                               const py::handle& plugin) {
  WrapSettings settings;
  settings.envelope = toEnvelope(envelope, "envelope");
  settings.useTransform = toSwitch(useTransform, "use_transform");
  settings.autoRebind = toSwitch(autoRebind, "auto_rebind");
  settings.geometryMatrix = toMatrix(geometryMatrix, "geometry_matrix");
  settings.driverMatrix = toMatrix(driverMatrix, "driver_matrix");
  settings.restDriverMatrix = toMatrix(restDriverMatrix, "rest_driver_matrix");
  MPointArray rest = toPoints(restPoints, "rest_points");
  if (rest.length() < 3)
    throw py::value_error("rest_points has " + std::to_string(rest.length()) +
                          " points; a driver needs at least 3");
  // Needs the rest points first, since each vertex id is checked against their number: with 8
  // points the largest id accepted is 7.
  Mesh faces = toFaces(restFaces, "rest_faces", rest.length());
  // An empty list of faces passes the conversion, so it has to be caught here.
  if (faces.faceCounts.empty())
    throw py::value_error("rest_faces has no polygons; a driver needs at least one");
  MPointArray geometry = toPoints(geometryPoints, "geometry_points");
  if (geometry.length() == 0) throw py::value_error("geometry_points has no points");
  // One weight per geometry vertex, so this has to follow the conversion of the geometry. None
  // gives all ones.
  std::vector<float> weightValues = toWeights(weights, "weights", geometry.length());
  // The package is asked for its default only when no path was given, so an explicit plugin works
  // even if that lookup would fail.
  const std::string pluginPath = plugin.is_none() ? defaultPlugin() : pathText(plugin);
  return std::make_unique<Wrap>(rest, std::move(faces), std::move(geometry),
                                std::move(weightValues), settings, pluginPath);
}

}  // namespace

}  // namespace skerrow::python

// The name given here has to match the file name of the built library, or Python finds no init
// function when importing it.
PYBIND11_MODULE(_skerrow, m) {
  using namespace skerrow::python;
  m.doc() = "The compiled part of skerrow; use the skerrow package.";
  // The host's messages reach the exceptions of the calls they come from.
  skerrow::session::setMessagePrinter(nullptr);

  // Makes a ModuleError thrown from any binding arrive in Python as Error. Being derived from
  // RuntimeError, it is also caught by code that expects RuntimeError, the type raised when one
  // Wrap is used by two threads at once.
  auto& error = py::register_exception<ModuleError>(m, "Error", PyExc_RuntimeError);
  error.doc() =
      "A failure of the host or of the deformer node (a failed bind or evaluation, a plug-in "
      "that cannot be loaded). The message is the host's; the Wrap it came from stays usable.";

  // No holder type is named, so pybind11 uses std::unique_ptr, which matches what makeWrap
  // returns. The Wrap and its node go when the Python object is destroyed.
  py::class_<Wrap>(m, "Wrap", R"doc(
A geometry bound to a driver mesh by the skerrowDeformer node.

Wrap(rest_points, rest_faces, geometry_points, weights=None, envelope=1.0,
     use_transform=True, geometry_matrix=None, driver_matrix=None,
     rest_driver_matrix=None, auto_rebind=False, plugin=None)

The plug-in runs through the host runtime exactly as in `skerrow wrap`: one
node, the same attributes, the same binding. The constructor is the node's
first evaluation, which binds every geometry vertex to the closest triangle
of the rest driver; `deform` is one evaluation on a new driver pose.

rest_points        (k, 3) rest pose of the driver, world space before
                   rest_driver_matrix
rest_faces         the driver's polygons: a list of sequences of 0-based
                   vertex ids (3 or more each), or a 2-D int array of
                   equal-sized polygons; every driver pose shares them
geometry_points    (n, 3) the deformed geometry in its object space
weights            (n,) painted weight per vertex, sampled at bind time;
                   None for all 1
envelope           blend between the bound and the deformed position
use_transform      bind and rebuild in world space (through
                   geometry_matrix) and bring the result back to object
                   space; off uses object-space positions as they are
geometry_matrix    4x4 world matrix of the geometry, row-vector convention
                   (a point transforms as p @ M); None for the identity
driver_matrix      4x4 world matrix of every driver pose
rest_driver_matrix 4x4 world matrix of the rest driver
auto_rebind        bind again at every evaluation
plugin             path of the plug-in library; None for the one built or
                   installed with this package

Points are anything numpy reads as real numbers; C-contiguous float64 arrays
are read without a copy. Bad arguments raise TypeError or ValueError naming
the argument; a failed bind raises skerrow.Error with the host's message.
)doc")
      .def(py::init(&makeWrap), py::arg("rest_points"), py::arg("rest_faces"),
           py::arg("geometry_points"), py::arg("weights") = py::none(), py::arg("envelope") = 1.0,
           py::arg("use_transform") = true, py::arg("geometry_matrix") = py::none(),
           py::arg("driver_matrix") = py::none(), py::arg("rest_driver_matrix") = py::none(),
           py::arg("auto_rebind") = false, py::arg("plugin") = py::none())
      .def(
          "deform",
          [](const py::handle& self, const py::handle& driver, const py::handle& envelope,
             const py::handle& out) { return initialised(self).deform(driver, envelope, out); },
          py::arg("driver_points"), py::arg("envelope") = py::none(), py::arg("out") = py::none(),
          R"doc(
deform(driver_points, envelope=None, out=None) -> numpy.ndarray

One evaluation of the node with the driver in a new pose.

driver_points  (k, 3) the driver's points, as many as rest_points, world
               space before driver_matrix
envelope       for this evaluation only; None keeps the Wrap's
out            an (n, 3) float64 C-contiguous writable array to write the
               result into (numpy's convention), which is returned; None
               for a new array

Returns the geometry's deformed positions in its object space, (n, 3)
float64: `out`, or a new array; after a failed evaluation what `out`
holds is undefined. The interpreter lock is released while the node runs, so Wrap
objects on several threads deform at once; one Wrap used from two threads at
once raises RuntimeError. A failed evaluation raises skerrow.Error and the
Wrap stays usable.
)doc")
      .def(
          "tear_risk",
          [](const py::handle& self, const py::handle& faces, const py::handle& pose) {
            return initialised(self).tearRisk(faces, pose);
          },
          py::arg("faces"), py::arg("driver_points") = py::none(), kTearRiskDoc)
      .def(
          "smoother",
          [](const py::handle& self, const py::handle& faces, const py::handle& strength) {
            return initialised(self).smoother(faces, strength);
          },
          py::arg("faces"), py::arg("strength") = skerrow::smooth::kDefaultStrength, smootherDoc())
      .def_property_readonly(
          "vertex_count", [](const py::handle& self) { return initialised(self).vertexCount(); },
          "Number of geometry vertices (n).")
      .def_property_readonly(
          "driver_vertex_count",
          [](const py::handle& self) { return initialised(self).driverVertexCount(); },
          "Number of driver points every pose must have (k).")
      .def_property_readonly(
          "plugin", [](const py::handle& self) { return initialised(self).pluginPath(); },
          "Path of the loaded plug-in library.")
      .def_property_readonly(
          "envelope", [](const py::handle& self) { return initialised(self).settings().envelope; },
          "The envelope of every evaluation that gives none, as a float32 value.")
      .def_property_readonly(
          "use_transform",
          [](const py::handle& self) { return initialised(self).settings().useTransform; },
          "Whether binding and reconstruction run in world space.")
      .def_property_readonly(
          "auto_rebind",
          [](const py::handle& self) { return initialised(self).settings().autoRebind; },
          "Whether every evaluation binds again.")
      .def("__repr__", [](const py::handle& self) {
        // Even repr goes through the check, so printing an object made with __new__ alone raises
        // TypeError instead of reading unconstructed memory.
        const Wrap& w = initialised(self);
        return "<skerrow.Wrap of " + std::to_string(w.vertexCount()) + " vertices on a driver of " +
               std::to_string(w.driverVertexCount()) + " points>";
      });

  // The file, tear and smoothing functions join the same module object, next to Wrap and Error.
  bindFiles(m);
  bindTear(m);
  bindSmooth(m);
}
