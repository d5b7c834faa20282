// Properties of whole evaluations on random scenes, for every kernel build
// this processor can run.
#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <skhost/runtime.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_target.h"
#include "scene.h"
#include "skerrow_deformer_node.h"

// The plugin is linked into the test program, so its two entry points are declared here and handed
// to loadLinked by address.
extern "C" MStatus initializePlugin(MObject obj);
extern "C" MStatus uninitializePlugin(MObject obj);

namespace {

using skerrow_test::Mesh;

struct Scene {
  Mesh driver;
  MPointArray geometry;
  // The size that tolerances grow with: at 8.0, a limit of 1e-6 * scale lets a vertex be off by
  // 8e-6.
  double scale = 1.0;
};

// A lumpy closed tube with a cloud of points in and around it.
Scene randomScene(uint32_t seed) {
  // Everything random comes from the seed, so the seed in a failure message is enough to rebuild
  // the scene.
  std::mt19937 rng(seed);
  Scene s;
  s.driver = skerrow::scene::tube(9, 12, 1.5, 6.0);
  std::uniform_real_distribution<double> lump(-0.2, 0.2);
  // Every coordinate is shifted, y included, so the rings are no longer flat or round. The faces
  // are left as they were.
  for (double& coordinate : s.driver.points) coordinate += lump(rng);
  // The box reaches 2 units from the axis while the tube's radius is about 1.5, so points fall on
  // both sides of its wall.
  s.geometry = skerrow_test::scatterPoints(3001, MPoint(-2, -0.5, -2), MPoint(2, 6.5, 2), seed + 1);
  s.scale = 8.0;
  return s;
}

// Points are row vectors here (point * matrix), so the product reads left to right: turn about x,
// turn about y, then shift. No scale enters, so the motion is rigid.
MMatrix rigidMotion(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI), shift(-20, 20);
  const double a = angle(rng), b = angle(rng);
  return skerrow_test::rotationX(a) * skerrow_test::rotationY(b) *
         skerrow_test::translation(shift(rng), shift(rng), shift(rng));
}

class Properties : public ::testing::TestWithParam<skerrow::KernelBuild> {
 protected:
  // Loaded once for the whole suite, before any test: evaluate() creates its nodes by type name
  // and needs the plugin registered by then.
  static void SetUpTestSuite() {
    std::string error;
    plugin_ =
        skhost::Plugin::loadLinked("skerrowDeformer", initializePlugin, uninitializePlugin, &error);
    ASSERT_TRUE(plugin_) << error;
  }
  static void TearDownTestSuite() { plugin_.reset(); }

  void SetUp() override {
    if (!skerrow::kernelBuildSupported(GetParam())) GTEST_SKIP() << "build not supported here";
    // The level is shared by the whole process, so the old value is kept for TearDown to put back.
    // It has to be set before a test evaluates anything, or the test would run some other build.
    saved_ = skerrow::kernelTargetLevel.load();
    skerrow::kernelTargetLevel.store(levelFor(GetParam()));
  }
  void TearDown() override { skerrow::kernelTargetLevel.store(saved_); }

  // The switch has no default, so a compiler that checks enum switches can point at a build added
  // without a level. The return after it only covers values outside the enum.
  static int32_t levelFor(skerrow::KernelBuild build) {
    switch (build) {
      case skerrow::KernelBuild::Sse2:
        return 0;
      case skerrow::KernelBuild::Sse4:
        return 1;
      case skerrow::KernelBuild::Avx:
        return 2;
      case skerrow::KernelBuild::Avx2:
        return 3;
    }
    return 0;
  }

  // Binds `geometry` to `rest` and deforms it by `current` (same topology).
  static MPointArray evaluate(const Mesh& rest, const MPointArray& current,
                              const MPointArray& geometry,
                              std::unique_ptr<skhost::Node>* keep = nullptr) {
    // A fresh node for each call, so no binding from an earlier evaluation can reach this one.
    auto node = skhost::Node::create("skerrowDeformer");
    EXPECT_TRUE(node);
    node->setBool("use_transform", false);
    node->setMesh("rest_affector_mesh", skerrow_test::makeMesh(rest));
    // Only the points are replaced. The faces stay those of the rest mesh, so a corner index means
    // the same driver point in both meshes.
    Mesh moved = rest;
    moved.points = skerrow_test::coordinates(current);
    node->setMesh("affector_mesh", skerrow_test::makeMesh(moved));
    // deform() works in place, so it is given a copy. The tests still compare against the original
    // geometry afterwards.
    MPointArray out = geometry;
    EXPECT_TRUE(node->deform(out, MMatrix::identity, 0));
    // Without `keep` the node dies on return. A test that wants to read the node's binding has to
    // take it over here.
    if (keep) *keep = std::move(node);
    return out;
  }

  static std::unique_ptr<skhost::Plugin> plugin_;
  int32_t saved_ = -1;
};

std::unique_ptr<skhost::Plugin> Properties::plugin_;

// With the rest and current driver equal, binding and deforming must cancel out, wherever a point
// lies relative to the tube.
TEST_P(Properties, UndeformedDriverReproducesTheInput) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Scene s = randomScene(seed);
    const MPointArray out =
        evaluate(s.driver, skerrow_test::pointArray(s.driver.points), s.geometry);
    for (unsigned i = 0; i < out.length(); ++i)
      ASSERT_LT(out[i].distanceTo(s.geometry[i]), 1e-6 * s.scale)
          << "seed " << seed << " vertex " << i;
  }
}

// Only the driver is moved and the geometry is passed in at rest, so the whole motion in the
// result has to come through the binding. The limit works out at 2e-6 * 48, or 9.6e-5.
TEST_P(Properties, RigidMotionOfTheDriverMovesEveryVertexAlike) {
  for (uint32_t seed : {4u, 5u, 6u}) {
    const Scene s = randomScene(seed);
    const MMatrix motion = rigidMotion(seed);
    const MPointArray out = evaluate(
        s.driver, skerrow_test::transformed(skerrow_test::pointArray(s.driver.points), motion),
        s.geometry);
    // The motion carries points up to ~40 away: float rounding grows with it.
    const double tolerance = 2e-6 * (s.scale + 40.0);
    for (unsigned i = 0; i < out.length(); ++i)
      ASSERT_LT(out[i].distanceTo(s.geometry[i] * motion), tolerance)
          << "seed " << seed << " vertex " << i;
  }
}

TEST_P(Properties, ResultsDoNotDependOnTheNumberOfThreads) {
  const Scene s = randomScene(7);
  MPointArray bent =
      skerrow_test::bendAndTwist(skerrow_test::pointArray(s.driver.points), 6.0, 0.8, 0.6);
  std::vector<MPointArray> results;
  // hardware_concurrency() may return 0 when the count is unknown; the floor of 2 keeps the last
  // run a parallel one.
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int threads : {1, 2, all}) {
    // The limit holds only while this object lives. It ends with each turn of the loop, so the
    // next count is not capped by the one before.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    results.push_back(evaluate(s.driver, bent, s.geometry));
  }
  // Compared byte by byte with the single-threaded run: even a difference in the last bit fails.
  for (size_t r = 1; r < results.size(); ++r)
    for (unsigned i = 0; i < s.geometry.length(); ++i)
      ASSERT_EQ(std::memcmp(&results[r][i], &results[0][i], sizeof(MPoint)), 0) << "vertex " << i;
}

// Large geometries take another path out of the deformation pass (stores
// past the cache); a vertex's result must not depend on it.
TEST_P(Properties, ALargeGeometryGivesEveryVertexWhatASmallOneGives) {
  const Scene s = randomScene(9);
  const MPointArray bent =
      skerrow_test::bendAndTwist(skerrow_test::pointArray(s.driver.points), 6.0, 0.7, 0.4);
  const MPointArray large =
      skerrow_test::scatterPoints(300001, MPoint(-2, -0.5, -2), MPoint(2, 6.5, 2), 10);
  // Every 97th vertex goes into the small set, 3093 of them. Because 97 is odd, neighbours in the
  // small set come from changing positions within any group of 2, 4 or 8 in the large one. Vertex
  // k of the small set is vertex 97 * k of the large: 10 matches 970.
  const unsigned stride = 97;
  MPointArray small;
  for (unsigned i = 0; i < large.length(); i += stride) small.append(large[i]);
  const MPointArray fromLarge = evaluate(s.driver, bent, large);
  const MPointArray fromSmall = evaluate(s.driver, bent, small);
  // Checked first, since the loop below indexes the large result by the large input's length.
  ASSERT_EQ(fromLarge.length(), large.length());
  for (unsigned k = 0; k < small.length(); ++k)
    ASSERT_EQ(std::memcmp(&fromSmall[k], &fromLarge[k * stride], sizeof(MPoint)), 0)
        << "vertex " << k * stride;
}

TEST_P(Properties, NotANumberStaysWithTheVerticesThatUseIt) {
  const Scene s = randomScene(8);
  const MPointArray bent =
      skerrow_test::bendAndTwist(skerrow_test::pointArray(s.driver.points), 6.0, 0.5, 0.3);
  std::unique_ptr<skhost::Node> node;
  // The unspoilt result is the reference for both halves of the test, and the node is kept for its
  // bind table.
  const MPointArray clean = evaluate(s.driver, bent, s.geometry, &node);
  const auto* deformer = static_cast<const SkerrowDeformer*>(node->userNode());
  // Entry i holds the three driver points that geometry vertex i is bound to. It also serves the
  // evaluation with the broken driver point below, which has the same rest driver and geometry and
  // so the same binding.
  const std::vector<BindRecord> table = deformer->bindTable;
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // One geometry vertex.
  const unsigned broken = 1234;
  MPointArray withNan = s.geometry;
  withNan[broken].y = nan;
  const MPointArray a = evaluate(s.driver, bent, withNan);
  for (unsigned i = 0; i < a.length(); ++i) {
    if (i == broken) {
      // One bad input coordinate may spread to any of the three outputs, so it is enough that one
      // of them is not a number.
      EXPECT_TRUE(std::isnan(a[i].x) || std::isnan(a[i].y) || std::isnan(a[i].z));
    } else {
      ASSERT_EQ(std::memcmp(&a[i], &clean[i], sizeof(MPoint)), 0) << "vertex " << i;
    }
  }

  // One current driver point: only vertices on triangles that use it change.
  const int point = table[broken].corner1;
  MPointArray drivenNan = bent;
  drivenNan[point].x = nan;
  const MPointArray b = evaluate(s.driver, drivenNan, s.geometry);
  int touched = 0;
  for (unsigned i = 0; i < b.length(); ++i) {
    const BindRecord& r = table[i];
    const bool uses = r.corner0 == point || r.corner1 == point || r.corner2 == point;
    touched += uses;
    // Vertices that do use the point are only counted, not compared; what they become is left
    // open.
    if (!uses) {
      ASSERT_EQ(std::memcmp(&b[i], &clean[i], sizeof(MPoint)), 0) << "vertex " << i;
    }
  }
  // Guards the loop above against passing without a single vertex bound to the broken point.
  EXPECT_GT(touched, 0);
}

// Indexed by the numeric value of KernelBuild, both for test names and for failure messages, so
// the order must follow the enum and a new build needs an entry. Test names allow only letters,
// digits and underscores.
const char* const kBuildNames[] = {"Sse2", "Sse4", "Avx", "Avx2"};

std::string buildName(const ::testing::TestParamInfo<skerrow::KernelBuild>& info) {
  return kBuildNames[static_cast<int>(info.param)];
}

// Every build is listed, whatever the processor. Those it cannot run show up as skipped by SetUp
// rather than missing.
INSTANTIATE_TEST_SUITE_P(EveryBuild, Properties, ::testing::ValuesIn(skerrow::kAllKernelBuilds),
                         buildName);

}  // namespace

namespace skerrow {

// Failure messages name the build rather than show its bytes.
void PrintTo(KernelBuild build, std::ostream* os) { *os << kBuildNames[static_cast<int>(build)]; }

}  // namespace skerrow
