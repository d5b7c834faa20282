// Several nodes deformed at once from host threads, as the host's parallel
// evaluation runs independent deformers: each node's results must be, to the
// bit, those of the same node evaluated on its own.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_harness.h"
#include "reports.h"
#include "scene.h"

namespace {

using namespace node_test;
using skerrow_test::bendAndTwist;
using skerrow_test::makeMesh;
using skerrow_test::rotationY;
using skerrow_test::scatterPoints;
using skerrow_test::transformed;
using skerrow_test::translation;

constexpr int kFrames = 6;
constexpr int kRounds = 4;
constexpr double kLength = 4.0;

// Rest and animated poses of one driver; the nodes given the same driver
// share these very mesh objects.
struct Driver {
  MObject rest;
  std::vector<MObject> frames;
};

Driver makeDriver(int d) {
  const Mesh rest = skerrow::scene::tube(6 + d, 8 + 2 * d, 1.0 + 0.25 * d, kLength);
  Driver driver;
  driver.rest = makeMesh(rest);
  for (int f = 0; f < kFrames; ++f) {
    const Mesh pose = bendAndTwist(rest, kLength, 0.15 * f * (d + 1), 0.25 * f - 0.3 * d);
    driver.frames.push_back(makeMesh(pose));
  }
  return driver;
}

struct NodeSetup {
  int driver;
  int vertices;
  bool autoLoadRest;  // binds at every evaluation, while other nodes deform
  bool useTransform;
  int shrinkPerRound;  // vertices dropped each round, which forces a bind
  MMatrix world;
};

const NodeSetup kNodes[] = {
    {0, 3000, false, false, 0, MMatrix::identity},
    {0, 2500, true, false, 0, MMatrix::identity},
    {0, 2000, false, true, 0, rotationY(0.7) * translation(0.5, -1.0, 2.0)},
    {1, 3500, false, false, 0, MMatrix::identity},
    {1, 1500, true, true, 0, translation(-3.0, 0.0, 1.0)},
    {2, 2800, false, false, 97, MMatrix::identity},
};
constexpr int kNodeCount = static_cast<int>(std::size(kNodes));
constexpr int kDriverCount = 3;

// What node n is handed in round r, in its object space. The first round's
// geometry is tiny, so that every node's first bind is over at once and the
// first kernel calls, which probe the processor, come together; the next
// rounds' new vertex counts make every node bind again.
MPointArray geometryFor(int n, int round) {
  const NodeSetup& setup = kNodes[n];
  const int count = round == 0 ? 16 + n : setup.vertices - setup.shrinkPerRound * (round - 1);
  const MPointArray world =
      scatterPoints(count, MPoint(-1.6, -0.4, -1.6), MPoint(1.6, kLength + 0.4, 1.6),
                    static_cast<uint32_t>(n + 1));
  return transformed(world, setup.world.inverse());
}

// A private copy of the plug-in has static data of its own, so its kernel
// level starts unprobed whatever this process has loaded before: the first
// evaluations below race on the probe.
class ConcurrentNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/skerrow-concurrency-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    const std::filesystem::path copy = directory_ / "skerrowDeformer.so";
    std::filesystem::copy_file(pluginPath(), copy);
    std::string error;
    plugin_ = skhost::Plugin::load(copy.string(), &error);
    ASSERT_TRUE(plugin_) << error;
    for (int d = 0; d < kDriverCount; ++d) drivers_.push_back(makeDriver(d));
  }

  void TearDown() override {
    plugin_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::unique_ptr<skhost::Node> newNode(int n) {
    const NodeSetup& setup = kNodes[n];
    std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer");
    EXPECT_TRUE(node);
    if (!node) return node;
    EXPECT_TRUE(node->setBool("autoLoadRest_Positions", setup.autoLoadRest));
    EXPECT_TRUE(node->setBool("use_transform", setup.useTransform));
    EXPECT_TRUE(node->setMesh("rest_affector_mesh", drivers_[setup.driver].rest));
    std::vector<float> weights;
    for (int i = 0; i < setup.vertices; ++i) weights.push_back(0.25f + 0.125f * (i % 7));
    EXPECT_TRUE(node->setWeights(0, weights));
    return node;
  }

  // Node n's whole run, every round and frame; the statuses go to `statuses`.
  std::vector<MPointArray> run(skhost::Node& node, int n, std::vector<MStatus>* statuses) const {
    std::vector<MPointArray> results;
    for (int round = 0; round < kRounds; ++round) {
      const MPointArray geometry = geometryFor(n, round);
      for (int f = 0; f < kFrames; ++f) {
        statuses->push_back(node.setMesh("affector_mesh", drivers_[kNodes[n].driver].frames[f]));
        MPointArray positions = geometry;
        statuses->push_back(node.deform(positions, kNodes[n].world, 0));
        results.push_back(positions);
      }
    }
    return results;
  }

  std::filesystem::path directory_;
  std::unique_ptr<skhost::Plugin> plugin_;
  std::vector<Driver> drivers_;
};

TEST_F(ConcurrentNodesTest, GiveTheResultsOfOneAfterAnother) {
  std::vector<std::unique_ptr<skhost::Node>> nodes;
  for (int n = 0; n < kNodeCount; ++n) nodes.push_back(newNode(n));
  for (const auto& node : nodes) ASSERT_TRUE(node);

  std::vector<std::vector<MPointArray>> concurrent(kNodeCount);
  std::vector<std::vector<MStatus>> statuses(kNodeCount);
  skerrow_test::ScriptCapture script;
  testing::internal::CaptureStderr();
  {
    // Every thread waits for all the others, so that the first evaluations
    // start together.
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kNodeCount; ++n) {
      threads.emplace_back([&, n] {
        arrived.fetch_add(1);
        while (arrived.load() < kNodeCount) std::this_thread::yield();
        concurrent[n] = run(*nodes[n], n, &statuses[n]);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(script.messages().empty());

  for (int n = 0; n < kNodeCount; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    for (const MStatus& status : statuses[n]) ASSERT_EQ(status, MStatus::kSuccess);
    std::unique_ptr<skhost::Node> alone = newNode(n);
    std::vector<MStatus> aloneStatuses;
    const std::vector<MPointArray> expected = run(*alone, n, &aloneStatuses);
    for (const MStatus& status : aloneStatuses) ASSERT_EQ(status, MStatus::kSuccess);
    ASSERT_EQ(concurrent[n].size(), expected.size());
    for (size_t e = 0; e < expected.size(); ++e)
      EXPECT_TRUE(samePoints(concurrent[n][e], expected[e])) << "evaluation " << e;
    // The poses really move the geometry: the comparison is not of inputs.
    EXPECT_FALSE(samePoints(concurrent[n].back(), geometryFor(n, kRounds - 1)));
  }
}

}  // namespace
