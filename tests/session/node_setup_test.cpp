#include "session/node_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/procedural_scene.h"
#include "session/points.h"
#include "temp_dir.h"

namespace skerrow::session {
namespace {

using Step = SetUpFault::Step;

// Two points a little above a grid of 2 x 2 unit quads in the xz plane.
const std::vector<double> kGeometry = {0.6, 0.3, 0.6, 1.4, 0.3, 1.2};

// The geometry deformed once with the driver at `driver`, placed by the
// identity.
std::vector<double> deformOnce(DeformerNode& node, const Mesh& driver) {
  std::string error;
  EXPECT_TRUE(node.connectDriver(driver, MMatrix(), &error)) << error;
  MPointArray input;
  toPointArray(kGeometry, &input);
  std::vector<double> out(kGeometry.size());
  EXPECT_TRUE(node.deformInto(input, out.data(), MMatrix()));
  return out;
}

TEST(SetUpNodeTest, EachStepThatFailsIsNamedWithItsMessage) {
  TempDir dir;
  dir.write("not_a_plugin.so", "not a library");
  Mesh broken = scene::grid(2, 2, 1.0);
  broken.faceVertices[0] = 99;  // past the last point
  const struct {
    const char* name;
    std::string plugin;
    Mesh rest;
    Step step;
    std::string message;  // what the message starts with
  } cases[] = {
      {"no plug-in found", "", scene::grid(2, 2, 1.0), Step::Plugin, "none beside the program"},
      {"no library", dir.file("not_a_plugin.so"), scene::grid(2, 2, 1.0), Step::Plugin,
       "cannot load plug-in " + dir.file("not_a_plugin.so")},
      {"rest driver refused", SKERROW_PLUGIN_PATH, broken, Step::RestDriver,
       "the host refuses the mesh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpFault fault;
    EXPECT_EQ(setUpNode(c.plugin, "none beside the program", c.rest, WrapSettings{},
                        std::vector<float>(2, 1.0f), &fault),
              nullptr);
    EXPECT_EQ(fault.step, c.step);
    EXPECT_EQ(fault.message.rfind(c.message, 0), 0u) << fault.message;
  }
}

// The rest driver's matrix, the envelope and the weights all reach the
// node: the rest driver placed 2 up, the driver where its points are,
// moves the geometry 2 down at full strength.
TEST(SetUpNodeTest, TheSettingsReachTheNode) {
  const Mesh rest = scene::grid(2, 2, 1.0);
  const double up[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 2, 0, 1}};
  WrapSettings settings;
  settings.restDriverMatrix = toMatrix(up);
  settings.envelope = 0.5f;
  SetUpFault fault;
  const std::unique_ptr<DeformerNode> node =
      setUpNode(SKERROW_PLUGIN_PATH, "", rest, settings, {1.0f, 0.0f}, &fault);
  ASSERT_NE(node, nullptr) << fault.message;
  EXPECT_EQ(fault.step, Step::None);
  const std::vector<double> out = deformOnce(*node, rest);
  // Half of the way down for the first point; the second, of weight 0, stays.
  const std::vector<double> expected = {0.6, -0.7, 0.6, 1.4, 0.3, 1.2};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
}

// A process holds one plug-in: a second set-up of the same file shares the
// one loaded rather than loading it again beside it.
TEST(SetUpNodeTest, ASecondNodeSharesThePluginLoaded) {
  const Mesh rest = scene::grid(2, 2, 1.0);
  SetUpFault fault;
  const std::unique_ptr<DeformerNode> first =
      setUpNode(SKERROW_PLUGIN_PATH, "", rest, WrapSettings{}, {1.0f, 1.0f}, &fault);
  ASSERT_NE(first, nullptr) << fault.message;
  const std::unique_ptr<DeformerNode> second =
      setUpNode(SKERROW_PLUGIN_PATH, "", rest, WrapSettings{}, {1.0f, 1.0f}, &fault);
  ASSERT_NE(second, nullptr) << fault.message;
  EXPECT_EQ(&first->plugin(), &second->plugin());
}

}  // namespace
}  // namespace skerrow::session
