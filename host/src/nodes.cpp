/*
 * Keeps the process-wide registry of node types and implements the calls through which plug-ins
 * fill it. Registering a type builds a private record, runs the plug-in's initializer while a
 * thread-local pointer names that record, and publishes it only if the initializer succeeds. The
 * attribute calls made by the initializer find their target through that pointer, so they fail at
 * other times. Lookups copy data out under the registry mutex, which is not recursive and must not
 * be held when calling a function that takes it. Deregistering removes a type only for the plug-in
 * that owns it and only when no live nodes are counted.
 */
#include <maya/MDataBlock.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MPxGeometryFilter.h>
#include <maya/MPxNode.h>
#include <skhost/runtime.h>

#include <algorithm>

#include "records.h"

namespace skhost {
namespace {

// Each call makes one record, and the handle is stored in a static member. All deformer types
// therefore share the same inherited attribute records instead of having copies.
MObject makeInherited(const char* name, const char* shortName, AttributeRecord::Kind kind,
                      int dataType, double defaultValue) {
  auto record = std::make_shared<AttributeRecord>();
  record->name = name;
  record->shortName = shortName;
  record->kind = kind;
  record->dataType = dataType;
  record->defaultValue = defaultValue;
  record->inherited = true;
  return MObject(std::move(record));
}

// The node type whose initializer is running on this thread.
thread_local NodeTypeRecord* initializingType = nullptr;

}  // namespace

// Matches the long or the short name and returns the first hit in list order. The pointer belongs
// to the attribute's record, so it must not outlive the handles to it.
const AttributeRecord* NodeTypeRecord::find(const std::string& attributeName) const {
  for (const MObject& attribute : attributes) {
    const AttributeRecord* record = attributeRecord(attribute);
    if (record && (record->name == attributeName || record->shortName == attributeName))
      return record;
  }
  return nullptr;
}

// The host's state is never destroyed: plug-ins and nodes that a program
// keeps in its own statics may be unloaded and destroyed at exit, after any
// static of ours would have gone.
std::mutex& registryMutex() {
  // The reference is bound on the first call, so the mutex is ready even when another static's
  // constructor is the first to need it.
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

// Hands out the list itself without locking. The caller must hold registryMutex() for as long as
// it uses the reference.
std::vector<std::shared_ptr<NodeTypeRecord>>& nodeTypes() {
  static auto& types = *new std::vector<std::shared_ptr<NodeTypeRecord>>;
  return types;
}

// The returned pointer shares ownership, so the record stays valid after the lock is released even
// if the type is deregistered meanwhile.
std::shared_ptr<NodeTypeRecord> findType(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (const auto& type : nodeTypes())
    if (type->name == name) return type;
  return nullptr;
}

// Returns handles to the shared static attributes, and an empty list for every type other than a
// deformer.
std::vector<MObject> inheritedAttributes(MPxNode::Type type) {
  if (type != MPxNode::kDeformerNode) return {};
  return {MPxGeometryFilter::input,      MPxGeometryFilter::inputGeom, MPxGeometryFilter::groupId,
          MPxGeometryFilter::outputGeom, MPxGeometryFilter::envelope,  MPxDeformerNode::weightList,
          MPxDeformerNode::weights};
}

bool findNodeType(const std::string& name, NodeTypeInfo* info) {
  // findType takes and releases the mutex itself, so it has to finish before the lock below is
  // taken; the other order would deadlock. A null info makes the call a plain test for existence.
  std::shared_ptr<NodeTypeRecord> type = findType(name);
  if (!type) return false;
  if (!info) return true;
  std::lock_guard<std::mutex> lock(registryMutex());
  info->name = type->name;
  info->id = type->id;
  info->type = type->type;
  info->plugin = type->plugin ? type->plugin->name : std::string();
  info->attributes.clear();
  for (const MObject& attribute : type->attributes) {
    // Used without a null check because the list holds only the host's own attributes and those
    // that addAttribute accepted as attribute records.
    const AttributeRecord* r = attributeRecord(attribute);
    AttributeInfo a;
    a.name = r->name;
    a.shortName = r->shortName;
    // The cast goes by number, so both Kind enums must list their values in the same order.
    a.kind = static_cast<AttributeInfo::Kind>(r->kind);
    a.dataType = r->dataType;
    a.defaultValue = r->defaultValue;
    a.storable = r->storable;
    a.readable = r->readable;
    a.writable = r->writable;
    a.inherited = r->inherited;
    info->attributes.push_back(a);
  }
  // Dependencies are stored as pairs of handles and reported as pairs of long names.
  info->affects.clear();
  for (const auto& [from, to] : type->affects)
    info->affects.emplace_back(attributeRecord(from)->name, attributeRecord(to)->name);
  info->paintable = type->paintable;
  return true;
}

// The names are copied under the lock, in the order of registration, so the caller can use the
// list without holding it.
std::vector<std::string> registeredNodeTypes() {
  std::lock_guard<std::mutex> lock(registryMutex());
  std::vector<std::string> names;
  for (const auto& type : nodeTypes()) names.push_back(type->name);
  return names;
}

}  // namespace skhost

using skhost::AttributeRecord;

MObject MPxGeometryFilter::input =
    skhost::makeInherited("input", "ip", AttributeRecord::Kind::Compound, 0, 0.0);
MObject MPxGeometryFilter::inputGeom =
    skhost::makeInherited("inputGeometry", "ig", AttributeRecord::Kind::Typed, MFnData::kMesh, 0.0);
MObject MPxGeometryFilter::groupId = skhost::makeInherited(
    "groupId", "gi", AttributeRecord::Kind::Numeric, MFnNumericData::kDouble, 0.0);
MObject MPxGeometryFilter::outputGeom = skhost::makeInherited(
    "outputGeometry", "og", AttributeRecord::Kind::Typed, MFnData::kMesh, 0.0);
MObject MPxGeometryFilter::envelope = skhost::makeInherited(
    "envelope", "en", AttributeRecord::Kind::Numeric, MFnNumericData::kFloat, 1.0);
MObject MPxDeformerNode::weightList =
    skhost::makeInherited("weightList", "wl", AttributeRecord::Kind::Compound, 0, 0.0);
// The default of 1.0 agrees with weightValue, which answers 1 where no weight is stored.
MObject MPxDeformerNode::weights = skhost::makeInherited(
    "weights", "w", AttributeRecord::Kind::Numeric, MFnNumericData::kFloat, 1.0);

// ---- MPxNode and its deformer bases ---------------------------------------

MPxNode::MPxNode() = default;
MPxNode::~MPxNode() = default;
// The base class computes no plug at all; a node type that has outputs overrides this.
MStatus MPxNode::compute(const MPlug&, MDataBlock&) { return MStatus::kUnknownParameter; }
void MPxNode::postConstructor() {}
MPxNode::Type MPxNode::type() const { return kDependNode; }

// Works only while registerNode runs an initializer on the same thread, since that is when
// initializingType is set. A refused attribute leaves the type's list unchanged.
MStatus MPxNode::addAttribute(const MObject& attr) {
  skhost::NodeTypeRecord* type = skhost::initializingType;
  const AttributeRecord* record = skhost::attributeRecord(attr);
  if (!type) return MStatus(MStatus::kFailure, "no node type is being initialized");
  if (!record) return MStatus(MStatus::kInvalidParameter, "object is not an attribute");
  if (skhost::faultHere("MPxNode::addAttribute", record->name))
    return MStatus(MStatus::kFailure, "attribute refused");
  for (const MObject& existing : type->attributes) {
    const AttributeRecord* other = skhost::attributeRecord(existing);
    // Long and short names share one namespace because find() accepts either, so they are compared
    // crosswise too. On a deformer, a new attribute with the long name "en" is refused because
    // that is the short name of envelope.
    if (existing == attr || other->name == record->name || other->shortName == record->shortName ||
        other->name == record->shortName || other->shortName == record->name)
      return MStatus(MStatus::kInvalidParameter, "an attribute of that name already exists");
  }
  type->attributes.push_back(attr);
  return MStatus::kSuccess;
}

MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
  skhost::NodeTypeRecord* type = skhost::initializingType;
  if (!type) return MStatus(MStatus::kFailure, "no node type is being initialized");
  const AttributeRecord* from = skhost::attributeRecord(whenChanges);
  const AttributeRecord* to = skhost::attributeRecord(isAffected);
  if (!from || !to) return MStatus(MStatus::kInvalidParameter, "object is not an attribute");
  if (skhost::faultHere("MPxNode::attributeAffects", from->name))
    return MStatus(MStatus::kFailure, "dependency refused");
  // Compares handles, not names. Both attributes must already be in the list, so an initializer
  // has to add its own before linking them; inherited ones are there from the start.
  auto has = [&](const MObject& a) {
    return std::find(type->attributes.begin(), type->attributes.end(), a) != type->attributes.end();
  };
  if (!has(whenChanges) || !has(isAffected))
    return MStatus(MStatus::kInvalidParameter, "attribute does not belong to the node type");
  type->affects.emplace_back(whenChanges, isAffected);
  return MStatus::kSuccess;
}

MPxGeometryFilter::MPxGeometryFilter() = default;
MPxGeometryFilter::~MPxGeometryFilter() = default;
MStatus MPxGeometryFilter::deform(MDataBlock&, MItGeometry&, const MMatrix&, unsigned int) {
  return MStatus::kNotImplemented;
}
MPxNode::Type MPxGeometryFilter::type() const { return kDeformerNode; }

MPxDeformerNode::MPxDeformerNode() = default;
MPxDeformerNode::~MPxDeformerNode() = default;
MPxNode::Type MPxDeformerNode::type() const { return kDeformerNode; }

float MPxDeformerNode::weightValue(MDataBlock& mblock, unsigned int multiIndex,
                                   unsigned int wtIndex) {
  // The return value is a bare float with no room for a status, so an injected fault is reported
  // by throwing.
  skhost::throwIfInjected("MPxDeformerNode::weightValue");
  const skhost::NodeState* state = mblock.state();
  if (!state) return 1.0f;
  // Uses find rather than operator[], so reading a missing entry does not insert one. With weights
  // 0.2 and 0.5 stored for this multi index, wtIndex 1 gives 0.5 and wtIndex 2 gives 1.
  const auto it = state->weights.find(multiIndex);
  if (it == state->weights.end() || wtIndex >= it->second.size()) return 1.0f;
  return it->second[wtIndex];
}

// ---- MFnPlugin -------------------------------------------------------------

namespace {

// Gives null when the object holds another kind of record. The methods below test for that before
// using the plug-in, and the result shares ownership with the object.
std::shared_ptr<skhost::PluginRecord> pluginRecord(const MObject& object) {
  return std::dynamic_pointer_cast<skhost::PluginRecord>(object.record());
}

}  // namespace

MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version,
                     const char* requiredApiVersion, MStatus* ReturnStatus) {
  // When the object is not a plug-in, plugin_ is not assigned, and later calls on this function
  // set report that it has no plug-in.
  std::shared_ptr<skhost::PluginRecord> record = pluginRecord(object);
  if (!record) {
    if (ReturnStatus) *ReturnStatus = MStatus(MStatus::kInvalidParameter, "not a plug-in object");
    return;
  }
  plugin_ = object;
  // The defaults mean "not said"; unloading code passes them.
  const std::string v = vendor ? vendor : "Unknown";
  // Converted to strings so that the comparisons below look at the text and not at pointer
  // addresses. Null is treated like the default.
  const std::string ver = version ? version : "Unknown";
  const std::string api = requiredApiVersion ? requiredApiVersion : "Any";
  // Only values that were really given are stored. A function set made later with the defaults
  // therefore keeps the vendor and versions recorded at loading.
  if (v != "Unknown") record->vendor = v;
  if (ver != "Unknown") record->version = ver;
  if (api != "Any") record->requiredApiVersion = api;
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
}

MFnPlugin::~MFnPlugin() = default;

MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& typeId,
                                MCreatorFunction creatorFunction, MInitializeFunction initFunction,
                                MPxNode::Type type, const MString*) {
  std::shared_ptr<skhost::PluginRecord> plugin = pluginRecord(plugin_);
  if (!plugin) return MStatus(MStatus::kInvalidParameter, "function set has no plug-in");
  if (typeName.length() == 0 || !creatorFunction || !initFunction)
    return MStatus(MStatus::kInvalidParameter, "a node type needs a name, creator and initializer");
  if (skhost::faultHere("MFnPlugin::registerNode"))
    return MStatus(MStatus::kFailure, "node registration refused");
  {
    // Held only for the duplicate check. It must be free again before the initializer runs,
    // because plug-in code may call lookups such as findNodeType, which lock the same mutex.
    std::lock_guard<std::mutex> lock(skhost::registryMutex());
    for (const auto& existing : skhost::nodeTypes())
      if (existing->name == typeName.asChar() || existing->id == typeId.id())
        return MStatus(MStatus::kFailure, "a node type of that name or id is already registered");
  }
  auto record = std::make_shared<skhost::NodeTypeRecord>();
  record->name = typeName.asChar();
  record->id = typeId.id();
  record->type = type;
  record->creator = creatorFunction;
  record->plugin = plugin;
  // Put in before the initializer runs, so that attributeAffects can refer to inherited attributes
  // and addAttribute can refuse names that clash with them.
  record->attributes = skhost::inheritedAttributes(type);

  skhost::initializingType = record.get();
  MStatus status;
  try {
    status = initFunction();
  } catch (...) {
    status = MStatus(MStatus::kFailure, "the node type's initializer threw");
  }
  // Reached after an exception too, because the catch above turns it into a status. A pointer left
  // behind would let a later addAttribute write to a record that may be gone.
  skhost::initializingType = nullptr;
  // On failure the record is simply dropped; nothing has entered the registry, so there is nothing
  // to undo.
  if (!status) return status;

  std::lock_guard<std::mutex> lock(skhost::registryMutex());
  // Publishing comes last, so other threads find the type only with its attributes and
  // dependencies complete.
  skhost::nodeTypes().push_back(std::move(record));
  return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterNode(const MTypeId& typeId) {
  std::shared_ptr<skhost::PluginRecord> plugin = pluginRecord(plugin_);
  if (!plugin) return MStatus(MStatus::kInvalidParameter, "function set has no plug-in");
  if (skhost::faultHere("MFnPlugin::deregisterNode"))
    return MStatus(MStatus::kFailure, "node deregistration refused");
  std::lock_guard<std::mutex> lock(skhost::registryMutex());
  auto& types = skhost::nodeTypes();
  for (auto it = types.begin(); it != types.end(); ++it) {
    if ((*it)->id != typeId.id()) continue;
    // Compares the shared plug-in record itself, so a second function set on the same plug-in
    // object may also deregister the type.
    if ((*it)->plugin != plugin)
      return MStatus(MStatus::kInvalidParameter, "the node type belongs to another plug-in");
    if ((*it)->liveNodes.load() > 0)
      return MStatus(MStatus::kFailure, "nodes of that type still exist");
    // Removes the registry's reference only; a caller that still holds the record keeps it alive.
    // The return that follows matters, since erase invalidates the iterator.
    types.erase(it);
    return MStatus::kSuccess;
  }
  return MStatus(MStatus::kNotFound, "no node type has that id");
}

// An empty string means no plug-in is attached, while a plug-in that never named a vendor gives
// "Unknown".
MString MFnPlugin::vendor(MStatus* ReturnStatus) const {
  auto record = pluginRecord(plugin_);
  if (ReturnStatus) *ReturnStatus = record ? MStatus::kSuccess : MStatus::kInvalidParameter;
  return record ? MString(record->vendor) : MString();
}
MString MFnPlugin::version(MStatus* ReturnStatus) const {
  auto record = pluginRecord(plugin_);
  if (ReturnStatus) *ReturnStatus = record ? MStatus::kSuccess : MStatus::kInvalidParameter;
  return record ? MString(record->version) : MString();
}
// Returns the API version the plug-in asked for, "Any" if it named none, and not a version of the
// host.
MString MFnPlugin::apiVersion(MStatus* ReturnStatus) const {
  auto record = pluginRecord(plugin_);
  if (ReturnStatus) *ReturnStatus = record ? MStatus::kSuccess : MStatus::kInvalidParameter;
  return record ? MString(record->requiredApiVersion) : MString();
}
