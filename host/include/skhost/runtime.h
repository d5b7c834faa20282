#pragma once
// The host runtime: loads plug-in libraries, creates their nodes, feeds them
// attribute values and meshes and evaluates them. The skerrow program and the
// tests drive plug-ins through it.

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skhost {

// ---- Meshes --------------------------------------------------------------

// Mesh data from points (object space), the corner count of each polygon and
// the polygons' vertex ids, back to back. Every polygon needs 3 or more
// corners and every id must name a point; otherwise this fails with
// kInvalidParameter, `error` (when given) says why, and a null object comes
// back. `worldMatrix` places the mesh in world space.
MObject createMesh(const MPointArray& points, const std::vector<int>& polygonCounts,
                   const std::vector<int>& polygonConnects,
                   const MMatrix& worldMatrix = MMatrix::identity, MStatus* status = nullptr,
                   std::string* error = nullptr);

// ---- Plug-ins ------------------------------------------------------------

using PluginEntry = MStatus (*)(MObject);

// A loaded plug-in. Unloading calls its uninitializePlugin; the library stays
// mapped while nodes it created are alive.
class Plugin {
 public:
  // dlopen()s the library, checks that it exports MApiVersion and both entry
  // points, and runs initializePlugin. On failure returns null and says why.
  static std::unique_ptr<Plugin> load(const std::string& path, std::string* error);
  // A plug-in whose entry points are linked into the calling program.
  static std::unique_ptr<Plugin> loadLinked(const std::string& name, PluginEntry initialize,
                                            PluginEntry uninitialize, std::string* error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Runs uninitializePlugin once; later calls do nothing and succeed.
  MStatus unload();
  bool loaded() const;
  const std::string& name() const;
  const std::string& apiVersion() const;  // the library's MApiVersion text
  std::string vendor() const;             // as given to MFnPlugin at load
  std::string version() const;
  std::string requiredApiVersion() const;  // as given to MFnPlugin at load

  struct Impl;

 private:
  explicit Plugin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- Node types ----------------------------------------------------------

struct AttributeInfo {
  std::string name;
  std::string shortName;
  enum class Kind { Typed, Numeric, Compound } kind = Kind::Typed;
  int dataType = 0;  // MFnData::Type for typed, MFnNumericData::Type for numeric
  double defaultValue = 0.0;
  bool storable = true;
  bool readable = true;
  bool writable = true;
  bool inherited = false;  // comes from the node's host base class
};

struct NodeTypeInfo {
  std::string name;
  unsigned int id = 0;
  MPxNode::Type type = MPxNode::kDependNode;
  std::string plugin;
  std::vector<AttributeInfo> attributes;  // inherited first, then in the order added
  std::vector<std::pair<std::string, std::string>> affects;  // (when changes, is affected)
  std::vector<std::string> paintable;                        // attributes made paintable
};

bool findNodeType(const std::string& name, NodeTypeInfo* info);
std::vector<std::string> registeredNodeTypes();

// ---- Nodes ---------------------------------------------------------------

class Node {
 public:
  // Creates a node of a registered type through its creator.
  static std::unique_ptr<Node> create(const std::string& typeName, std::string* error = nullptr);
  ~Node();  // destroys the plug-in's node through its virtual destructor
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  MPxNode* userNode() const;
  const std::string& typeName() const;

  // Attribute values by long or short name; a wrong name or kind fails with
  // kInvalidParameter.
  MStatus setBool(const std::string& attribute, bool value);
  MStatus setFloat(const std::string& attribute, float value);
  MStatus getBool(const std::string& attribute, bool* value) const;
  // Connects mesh data to a mesh attribute; a null object disconnects it.
  MStatus setMesh(const std::string& attribute, const MObject& mesh);
  // Painted weights of one geometry, one per vertex in vertex order.
  MStatus setWeights(unsigned int multiIndex, std::vector<float> weights);

  // Evaluates the node's deform for one geometry: `positions` holds its
  // object-space points as the host passes them in and receives what the
  // node writes back.
  MStatus deform(MPointArray& positions, const MMatrix& worldMatrix, unsigned int multiIndex);
  // The same with the geometry passed in as `input`, left as it is, and
  // its points as the node leaves them written to `output`: x, y and z of
  // each, packed. After a failure `output` holds no result.
  MStatus deformInto(const MPointArray& input, double* output, const MMatrix& worldMatrix,
                     unsigned int multiIndex);

  struct Impl;

 private:
  explicit Node(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- Script output -------------------------------------------------------

enum class MessageKind { Info, Warning, Error };

// Where MGlobal's display functions go. The default writes one line per
// message to standard error ("Warning: " and "Error: " in front of warnings
// and errors). Returns the sink it replaces; an empty function restores the
// default.
using ScriptOutput = std::function<void(MessageKind, const std::string&)>;
ScriptOutput setScriptOutput(ScriptOutput sink);

// ---- Faults --------------------------------------------------------------

// Makes host operations fail, for testing how callers handle it. After
// `skip` successful calls, the next `times` calls of `operation` fail with
// kFailure. Operation names are those of the host API, for example
// "MFnMesh::getPoints", "MMeshIntersector::create", "MGlobal::executeCommand",
// "MFnPlugin::registerNode", "MItGeometry::setAllPositions",
// "MFnMesh::getPolygonTriangleVertices", "MFnMesh::MFnMesh" and, for one
// attribute, "MDataBlock::inputValue:<long name>",
// "MPxNode::addAttribute:<long name>", "MPxNode::attributeAffects:<long name>",
// "MFnTypedAttribute::create:<long name>", "MFnNumericAttribute::create:<long name>".
void injectFault(const std::string& operation, int skip = 0, int times = 1);
// After `skip` calls, the next call of `operation` throws std::runtime_error,
// as a host call that runs out of memory would. For the calls a plug-in makes
// from its parallel loops: "MMeshIntersector::getClosestPoint" and
// "MPxDeformerNode::weightValue".
void injectThrow(const std::string& operation, int skip = 0);
// Makes MItGeometry::count report `count`, whatever the geometry holds, until
// clearFaults: a geometry too large to build can still be described.
void fakeGeometryCount(int count);
void clearFaults();

// Commands that executeCommand ran successfully, in order (for checks).
std::vector<std::string> executedCommands();

}  // namespace skhost
