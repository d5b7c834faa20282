#pragma once
// What the host keeps behind its handles. Internal to the host library.

#include <maya/MFnPlugin.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace skhost {

struct ObjectRecord {
  virtual ~ObjectRecord() = default;
};

struct AttributeRecord : ObjectRecord {
  std::string name;
  std::string shortName;
  enum class Kind { Typed, Numeric, Compound } kind = Kind::Typed;
  int dataType = 0;
  double defaultValue = 0.0;
  bool storable = true;
  bool readable = true;
  bool writable = true;
  bool inherited = false;
};

struct MeshRecord : ObjectRecord {
  MPointArray points;                // object space
  std::vector<int> polygonCounts;    // corners per polygon
  std::vector<int> polygonOffsets;   // first corner of each polygon in connects
  std::vector<int> polygonConnects;  // vertex ids
  MMatrix worldMatrix;
};

struct PluginRecord : ObjectRecord {
  std::string name;
  std::string vendor = "Unknown";
  std::string version = "Unknown";
  std::string requiredApiVersion = "Any";
  // Keeps the plug-in's library mapped while anything it registered or
  // created is alive.
  std::shared_ptr<void> library;
};

// The value behind one attribute of one node.
struct AttributeValue {
  bool boolValue = false;
  float floatValue = 0.0f;
  double doubleValue = 0.0;
  MObject data;  // connected mesh data
};

struct NodeTypeRecord {
  std::string name;
  unsigned int id = 0;
  MPxNode::Type type = MPxNode::kDependNode;
  MCreatorFunction creator = nullptr;
  std::shared_ptr<PluginRecord> plugin;
  std::vector<MObject> attributes;  // inherited first, then in the order added
  std::vector<std::pair<MObject, MObject>> affects;
  std::vector<std::string> paintable;
  std::atomic<int> liveNodes{0};

  const AttributeRecord* find(const std::string& name) const;
};

// Per-node attribute storage: what MDataBlock reads.
struct NodeState {
  std::shared_ptr<NodeTypeRecord> type;
  std::unordered_map<const AttributeRecord*, AttributeValue> values;
  std::unordered_map<unsigned int, std::vector<float>> weights;  // by multi index
};

const AttributeRecord* attributeRecord(const MObject& object);
const MeshRecord* meshRecord(const MObject& object);

// Registered node types, by name; guarded by registryMutex().
std::mutex& registryMutex();
std::vector<std::shared_ptr<NodeTypeRecord>>& nodeTypes();
std::shared_ptr<NodeTypeRecord> findType(const std::string& name);  // takes the lock

// The inherited attributes of a host base class.
std::vector<MObject> inheritedAttributes(MPxNode::Type type);

// Whether any fault is injected: one atomic load, so that calls on hot
// paths cost nothing (not even a string) while none is.
bool anyFaults();
// Counts this call of `operation` against its injected fault; true when the
// fault says it must fail (`throws` false) or throw (`throws` true).
bool faultHit(const std::string& operation, bool throws);

// True when an injected fault says this call of `operation` must fail.
inline bool faultHere(const char* operation) { return anyFaults() && faultHit(operation, false); }
// The same for the operation on one attribute: "<operation>:<qualifier>".
inline bool faultHere(const char* operation, const std::string& qualifier) {
  return anyFaults() && faultHit(std::string(operation) + ":" + qualifier, false);
}
// Throws std::runtime_error when an injected fault says this call must.
void throwIfInjected(const char* operation);
// The count that fakeGeometryCount set, if one is set.
bool fakedCount(int* count);

}  // namespace skhost
