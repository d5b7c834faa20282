/*
 * Turns a plug-in path, a rest driver and settings into a ready node, stopping at the first step
 * that fails and recording that step with its message. The overload taking only a mesh converts
 * its points and calls the other.
 */
#include "session/node_setup.h"

#include <utility>

#include "session/points.h"

namespace skerrow::session {

namespace {

// Returns null so that a failing step can record its fault and leave in one statement.
std::unique_ptr<DeformerNode> failed(SetUpFault* fault, SetUpFault::Step step,
                                     std::string message) {
  fault->step = step;
  fault->message = std::move(message);
  return nullptr;
}

}  // namespace

std::unique_ptr<DeformerNode> setUpNode(const std::string& plugin, const std::string& noPlugin,
                                        const MPointArray& restPoints, const Mesh& restFaces,
                                        const WrapSettings& settings, std::vector<float> weights,
                                        SetUpFault* fault) {
  using Step = SetUpFault::Step;
  *fault = SetUpFault{};
  if (plugin.empty()) return failed(fault, Step::Plugin, noPlugin);
  std::string error;
  std::shared_ptr<DeformerPlugin> loaded = DeformerPlugin::load(plugin, &error);
  // When the load failed, `error` already holds its reason and create is not called; otherwise the
  // moved pointer passes this hold on the plug-in to the node.
  std::unique_ptr<DeformerNode> node =
      loaded ? DeformerNode::create(std::move(loaded), &error) : nullptr;
  if (!node) return failed(fault, Step::Plugin, error);
  // Returning early from here on destroys the node, which releases its hold on the plug-in.
  if (!node->connectRest(restPoints, restFaces, settings.restDriverMatrix, &error))
    return failed(fault, Step::RestDriver, error);
  if (!node->configure(settings.useTransform, settings.autoRebind, settings.envelope,
                       std::move(weights), &error))
    return failed(fault, Step::Settings, error);
  return node;
}

std::unique_ptr<DeformerNode> setUpNode(const std::string& plugin, const std::string& noPlugin,
                                        const Mesh& restDriver, const WrapSettings& settings,
                                        std::vector<float> weights, SetUpFault* fault) {
  MPointArray points;
  toPointArray(restDriver.points, &points);
  return setUpNode(plugin, noPlugin, points, restDriver, settings, std::move(weights), fault);
}

}  // namespace skerrow::session
