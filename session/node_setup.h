#pragma once
// A deformer node set up as every front end sets one up: the plug-in
// loaded, the node made, the rest driver connected and the run's settings
// given, in that order; and the settings themselves, as the program's
// options and Python's arguments both arrive at them.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>

#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "session/deformer.h"

namespace skerrow::session {

// How a geometry is bound to its driver and deformed.
struct WrapSettings {
  float envelope = 1.0f;
  bool useTransform = true;
  bool autoRebind = false;
  // Local-to-world matrices, in the host's row-vector convention; the
  // identity until one is given.
  MMatrix geometryMatrix;
  MMatrix driverMatrix;
  MMatrix restDriverMatrix;
  double smoothStrength = 0.0;  // 0: every frame as the node gives it
};

// The step of the set-up that failed, for the front end to give its own
// status or exception, and the message it failed with.
struct SetUpFault {
  enum class Step {
    None,
    Plugin,      // no plug-in, one that does not load, or one with no node
    RestDriver,  // the host or the node refuses the rest driver
    Settings,    // the node refuses a setting or the weights
  };
  Step step = Step::None;
  std::string message;
};

// A node of the plug-in at `plugin` (empty when none was found, with
// `noPlugin` saying why), given the rest driver (`restPoints` on the
// polygons of `restFaces`, placed by the settings' rest driver matrix) and
// the settings' envelope, switches and `weights`. Null, with `fault` set,
// when a step fails.
std::unique_ptr<DeformerNode> setUpNode(const std::string& plugin, const std::string& noPlugin,
                                        const MPointArray& restPoints, const Mesh& restFaces,
                                        const WrapSettings& settings, std::vector<float> weights,
                                        SetUpFault* fault);
// The same with the rest driver's own points.
std::unique_ptr<DeformerNode> setUpNode(const std::string& plugin, const std::string& noPlugin,
                                        const Mesh& restDriver, const WrapSettings& settings,
                                        std::vector<float> weights, SetUpFault* fault);

}  // namespace skerrow::session
