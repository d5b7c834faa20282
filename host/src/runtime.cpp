/*
 * Loads plug-ins, either from a shared library or from entry points linked into the program, and
 * creates and drives nodes of the types found in the registry. Both ways of loading end in
 * initialized(), which claims the plug-in's name, runs its initializer and takes back the name and
 * types on failure. A Node keeps its attribute values and weights in a NodeState, and a deform
 * call hands that state to the user's deformer through an MDataBlock. The list of loaded names and
 * the type registry are shared by all plug-ins, each behind its own mutex.
 */
#include <dlfcn.h>
#include <maya/MDataBlock.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MItGeometry.h>
#include <maya/MPxGeometryFilter.h>
#include <skhost/runtime.h>

#include <cstring>
#include <exception>
#include <string>

#include "records.h"

namespace skhost {
namespace {

// Cuts at the first dot after the last slash, so "/opt/lib/skin.v2.so" gives "skin". A name that
// starts with a dot is kept whole, since cutting there would leave nothing.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Callers may pass a null `error` when they do not want the text.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Never destroyed, like the registry: a plug-in may be unloaded at exit.
struct LoadedNames {
  std::mutex mutex;
  std::vector<std::string> names;
};
LoadedNames& loadedNames() {
  static LoadedNames& loaded = *new LoadedNames;
  return loaded;
}

// The search and the insertion share one lock, so two threads loading the same name cannot both
// succeed. Names are compared exactly.
bool claimName(const std::string& name) {
  LoadedNames& loaded = loadedNames();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  for (const auto& n : loaded.names)
    if (n == name) return false;
  loaded.names.push_back(name);
  return true;
}

void releaseName(const std::string& name) {
  LoadedNames& loaded = loadedNames();
  std::lock_guard<std::mutex> lock(loaded.mutex);
  for (auto it = loaded.names.begin(); it != loaded.names.end(); ++it)
    if (*it == name) {
      // erase() invalidates the iterator, so the loop must end here; claimName lets a name in only
      // once, so there is no second match to look for. A name that is not listed is ignored.
      loaded.names.erase(it);
      return;
    }
}

// Types a plug-in registered and did not take back; they must not outlive
// the code their creator lives in any longer than their nodes do.
void dropTypesOf(const std::shared_ptr<PluginRecord>& plugin) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& types = nodeTypes();
  for (auto it = types.begin(); it != types.end();) {
    // The caller still holds the record, so erasing a type here cannot release the last reference
    // to the plug-in's library while the registry lock is held.
    if ((*it)->plugin == plugin)
      it = types.erase(it);
    else
      ++it;
  }
}

// Turns an exception from the plug-in into a failed status, so that it does not travel up through
// the host. `error` is written only when something was thrown; an entry that returns a failure
// leaves it as it was, and the caller has the status to report.
MStatus callEntry(PluginEntry entry, const MObject& object, const char* what, std::string* error) {
  try {
    return entry(object);
  } catch (const std::exception& e) {
    setError(error, std::string(what) + " threw: " + e.what());
  } catch (...) {
    setError(error, std::string(what) + " threw");
  }
  return MStatus(MStatus::kFailure, "plug-in entry threw");
}

}  // namespace

// ---- Plugin ----------------------------------------------------------------

struct Plugin::Impl {
  std::string name;
  std::string apiVersion;
  PluginEntry initialize = nullptr;
  PluginEntry uninitialize = nullptr;
  // Holds the library open, if there is one. The two entry points above point into that library,
  // so they may be called only while this record lives.
  std::shared_ptr<PluginRecord> record;
  MObject object;
  bool loaded = false;
};

Plugin::Plugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The members are destroyed after this body, so the library is still mapped while unload() calls
// into it. The status is dropped, as a destructor cannot return it.
Plugin::~Plugin() {
  if (impl_ && impl_->loaded) unload();
}

namespace {

// Takes ownership of `impl` and gives it back only on success; on failure it is destroyed, along
// with its hold on the library. The name is claimed before the initializer runs, so a second load
// of that name fails even while the first is still initializing.
std::unique_ptr<Plugin::Impl> initialized(std::unique_ptr<Plugin::Impl> impl, std::string* error) {
  if (!claimName(impl->name)) {
    setError(error, "plug-in \"" + impl->name + "\" is already loaded");
    return nullptr;
  }
  impl->object = MObject(impl->record);
  std::string thrown;
  const MStatus status = callEntry(impl->initialize, impl->object, "initializePlugin", &thrown);
  if (!status) {
    // An initializer can register some types and then fail; without this they would stay in the
    // registry although the load was refused.
    dropTypesOf(impl->record);
    releaseName(impl->name);
    setError(error, "plug-in \"" + impl->name + "\": initializePlugin failed " +
                        status.errorString().asChar() + (thrown.empty() ? "" : "; " + thrown));
    return nullptr;
  }
  impl->loaded = true;
  return impl;
}

}  // namespace

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string* error) {
  // Clears any older error, so that the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW resolves all symbols here, so a missing one fails the load instead of a later call.
  // RTLD_LOCAL keeps the plug-in's symbols from satisfying those of libraries loaded after it,
  // which matters as plug-ins export the same entry names.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    setError(error, "cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  // Owned from here on, so each early return below closes the library.
  std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });
  // dlsym gives the address of the symbol itself; MApiVersion is read as a character array, so
  // that address is already the text.
  const auto* apiVersion = static_cast<const char*>(dlsym(handle, "MApiVersion"));
  if (!apiVersion) {
    setError(error, path + " is not a plug-in: it exports no MApiVersion");
    return nullptr;
  }
  auto initialize = reinterpret_cast<PluginEntry>(dlsym(handle, "initializePlugin"));
  auto uninitialize = reinterpret_cast<PluginEntry>(dlsym(handle, "uninitializePlugin"));
  if (!initialize || !uninitialize) {
    setError(error, path + " is not a plug-in: it lacks initializePlugin or uninitializePlugin");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = baseName(path);
  // The version text is the library's own; copy at most a short prefix.
  impl->apiVersion.assign(apiVersion, strnlen(apiVersion, 64));
  impl->initialize = initialize;
  impl->uninitialize = uninitialize;
  impl->record = std::make_shared<PluginRecord>();
  impl->record->name = impl->name;
  impl->record->library = std::move(library);
  impl = initialized(std::move(impl), error);
  if (!impl) return nullptr;
  return std::unique_ptr<Plugin>(new Plugin(std::move(impl)));
}

// For a plug-in compiled into the program: the record's library stays empty, so there is nothing
// to close, and the name is used as given, without baseName.
std::unique_ptr<Plugin> Plugin::loadLinked(const std::string& name, PluginEntry initialize,
                                           PluginEntry uninitialize, std::string* error) {
  if (!initialize || !uninitialize) {
    setError(error, "plug-in \"" + name + "\" lacks an entry point");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = name;
  impl->apiVersion = "20180500";
  impl->initialize = initialize;
  impl->uninitialize = uninitialize;
  impl->record = std::make_shared<PluginRecord>();
  impl->record->name = name;
  impl = initialized(std::move(impl), error);
  if (!impl) return nullptr;
  return std::unique_ptr<Plugin>(new Plugin(std::move(impl)));
}

// Does nothing when already unloaded. The uninitializer runs first, while the types are still
// registered, so it can take them back itself; dropTypesOf removes what remains. If it fails, the
// plug-in stays loaded with its name and types, and unload() may be called again.
MStatus Plugin::unload() {
  if (!impl_->loaded) return MStatus::kSuccess;
  std::string thrown;
  const MStatus status =
      callEntry(impl_->uninitialize, impl_->object, "uninitializePlugin", &thrown);
  if (!status) return status;
  impl_->loaded = false;
  dropTypesOf(impl_->record);
  releaseName(impl_->name);
  return status;
}

bool Plugin::loaded() const { return impl_->loaded; }
const std::string& Plugin::name() const { return impl_->name; }
const std::string& Plugin::apiVersion() const { return impl_->apiVersion; }
std::string Plugin::vendor() const { return impl_->record->vendor; }
std::string Plugin::version() const { return impl_->record->version; }
std::string Plugin::requiredApiVersion() const { return impl_->record->requiredApiVersion; }

// ---- Node ------------------------------------------------------------------

struct Node::Impl {
  NodeState state;
  MPxNode* node = nullptr;

  // Values are keyed by the address of the attribute's record, which the type looks up by name.
  // `record` is optional and is set as soon as the name is known, even if no value is stored for
  // it.
  AttributeValue* value(const std::string& attribute, const AttributeRecord** record) {
    const AttributeRecord* r = state.type->find(attribute);
    if (!r) return nullptr;
    if (record) *record = r;
    auto it = state.values.find(r);
    return it == state.values.end() ? nullptr : &it->second;
  }
  AttributeValue* valueOf(const std::string& attribute, AttributeRecord::Kind kind, int dataType);
};

Node::Node(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Node::~Node() {
  if (!impl_) return;
  // The node goes first, while `state.type` is still held, because its destructor may be plug-in
  // code. Counting down afterwards means that a node still being destroyed is counted as live.
  delete impl_->node;
  impl_->state.type->liveNodes.fetch_sub(1);
}

std::unique_ptr<Node> Node::create(const std::string& typeName, std::string* error) {
  std::shared_ptr<NodeTypeRecord> type = findType(typeName);
  if (!type) {
    setError(error, "unknown node type \"" + typeName + "\"");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->state.type = type;
  // Each value gets its default in all three numeric forms, whatever its data type: 0.5 becomes
  // true, 0.5f and 0.5. This happens before the creator and postConstructor() run.
  for (const MObject& attribute : type->attributes) {
    const AttributeRecord* r = attributeRecord(attribute);
    AttributeValue& v = impl->state.values[r];
    v.boolValue = r->defaultValue != 0.0;
    v.floatValue = static_cast<float>(r->defaultValue);
    v.doubleValue = r->defaultValue;
  }
  void* created = nullptr;
  try {
    created = type->creator();
  } catch (...) {
    // A creator that throws is treated like one that returns null; the live count has not been
    // raised yet, so nothing needs undoing.
    created = nullptr;
  }
  if (!created) {
    setError(error, "the creator of \"" + typeName + "\" made no node");
    return nullptr;
  }
  // The creator returns a bare void*, so the address must be that of the object's MPxNode part; a
  // class that has another base in front of it would be misread here.
  impl->node = static_cast<MPxNode*>(created);
  type->liveNodes.fetch_add(1);
  impl->node->postConstructor();
  return std::unique_ptr<Node>(new Node(std::move(impl)));
}

MPxNode* Node::userNode() const { return impl_->node; }
const std::string& Node::typeName() const { return impl_->state.type->name; }

namespace {

const MStatus kWrongAttribute(MStatus::kInvalidParameter, "no such attribute of that kind");

}  // namespace

// The value of an attribute of the given kind and data type, or null.
AttributeValue* Node::Impl::valueOf(const std::string& attribute, AttributeRecord::Kind kind,
                                    int dataType) {
  const AttributeRecord* r = nullptr;
  AttributeValue* v = value(attribute, &r);
  // `r` is looked at only when `v` is not null, and then value() has set it. The data type must
  // match exactly: setFloat refuses an attribute declared as double.
  return v && r->kind == kind && r->dataType == dataType ? v : nullptr;
}

MStatus Node::setBool(const std::string& attribute, bool value) {
  AttributeValue* v =
      impl_->valueOf(attribute, AttributeRecord::Kind::Numeric, MFnNumericData::kBoolean);
  if (!v) return kWrongAttribute;
  v->boolValue = value;
  return MStatus::kSuccess;
}

MStatus Node::setFloat(const std::string& attribute, float value) {
  AttributeValue* v =
      impl_->valueOf(attribute, AttributeRecord::Kind::Numeric, MFnNumericData::kFloat);
  if (!v) return kWrongAttribute;
  v->floatValue = value;
  return MStatus::kSuccess;
}

MStatus Node::getBool(const std::string& attribute, bool* value) const {
  AttributeValue* v =
      impl_->valueOf(attribute, AttributeRecord::Kind::Numeric, MFnNumericData::kBoolean);
  if (!v) return kWrongAttribute;
  *value = v->boolValue;
  return MStatus::kSuccess;
}

MStatus Node::setMesh(const std::string& attribute, const MObject& mesh) {
  AttributeValue* v = impl_->valueOf(attribute, AttributeRecord::Kind::Typed, MFnData::kMesh);
  if (!v) return kWrongAttribute;
  // A null object is accepted and replaces the mesh held before; any other object must carry a
  // mesh record.
  if (!mesh.isNull() && !meshRecord(mesh))
    return MStatus(MStatus::kInvalidParameter, "object is not mesh data");
  v->data = mesh;
  return MStatus::kSuccess;
}

MStatus Node::setWeights(unsigned int multiIndex, std::vector<float> weights) {
  // Replaces the whole list for this index, or adds the index when it is new. Lengths are not
  // compared with any geometry here.
  impl_->state.weights[multiIndex] = std::move(weights);
  return MStatus::kSuccess;
}

// Fails with kInvalidParameter when the node is not a geometry filter. The data block points at
// this node's own state rather than a copy, so the deformer sees the values last set.
MStatus Node::deform(MPointArray& positions, const MMatrix& worldMatrix, unsigned int multiIndex) {
  auto* filter = dynamic_cast<MPxGeometryFilter*>(impl_->node);
  if (!filter) return MStatus(MStatus::kInvalidParameter, "the node is not a deformer");
  MItGeometry iterator(positions, worldMatrix);
  MDataBlock block(&impl_->state);
  return filter->deform(block, iterator, worldMatrix, multiIndex);
}

MStatus Node::deformInto(const MPointArray& input, double* output, const MMatrix& worldMatrix,
                         unsigned int multiIndex) {
  auto* filter = dynamic_cast<MPxGeometryFilter*>(impl_->node);
  if (!filter) return MStatus(MStatus::kInvalidParameter, "the node is not a deformer");
  MItGeometry iterator(input, output, worldMatrix);
  MDataBlock block(&impl_->state);
  const MStatus status = filter->deform(block, iterator, worldMatrix, multiIndex);
  // A failed deform skips finish() and returns the deformer's own status.
  if (status) iterator.finish();
  return status;
}

}  // namespace skhost
