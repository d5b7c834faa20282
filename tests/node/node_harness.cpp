/*
 * Shared support for tests that run the deformer in the skhost host. The suite loads the plug-in
 * once, tests create nodes from it and attach a rest and a current mesh, and evaluate runs one
 * deformation while collecting its status, stderr text and script messages. The remaining helpers
 * turn that outcome into reports and compare or convert point arrays. Nodes need the plug-in
 * loaded first, and injected faults are cleared after each test.
 */
#include "node_harness.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "alloc_faults.h"

namespace node_test {

std::string pluginPath() {
  const char* chosen = std::getenv("SKERROW_TEST_PLUGIN");
  // A variable that is set but empty counts as unset, so the built-in path is used.
  return chosen && *chosen ? chosen : SKERROW_PLUGIN_PATH;
}

// One instance serves the whole suite. It must not outlive it, because PluginLibraryTest refuses
// to start while the library is still mapped.
std::unique_ptr<skhost::Plugin> NodeTest::plugin_;

void NodeTest::SetUpTestSuite() {
  std::string error;
  plugin_ = skhost::Plugin::load(pluginPath(), &error);
  ASSERT_TRUE(plugin_) << error;
}

void NodeTest::TearDownTestSuite() { plugin_.reset(); }

void NodeTest::TearDown() {
  // TearDown also runs after a fatal assertion, so faults armed by a test that stopped early do
  // not reach the next one.
  skhost::clearFaults();
  alloc_faults::reset();
}

std::unique_ptr<skhost::Node> NodeTest::newNode(bool autoLoadRest) {
  std::string error;
  std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer", &error);
  // ASSERT_TRUE needs a void function, so a failed creation is only recorded here and the caller
  // receives null.
  EXPECT_TRUE(node) << error;
  if (node) {
    EXPECT_TRUE(node->setBool("autoLoadRest_Positions", autoLoadRest));
  }
  return node;
}

SkerrowDeformer& stateOf(const skhost::Node& node) {
  // The cast is unchecked: pass only nodes created as skerrowDeformer, as newNode does.
  return *static_cast<SkerrowDeformer*>(node.userNode());
}

std::vector<ApiErrorReport> Outcome::reports() const {
  return skerrow_test::parseApiErrorReports(errorStream);
}

std::vector<std::string> Outcome::texts(skhost::MessageKind kind) const {
  std::vector<std::string> out;
  for (const ScriptMessage& m : messages)
    if (m.kind == kind) out.push_back(m.text);
  return out;
}

Outcome evaluate(skhost::Node& node, MPointArray& positions, const MMatrix& worldMatrix,
                 unsigned int multiIndex) {
  Outcome outcome;
  // Both captures must be in place before deform runs. GoogleTest permits one stderr capture at a
  // time, so callers must not hold their own around this call.
  skerrow_test::ScriptCapture script;
  testing::internal::CaptureStderr();
  outcome.status = node.deform(positions, worldMatrix, multiIndex);
  outcome.errorStream = testing::internal::GetCapturedStderr();
  outcome.messages = script.messages();
  return outcome;
}

void connectDrivers(skhost::Node& node, const MObject& rest, const MObject& current) {
  // A rejected mesh fails the test without stopping it, so the caller still goes on to evaluate
  // the node.
  EXPECT_TRUE(node.setMesh("rest_affector_mesh", rest));
  EXPECT_TRUE(node.setMesh("affector_mesh", current));
}

testing::AssertionResult pointsNear(const MPointArray& actual, const MPointArray& expected,
                                    double tolerance) {
  if (actual.length() != expected.length())
    return testing::AssertionFailure()
           << actual.length() << " points where " << expected.length() << " were expected";
  for (unsigned int i = 0; i < actual.length(); ++i) {
    const MPoint& a = actual[i];
    const MPoint& e = expected[i];
    // The tolerance bounds each axis separately, not the distance: differences of 1, 1 and 1 pass
    // a tolerance of 1 although the points lie about 1.73 apart. The w component is not compared.
    const double d = std::max({std::fabs(a.x - e.x), std::fabs(a.y - e.y), std::fabs(a.z - e.z)});
    if (!(d <= tolerance))
      return testing::AssertionFailure()
             << "point " << i << " is (" << a.x << ", " << a.y << ", " << a.z << "), expected ("
             << e.x << ", " << e.y << ", " << e.z << ")";
  }
  return testing::AssertionSuccess();
}

// Takes no tolerance and leaves equality to MPoint's own operator. Two empty arrays count as the
// same.
testing::AssertionResult samePoints(const MPointArray& actual, const MPointArray& expected) {
  if (actual.length() != expected.length())
    return testing::AssertionFailure()
           << actual.length() << " points where " << expected.length() << " were expected";
  for (unsigned int i = 0; i < actual.length(); ++i)
    if (actual[i] != expected[i])
      return testing::AssertionFailure()
             << "point " << i << " is (" << actual[i].x << ", " << actual[i].y << ", "
             << actual[i].z << ", " << actual[i].w << "), expected (" << expected[i].x << ", "
             << expected[i].y << ", " << expected[i].z << ", " << expected[i].w << ")";
  return testing::AssertionSuccess();
}

std::vector<MPoint> toVector(const MPointArray& points) {
  std::vector<MPoint> out;
  for (unsigned int i = 0; i < points.length(); ++i) out.push_back(points[i]);
  return out;
}

MPointArray fromVector(const std::vector<MPoint>& points) {
  MPointArray out;
  for (const MPoint& p : points) out.append(p);
  return out;
}

std::string describe(const std::vector<ApiErrorReport>& reports) {
  // An empty list gives an empty string, so the result can be streamed into an assertion message
  // unconditionally.
  std::ostringstream out;
  for (const ApiErrorReport& r : reports)
    out << "  " << skerrow_test::baseName(r.file) << ":" << r.line << " ["
        << skerrow_test::sourceLine(r.file, r.line) << "] " << r.message << "\n";
  return out.str();
}

}  // namespace node_test

namespace node_test {

Mesh plate() { return skerrow::scene::grid(4, 4, 1.0); }

MPointArray plateGeometry(int count, uint32_t seed) {
  return skerrow_test::scatterPoints(count, MPoint(0.2, 0.5, 0.2), MPoint(3.8, 1.5, 3.8), seed);
}

}  // namespace node_test
