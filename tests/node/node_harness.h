#pragma once
// Drives the skerrowDeformer plug-in through the host runtime, the way the
// host loads and evaluates it, and looks at the node's state from outside.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <skhost/runtime.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "reports.h"
#include "scene.h"
#include "skerrow_deformer_node.h"

namespace node_test {

using skerrow_test::ApiErrorReport;
using skerrow_test::Mesh;
using skerrow_test::ScriptMessage;

// What one evaluation did.
struct Outcome {
  MStatus status;
  std::string errorStream;              // written to standard error
  std::vector<ScriptMessage> messages;  // sent to the script output

  std::vector<ApiErrorReport> reports() const;
  std::vector<std::string> texts(skhost::MessageKind kind) const;
};

// The plug-in under test: $SKERROW_TEST_PLUGIN when set (a module built
// elsewhere, such as against a developer kit), else the one built here.
std::string pluginPath();

// Loads the plug-in once for the whole suite; each test makes its own nodes.
class NodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A new skerrowDeformer node, with autoLoadRest_Positions as given and
  // everything else at its defaults.
  std::unique_ptr<skhost::Node> newNode(bool autoLoadRest = true);

 private:
  static std::unique_ptr<skhost::Plugin> plugin_;
};

// A parameterised node test runs a table of case structs whose first member
// is `const char* name`: its fixture, its test names and what gtest prints
// for a case come from here. A test file adds `using node_test::operator<<;`
// to its own namespace, where gtest looks for the printer.
template <typename Case>
class CaseTest : public NodeTest, public testing::WithParamInterface<Case> {};

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

template <typename Case,
          typename = decltype(static_cast<const char*>(std::declval<const Case&>().name))>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

// The node's own object behind the host's node.
SkerrowDeformer& stateOf(const skhost::Node& node);

// Runs deform on `positions` (changed in place by what the node writes),
// capturing standard error and the script output.
Outcome evaluate(skhost::Node& node, MPointArray& positions,
                 const MMatrix& worldMatrix = MMatrix::identity, unsigned int multiIndex = 0);

// Connects mesh data to the two driver attributes; a null object leaves one
// unconnected.
void connectDrivers(skhost::Node& node, const MObject& rest, const MObject& current);

// Every point within `tolerance` (per coordinate) of the expected one.
testing::AssertionResult pointsNear(const MPointArray& actual, const MPointArray& expected,
                                    double tolerance);
testing::AssertionResult samePoints(const MPointArray& actual, const MPointArray& expected);

std::vector<MPoint> toVector(const MPointArray& points);
MPointArray fromVector(const std::vector<MPoint>& points);

// The API error reports with their source lines, for failure messages.
std::string describe(const std::vector<ApiErrorReport>& reports);

}  // namespace node_test

namespace node_test {

// A 4 x 4 grid of unit quads in the xz plane: 25 driver vertices.
Mesh plate();
// `count` geometry points hovering over the plate.
MPointArray plateGeometry(int count, uint32_t seed = 1);

}  // namespace node_test
