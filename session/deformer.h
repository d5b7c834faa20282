#pragma once
// The skerrowDeformer plug-in through the host runtime: the library loaded
// once, and nodes of its one type given a run's meshes and settings. The
// node type and its attribute names are written here and nowhere else
// outside the plug-in.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"

namespace skhost {
class Node;
class Plugin;
}  // namespace skhost

namespace skerrow::session {

// The running program's own file, as an absolute path; empty, with
// `error` saying why, when the system cannot tell.
std::string programFile(std::string* error);

// The plug-in the program loads when none is given: beside the program,
// then in ../lib. Empty, with `error` saying where it looked, when neither
// is there.
std::string findPlugin(std::string* error);

// The plug-in a run loads: `given` (--plugin) when there is one, else the
// one findPlugin finds. Empty, with `error` saying why, when none is.
std::string pluginOf(const std::string& given, std::string* error);

// The host library this process runs on, as the loader found it; empty if
// it cannot tell.
std::string hostLibrary();

// A loaded plug-in library; unloaded when the last node made from it and
// the last holder are gone. The host registers node types by name, so a
// process holds one plug-in at a time.
class DeformerPlugin {
 public:
  // `path` is the file it names, a bare name the file in the working
  // folder as for any other input (the loader would search its own
  // folders for it); path() is that file's absolute path. The plug-in
  // loaded now, when it is that file, is the one given.
  static std::shared_ptr<DeformerPlugin> load(const std::string& path, std::string* error);
  // The plug-in loaded now, if any holder keeps one.
  static std::shared_ptr<DeformerPlugin> current();
  ~DeformerPlugin();
  DeformerPlugin(const DeformerPlugin&) = delete;
  DeformerPlugin& operator=(const DeformerPlugin&) = delete;

  const std::string& path() const { return path_; }

 private:
  DeformerPlugin() = default;
  std::string path_;
  std::unique_ptr<skhost::Plugin> plugin_;
};

// One deformer node. Every setter fails with a message naming what the
// node or the host refused.
class DeformerNode {
 public:
  static std::unique_ptr<DeformerNode> create(std::shared_ptr<DeformerPlugin> plugin,
                                              std::string* error);
  ~DeformerNode();
  DeformerNode(const DeformerNode&) = delete;
  DeformerNode& operator=(const DeformerNode&) = delete;

  const DeformerPlugin& plugin() const { return *plugin_; }

  // The rest driver, and the driver in its current pose: `points` on the
  // polygons of `faces` (its points play no part), placed by `world`.
  bool connectRest(const MPointArray& points, const Mesh& faces, const MMatrix& world,
                   std::string* error);
  bool connectDriver(const MPointArray& points, const Mesh& faces, const MMatrix& world,
                     std::string* error);
  // The same with the mesh's own points.
  bool connectRest(const Mesh& mesh, const MMatrix& world, std::string* error);
  bool connectDriver(const Mesh& mesh, const MMatrix& world, std::string* error);

  bool setUseTransform(bool on, std::string* error);
  bool setAutoRebind(bool on, std::string* error);
  bool setEnvelope(float envelope, std::string* error);
  bool setWeights(std::vector<float> weights, std::string* error);
  // The node's settings for a run, in the order a run sets them; fails
  // with the message of the first the node refuses.
  bool configure(bool useTransform, bool autoRebind, float envelope, std::vector<float> weights,
                 std::string* error);

  // One evaluation on `positions` (the geometry as the host passes it in,
  // and what the node writes back); `milliseconds`, when given, gets how
  // long it took.
  MStatus deform(MPointArray& positions, const MMatrix& world, double* milliseconds = nullptr);
  // The same on `input`, left as it is, with the deformed points written to
  // `output` (x, y and z of each, packed); after a failure it holds no
  // result.
  MStatus deformInto(const MPointArray& input, double* output, const MMatrix& world,
                     double* milliseconds = nullptr);

 private:
  DeformerNode() = default;
  bool connect(const char* attribute, const MPointArray& points, const Mesh& faces,
               const MMatrix& world, std::string* error);
  bool setBool(const char* attribute, bool value, std::string* error);

  std::shared_ptr<DeformerPlugin> plugin_;
  std::unique_ptr<skhost::Node> node_;
};

}  // namespace skerrow::session
