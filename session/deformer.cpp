/*
 * Locates the plug-in library, loads it, and sets up and evaluates nodes made from it. A path from
 * pluginOf goes to DeformerPlugin::load, and the shared pointer that returns goes to
 * DeformerNode::create, so the node itself keeps its library loaded. The last plug-in loaded is
 * remembered for the whole process through a weak pointer behind a mutex. Setters report failure
 * through `error`, while the evaluations hand back the host's MStatus.
 */
#include "session/deformer.h"

#include <dlfcn.h>
#include <skhost/runtime.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "session/node_names.h"
#include "session/points.h"

namespace skerrow::session {

namespace {

std::mutex& pluginLock() {
  static auto* lock = new std::mutex;  // outlives every static user
  return *lock;
}
// Weak, so that remembering the plug-in does not keep it loaded: after the last shared pointer
// goes, lock() gives null and the next load starts afresh. Callers hold pluginLock() around it.
std::weak_ptr<DeformerPlugin>& loadedPlugin() {
  static auto* plugin = new std::weak_ptr<DeformerPlugin>;
  return *plugin;
}

// Runs `evaluate` and gives how long it took to `milliseconds` when asked.
template <typename Evaluate>
MStatus timed(double* milliseconds, Evaluate evaluate) {
  // A steady clock, so a change of the system time cannot distort the measurement.
  const auto start = std::chrono::steady_clock::now();
  const MStatus status = evaluate();
  // Written whatever the status, so a failed evaluation is timed too.
  if (milliseconds)
    *milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return status;
}

}  // namespace

std::string programFile(std::string* error) {
  std::error_code ec;
  // The kernel's own link to the running executable, so neither argv[0] nor the working folder
  // matters.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.string();
  *error = "cannot tell where the program is (" + ec.message() + ")";
  return {};
}

std::string findPlugin(std::string* error) {
  std::error_code ec;
  const std::filesystem::path exe = programFile(error);
  // programFile has set the reason by now, and the hint is added to it.
  if (exe.empty()) {
    *error += "; give the plug-in with --plugin";
    return {};
  }
  // Beside the program in a build tree, in ../lib once installed.
  const std::filesystem::path beside = exe.parent_path() / kPluginFile;
  // A program at /opt/s/bin/run looks for /opt/s/bin/skerrowDeformer.so, then
  // /opt/s/lib/skerrowDeformer.so.
  const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / kPluginFile;
  for (const auto& candidate : {beside, installed}) {
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
  }
  *error = "no plug-in at " + beside.string() + " or " + installed.lexically_normal().string() +
           "; give one with --plugin";
  return {};
}

std::string pluginOf(const std::string& given, std::string* error) {
  return given.empty() ? findPlugin(error) : given;
}

// Asks the dynamic linker which loaded object holds the address of skhost::Plugin::load. dladdr
// returns 0 on failure, not on success.
std::string hostLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&skhost::Plugin::load), &info) == 0 || !info.dli_fname)
    return {};
  return info.dli_fname;
}

std::shared_ptr<DeformerPlugin> DeformerPlugin::load(const std::string& path, std::string* error) {
  std::error_code ec;
  // Spellings of one path must compare equal below: from /w, both a/../p.so and p.so become
  // /w/p.so. This works on the text alone, so a symbolic link and its target count as different
  // files.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string file = ec ? path : absolute.lexically_normal().string();
  // Held until the return, so two threads cannot both find nothing loaded and load the library
  // twice.
  std::lock_guard<std::mutex> lock(pluginLock());
  // The host registers the node type once per process: the file loaded
  // already is shared, not loaded again.
  if (std::shared_ptr<DeformerPlugin> loaded = loadedPlugin().lock();
      loaded && loaded->path_ == file)
    return loaded;
  std::shared_ptr<DeformerPlugin> plugin(new DeformerPlugin);
  plugin->path_ = file;
  plugin->plugin_ = skhost::Plugin::load(file, error);
  if (!plugin->plugin_) return nullptr;
  // Recorded only after a successful load, so a failure leaves the earlier entry in place.
  loadedPlugin() = plugin;
  return plugin;
}

std::shared_ptr<DeformerPlugin> DeformerPlugin::current() {
  std::lock_guard<std::mutex> lock(pluginLock());
  return loadedPlugin().lock();
}

DeformerPlugin::~DeformerPlugin() {
  // Null when load failed and dropped the half-made object.
  if (plugin_) plugin_->unload();
}

std::unique_ptr<DeformerNode> DeformerNode::create(std::shared_ptr<DeformerPlugin> plugin,
                                                   std::string* error) {
  std::unique_ptr<DeformerNode> node(new DeformerNode);
  std::string why;
  node->node_ = skhost::Node::create(kNodeType, &why);
  if (!node->node_) {
    *error = "the plug-in " + plugin->path() + " gives no " + kNodeType + " node: " + why;
    return nullptr;
  }
  // Moved only here, as the message above still reads plugin->path(); from now on the node holds
  // the library.
  node->plugin_ = std::move(plugin);
  return node;
}

DeformerNode::~DeformerNode() {
  node_.reset();  // before the plug-in that made it may go
}

// The host first builds mesh data from the points and polygons, then the node takes it on
// `attribute`; the two messages tell which of them refused.
bool DeformerNode::connect(const char* attribute, const MPointArray& points, const Mesh& faces,
                           const MMatrix& world, std::string* error) {
  MStatus status;
  std::string why;
  const MObject data =
      skhost::createMesh(points, faces.faceCounts, faces.faceVertices, world, &status, &why);
  if (!status) {
    *error = "the host refuses the mesh: " + why;
    return false;
  }
  if (!node_->setMesh(attribute, data)) {
    *error = std::string("the node refuses a mesh on ") + attribute;
    return false;
  }
  return true;
}

bool DeformerNode::connectRest(const MPointArray& points, const Mesh& faces, const MMatrix& world,
                               std::string* error) {
  return connect(kRestDriver, points, faces, world, error);
}

bool DeformerNode::connectDriver(const MPointArray& points, const Mesh& faces, const MMatrix& world,
                                 std::string* error) {
  return connect(kDriver, points, faces, world, error);
}

bool DeformerNode::connectRest(const Mesh& mesh, const MMatrix& world, std::string* error) {
  MPointArray points;
  toPointArray(mesh.points, &points);
  return connectRest(points, mesh, world, error);
}

bool DeformerNode::connectDriver(const Mesh& mesh, const MMatrix& world, std::string* error) {
  MPointArray points;
  toPointArray(mesh.points, &points);
  return connectDriver(points, mesh, world, error);
}

bool DeformerNode::setBool(const char* attribute, bool value, std::string* error) {
  if (node_->setBool(attribute, value)) return true;
  *error = std::string("the node refuses a value for ") + attribute;
  return false;
}

bool DeformerNode::setUseTransform(bool on, std::string* error) {
  return setBool(kUseTransform, on, error);
}

bool DeformerNode::setAutoRebind(bool on, std::string* error) {
  return setBool(kAutoRebind, on, error);
}

bool DeformerNode::setEnvelope(float envelope, std::string* error) {
  if (node_->setFloat(kEnvelope, envelope)) return true;
  *error = std::string("the node refuses a value for ") + kEnvelope;
  return false;
}

bool DeformerNode::setWeights(std::vector<float> weights, std::string* error) {
  if (node_->setWeights(0, std::move(weights))) return true;
  *error = "the node refuses the weights";
  return false;
}

// The && chain stops at the first refusal, and settings made before it stay on the node.
bool DeformerNode::configure(bool useTransform, bool autoRebind, float envelope,
                             std::vector<float> weights, std::string* error) {
  return setUseTransform(useTransform, error) && setAutoRebind(autoRebind, error) &&
         setEnvelope(envelope, error) && setWeights(std::move(weights), error);
}

MStatus DeformerNode::deform(MPointArray& positions, const MMatrix& world, double* milliseconds) {
  return timed(milliseconds, [&] { return node_->deform(positions, world, 0); });
}

MStatus DeformerNode::deformInto(const MPointArray& input, double* output, const MMatrix& world,
                                 double* milliseconds) {
  return timed(milliseconds, [&] { return node_->deformInto(input, output, world, 0); });
}

}  // namespace skerrow::session
