// The evaluation driver: when the node reads what, when it binds, and how each
// failure is reported and survived.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "node_harness.h"
#include "scene.h"

namespace {

using namespace node_test;
using node_test::operator<<;
using skerrow_test::baseName;
using skerrow_test::lineHolding;
using skerrow_test::makeMesh;
using skerrow_test::scaling;
using skerrow_test::sourceLine;
using skerrow_test::translation;
using Kind = skhost::MessageKind;

// Applied to the current driver only. Every part of the plate rises by 2, so a fully weighted
// vertex must rise by 2 as well, whichever triangle it was bound to.
const MMatrix kLift = translation(0.0, 2.0, 0.0);

// The geometry moved by `offset` times `k`.
MPointArray lifted(const MPointArray& points, double k) {
  // The 2.0 below is the height of kLift, and the two must change together. `k` stands for weight
  // times envelope: 0.25 raises each point by 0.5.
  MPointArray out(points.length());
  for (unsigned int i = 0; i < points.length(); ++i)
    out[i] = MPoint(points[i].x, points[i].y + 2.0 * k, points[i].z);
  return out;
}

// What a node that never failed gives for the same inputs.
MPointArray referenceResult(const MPointArray& geometry, const MObject& rest,
                            const MObject& current) {
  // No switch is set, so the node runs with its defaults, and being new it binds within this
  // single evaluation. Callers compare with the result to the bit, which shows that a recovered
  // node kept nothing from its failure.
  std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer");
  EXPECT_TRUE(node);
  connectDrivers(*node, rest, current);
  MPointArray positions = geometry;
  EXPECT_TRUE(evaluate(*node, positions).status);
  return positions;
}

// Collects each run of decimal digits in a message, so that tests can look for the figures it must
// name without fixing its wording. Signs and points only separate runs: "-3.5" gives 3 and 5.
std::set<long> numbersIn(const std::string& text) {
  std::set<long> numbers;
  for (size_t i = 0; i < text.size();) {
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold when the text is not ASCII.
    if (!isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
    numbers.insert(std::stol(text.substr(i, end - i)));
    i = end;
  }
  return numbers;
}

// Each report is from the node's source, at a line showing the expected
// call, innermost first, and all carry the one status.
void expectReportChain(const Outcome& outcome, const std::vector<std::string>& calls) {
  // `calls` holds text as it is spelled in the node's source, since the line named in each report
  // is looked up there. Renaming one of those calls means changing the expectations too. An ASSERT
  // here leaves only this helper; the calling test goes on.
  const std::vector<ApiErrorReport> reports = outcome.reports();
  ASSERT_EQ(reports.size(), calls.size()) << outcome.errorStream;
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(baseName(reports[i].file), "skerrow_deformer_node.cpp");
    EXPECT_NE(sourceLine(reports[i].file, reports[i].line).find(calls[i]), std::string::npos)
        << "report " << i << " should be at the call " << calls[i] << "\n"
        << describe(reports);
    EXPECT_EQ(reports[i].message, reports[0].message);
  }
  // An empty `calls` asks for no report at all, and then there is no first message to look at.
  if (!reports.empty()) {
    EXPECT_FALSE(reports[0].message.empty());
  }
}

using EvaluationTest = NodeTest;

// ---- Envelope ------------------------------------------------------------

struct EnvelopeCase {
  const char* name;
  float envelope;
};

using EnvelopeBelowThresholdTest = CaseTest<EnvelopeCase>;

TEST_P(EnvelopeBelowThresholdTest, LeavesTheGeometryAndReadsNoMesh) {
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setFloat("envelope", GetParam().envelope));
  // No mesh is connected: reading either would fail the evaluation.
  const MPointArray geometry = plateGeometry(10);
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  EXPECT_EQ(outcome.status, MStatus::kSuccess);
  EXPECT_TRUE(samePoints(positions, geometry));
  EXPECT_EQ(outcome.errorStream, "");
  EXPECT_TRUE(outcome.messages.empty());
  // The early return comes before any bind, so a node whose envelope has been at zero from the
  // start still has its first bind ahead of it.
  EXPECT_FALSE(stateOf(*node).isBound);
}

// The last case is about 0.00099999993, the direct neighbour of 0.001f, which is about
// 0.00100000005. The two floats lie on either side of the double 0.001, so together with the cases
// of the next test they pin the threshold to one float step.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, EnvelopeBelowThresholdTest,
    testing::Values(EnvelopeCase{"zero", 0.0f}, EnvelopeCase{"negative", -1.0f},
                    EnvelopeCase{"a_tenth_below", 0.0009f},
                    EnvelopeCase{"the_float_below_0_001", std::nextafter(0.001f, 0.0f)}),
    CaseName());

using EnvelopeAtThresholdTest = CaseTest<EnvelopeCase>;

TEST_P(EnvelopeAtThresholdTest, DeformsByTheEnvelope) {
  const float envelope = GetParam().envelope;
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setFloat("envelope", envelope));
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  const MPointArray geometry = plateGeometry(10);
  MPointArray positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  // Even at 0.001 the expected rise is 0.002, a thousand times the tolerance, so a node that
  // skipped the deformation could not pass.
  EXPECT_TRUE(pointsNear(positions, lifted(geometry, envelope), 2e-6));
}

// 0.001 held as a float is slightly above 0.001 as a double.
INSTANTIATE_TEST_SUITE_P(Evaluation, EnvelopeAtThresholdTest,
                         testing::Values(EnvelopeCase{"float_0_001", 0.001f},
                                         EnvelopeCase{"quarter", 0.25f}, EnvelopeCase{"one", 1.0f}),
                         CaseName());

// ---- Missing driver meshes -----------------------------------------------

TEST_F(EvaluationTest, WithoutAffectorMeshEveryEvaluationFailsSilently) {
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, makeMesh(plate()), MObject());
  const MPointArray geometry = plateGeometry(10);
  // The second round shows that the first failure was not remembered as a finished bind, and that
  // the failure repeats as long as the input is absent.
  for (int round = 0; round < 2; ++round) {
    MPointArray positions = geometry;
    const Outcome outcome = evaluate(*node, positions);
    EXPECT_EQ(outcome.status, MStatus::kFailure);
    EXPECT_EQ(outcome.errorStream, "");
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_TRUE(samePoints(positions, geometry));
    EXPECT_FALSE(stateOf(*node).isBound);
    EXPECT_TRUE(stateOf(*node).bindTable.empty());
  }
}

TEST_F(EvaluationTest, WithoutRestMeshTheBindFailsAndTheNextEvaluationTriesAgain) {
  std::unique_ptr<skhost::Node> node = newNode(false);
  // The current driver is connected and only the rest mesh is absent, so the evaluation gets as
  // far as the bind and fails there.
  connectDrivers(*node, MObject(), makeMesh(plate(), kLift));
  const MPointArray geometry = plateGeometry(10);
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  EXPECT_EQ(outcome.status, MStatus::kFailure);
  EXPECT_EQ(outcome.texts(Kind::Info),
            std::vector<std::string>{"Error: rest_affector_mesh don't connected "});
  EXPECT_EQ(outcome.messages.size(), 1u);
  expectReportChain(outcome, {"readRestPoints(", "bindPass("});
  // The whole stream, to the byte: each level's two lines, the second from
  // the status itself with nothing in front.
  const std::string source = SKERROW_TEST_SOURCE_DIR "/src/skerrow_deformer_node.cpp";
  // The line numbers are looked up in the source by the text of the call, so edits elsewhere in
  // that file do not break the exact comparison below. lineHolding() gives 0 when the text is not
  // found, which the assertions after it catch.
  const int inner = lineHolding(source, "SKERROW_CHECK(readRestPoints(");
  const int outer = lineHolding(source, "SKERROW_CHECK(bindPass(");
  ASSERT_NE(inner, 0);
  ASSERT_NE(outer, 0);
  EXPECT_EQ(outcome.errorStream, "\nAPI error detected in " + source + " at line " +
                                     std::to_string(inner) +
                                     "\n(kFailure): Unexpected failure\n"
                                     "\nAPI error detected in " +
                                     source + " at line " + std::to_string(outer) +
                                     "\n(kFailure): Unexpected failure\n");
  EXPECT_TRUE(samePoints(positions, geometry));
  // The bind failed at the rest points, so nothing that depends on the vertex count may have been
  // sized yet.
  const SkerrowDeformer& state = stateOf(*node);
  EXPECT_FALSE(state.isBound);
  EXPECT_TRUE(state.bindTable.empty());
  EXPECT_EQ(state.outputPoints.length(), 0u);
  EXPECT_EQ(state.streams.streamBlock, nullptr);

  // Only the rest mesh is supplied; no switch or vertex count changes. What makes the node bind
  // now is that it still counts as unbound. `positions` can be passed again as it is, since the
  // check above showed it untouched.
  ASSERT_TRUE(node->setMesh("rest_affector_mesh", makeMesh(plate())));
  const Outcome retried = evaluate(*node, positions);
  EXPECT_EQ(retried.status, MStatus::kSuccess) << retried.errorStream;
  EXPECT_TRUE(stateOf(*node).isBound);
  EXPECT_TRUE(pointsNear(positions, lifted(geometry, 1.0), 2e-6));
}

// ---- Host failures -----------------------------------------------------------

struct HostFaultCase {
  const char* name;
  // Names the host operation to fail. For data block reads, the part after the colon narrows it to
  // one attribute.
  const char* fault;
  int skip;                        // calls of that operation that still succeed
  std::vector<std::string> calls;  // reported lines, innermost first
  bool restInfoLine;
  // False for a failure that comes after the bind has finished; the test then makes no demand on
  // isBound.
  bool failsTheBind;
  int vertices = 20;  // of the geometry
};

using HostFaultTest = CaseTest<HostFaultCase>;

TEST_P(HostFaultTest, IsReportedByEveryLevelAndLeavesTheGeometry) {
  const HostFaultCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  const MPointArray geometry = plateGeometry(c.vertices);
  MPointArray positions = geometry;
  // Armed last, after the meshes are built and connected, so that the count in `skip` is used up
  // by calls of the evaluation alone.
  skhost::injectFault(c.fault, c.skip);
  const Outcome outcome = evaluate(*node, positions);
  EXPECT_TRUE(outcome.status.error());
  expectReportChain(outcome, c.calls);
  EXPECT_EQ(outcome.texts(Kind::Info).size(), c.restInfoLine ? 1u : 0u);
  // The total equals the number of info lines, so no message of another kind may appear: these
  // failures are told through the error stream.
  EXPECT_EQ(outcome.messages.size(), c.restInfoLine ? 1u : 0u);
  EXPECT_TRUE(samePoints(positions, geometry));
  if (c.failsTheBind) {
    EXPECT_FALSE(stateOf(*node).isBound);
  }
}

// The skip picks which of several equal calls fails. The driver's points are read before the rest
// mesh's, so getPoints with skip 0 fails at the driver and with skip 1 inside the bind. The
// triangle lookup lets 7 calls pass, so it breaks off with part of the records made. Both attach
// cases lack an innermost line of their own: the chain is empty for the driver and starts at
// readRestPoints for the rest mesh.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, HostFaultTest,
    testing::Values(
        HostFaultCase{"envelope_read",
                      "MDataBlock::inputValue:envelope",
                      0,
                      {"inputValue(envelope"},
                      false,
                      true},
        HostFaultCase{"driver_read",
                      "MDataBlock::inputValue:affector_mesh",
                      0,
                      {"inputValue(affectorMeshAttr"},
                      false,
                      true},
        HostFaultCase{"driver_attach", "MFnMesh::MFnMesh", 0, {}, false, true},
        HostFaultCase{
            "driver_points", "MFnMesh::getPoints", 0, {"driverMesh.getPoints"}, false, true},
        HostFaultCase{"rest_read",
                      "MDataBlock::inputValue:rest_affector_mesh",
                      0,
                      {"inputValue(restAffectorMeshAttr", "readRestPoints(", "bindPass("},
                      false,
                      true},
        HostFaultCase{
            "rest_attach", "MFnMesh::MFnMesh", 1, {"readRestPoints(", "bindPass("}, true, true},
        HostFaultCase{"rest_points",
                      "MFnMesh::getPoints",
                      1,
                      {"restMesh.getPoints", "readRestPoints(", "bindPass("},
                      false,
                      true},
        HostFaultCase{"intersector",
                      "MMeshIntersector::create",
                      0,
                      {"intersector.create", "bindPass("},
                      false,
                      true},
        // A geometry without vertices still has its intersector built.
        HostFaultCase{"intersector_for_no_vertices",
                      "MMeshIntersector::create",
                      0,
                      {"intersector.create", "bindPass("},
                      false,
                      true,
                      0},
        HostFaultCase{"triangle_lookup",
                      "MFnMesh::getPolygonTriangleVertices",
                      7,
                      {"getPolygonTriangleVertices", "computeBindRecords(", "bindPass("},
                      false,
                      true},
        HostFaultCase{
            "write_back", "MItGeometry::setAllPositions", 0, {"setAllPositions"}, false, false}),
    CaseName());

// ---- When to bind ---------------------------------------------------------------

enum class Change { None, AutoLoadOn, VertexCount, UseTransform, RestMeshMoved, OtherMultiIndex };

struct RebindCase {
  // The name becomes part of the test's name; `rebinds` says which of the two weights, 0.25 or
  // 0.75, must be found in the streams at the end.
  const char* name;
  Change change;
  bool rebinds;
};

using RebindTest = CaseTest<RebindCase>;

// Weights are sampled only by a bind, so the stored weight tells whether one
// happened.
TEST_P(RebindTest, BindsExactlyWhenAConditionHolds) {
  const RebindCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  MPointArray geometry = plateGeometry(30);
  // The first bind stores 0.25. All weights are changed to 0.75 before the second evaluation, so
  // the stored value tells old binding from new.
  ASSERT_TRUE(node->setWeights(0, std::vector<float>(30, 0.25f)));
  MPointArray positions = geometry;
  // A new node binds whatever the switches say.
  ASSERT_TRUE(evaluate(*node, positions).status);
  ASSERT_TRUE(stateOf(*node).isBound);
  ASSERT_EQ(stateOf(*node).streams.vertexWeight[0], 0.25f);

  unsigned int multiIndex = 0;
  switch (c.change) {
    case Change::None:
      break;
    case Change::AutoLoadOn:
      ASSERT_TRUE(node->setBool("autoLoadRest_Positions", true));
      break;
    case Change::VertexCount:
      // One more point makes 31 against the 30 that were bound. A binding kept by mistake would
      // have no record for the last vertex.
      geometry.append(MPoint(2.0, 1.0, 2.0));
      break;
    case Change::UseTransform:
      ASSERT_TRUE(node->setBool("use_transform", false));
      break;
    case Change::RestMeshMoved:
      // The node does not watch the rest mesh: with the automatic bind off, a moved rest mesh has
      // no effect until something else causes a bind.
      ASSERT_TRUE(node->setMesh("rest_affector_mesh", makeMesh(plate(), translation(0, -1, 0))));
      break;
    case Change::OtherMultiIndex:
      multiIndex = 1;
      break;
  }
  // Set after the switch because the geometry may have grown by then. Index 1 gets the same
  // weights as index 0, so a bind under either index would store 0.75 and be noticed.
  ASSERT_TRUE(node->setWeights(0, std::vector<float>(geometry.length(), 0.75f)));
  ASSERT_TRUE(node->setWeights(1, std::vector<float>(geometry.length(), 0.75f)));
  positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions, MMatrix::identity, multiIndex).status);
  EXPECT_EQ(stateOf(*node).streams.vertexWeight[0], c.rebinds ? 0.75f : 0.25f);
  EXPECT_EQ(stateOf(*node).bindTable.size(), geometry.length());
}

INSTANTIATE_TEST_SUITE_P(
    Evaluation, RebindTest,
    testing::Values(RebindCase{"nothing_changed", Change::None, false},
                    RebindCase{"auto_load_on", Change::AutoLoadOn, true},
                    RebindCase{"vertex_count_changed", Change::VertexCount, true},
                    RebindCase{"use_transform_switched", Change::UseTransform, true},
                    RebindCase{"rest_mesh_moved", Change::RestMeshMoved, false},
                    RebindCase{"other_multi_index", Change::OtherMultiIndex, false}),
    CaseName());

// ---- A current driver too small for the binding ---------------------------------

TEST_F(EvaluationTest, ACurrentDriverTooSmallForTheBindingFailsAndLeavesTheGeometry) {
  std::unique_ptr<skhost::Node> node = newNode(false);
  const MObject rest = makeMesh(plate());
  connectDrivers(*node, rest, rest);
  // Over the plate's last cell, whose corners are its highest vertex ids.
  const MPointArray geometry =
      skerrow_test::scatterPoints(12, MPoint(3.2, 0.5, 3.2), MPoint(3.8, 1.0, 3.8), 3);
  MPointArray positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  // The id 24 is the precondition for what follows: it means the binding needs a driver of at
  // least 25 vertices.
  ASSERT_EQ(stateOf(*node).largestCorner, 24);

  ASSERT_TRUE(
      node->setMesh("affector_mesh", makeMesh(skerrow::scene::grid(2, 2, 1.0))));  // 9 vertices
  positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  EXPECT_EQ(outcome.status, MStatus::kFailure);
  EXPECT_TRUE(samePoints(positions, geometry));
  // This refusal is a message to the user and not a failed host call, so the error stream stays
  // empty and the text arrives as a single error message.
  EXPECT_EQ(outcome.errorStream, "");
  const std::vector<std::string> errors = outcome.texts(Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(outcome.messages.size(), 1u);
  // The message has to name both sizes: the 9 vertices the driver has and the 25 the binding
  // needs, which is its largest corner id plus one.
  const std::set<long> numbers = numbersIn(errors[0]);
  EXPECT_TRUE(numbers.count(9) && numbers.count(25)) << errors[0];

  // The binding survives: a driver that fits deforms with it again.
  ASSERT_TRUE(node->setMesh("affector_mesh", makeMesh(plate(), kLift)));
  positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  EXPECT_TRUE(pointsNear(positions, lifted(geometry, 1.0), 2e-6));
}

// The plate's first `vertices` points (with unused points added past its 25)
// and the cells whose corners are all among them.
Mesh platePrefix(int vertices) {
  // Points are stored flat, three doubles to a vertex, hence the factor 3 in the ranges below.
  // Vertices keep their ids, so whatever corners remain mean the same places as on the full plate.
  const Mesh full = plate();
  Mesh mesh;
  for (int i = 0; i < vertices; ++i) {
    if (i < static_cast<int>(full.vertexCount()))
      mesh.points.insert(mesh.points.end(), full.points.begin() + 3 * i,
                         full.points.begin() + 3 * i + 3);
    else
      mesh.points.insert(mesh.points.end(), {5.0, 0.0, static_cast<double>(i)});
  }
  for (size_t cell = 0; cell < full.faceCounts.size(); ++cell) {
    const auto first = full.faceVertices.begin() + static_cast<long>(4 * cell);
    // A cell goes as soon as one of its corners is cut off. With 24 vertices only id 24 is gone,
    // and being the plate's outermost corner it takes just one of the 16 cells with it.
    if (*std::max_element(first, first + 4) >= vertices) continue;
    mesh.faceCounts.push_back(4);
    mesh.faceVertices.insert(mesh.faceVertices.end(), first, first + 4);
  }
  return mesh;
}

struct DriverSizeCase {
  const char* name;
  // The smallest size that fits is 25, because ids start at 0 and id 24 is the 25th vertex.
  int vertices;  // of the current driver; the binding's largest corner id is 24
  bool deforms;
};

using CurrentDriverSizeTest = CaseTest<DriverSizeCase>;

// On a new node, so that the current points are held in an array of exactly
// the driver's size: one read past its end is a fault the address sanitizer
// sees.
TEST_P(CurrentDriverSizeTest, MustHoldTheLargestBoundCornerId) {
  const DriverSizeCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode(false);
  // The rest mesh is the full plate and only the current driver is cut, so the same evaluation
  // first binds to id 24 and then meets a driver that may not have it.
  connectDrivers(*node, makeMesh(plate()), makeMesh(platePrefix(c.vertices), kLift));
  // Over the plate's last cell, whose corners include its highest id, 24.
  const MPointArray geometry =
      skerrow_test::scatterPoints(12, MPoint(3.2, 0.5, 3.2), MPoint(3.8, 1.0, 3.8), 3);
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  // Holds in the refused case too: the bind itself succeeded, and the size check that follows
  // compares its largest corner with the current driver.
  ASSERT_EQ(stateOf(*node).largestCorner, 24);
  EXPECT_EQ(outcome.errorStream, "");
  if (c.deforms) {
    EXPECT_EQ(outcome.status, MStatus::kSuccess);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_TRUE(pointsNear(positions, lifted(geometry, 1.0), 2e-6));
  } else {
    EXPECT_EQ(outcome.status, MStatus::kFailure);
    EXPECT_TRUE(samePoints(positions, geometry));
    const std::vector<std::string> errors = outcome.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(outcome.messages.size(), 1u);
    const std::set<long> numbers = numbersIn(errors[0]);
    EXPECT_TRUE(numbers.count(c.vertices) && numbers.count(25)) << errors[0];
  }
}

// The three sizes sit around the limit. With 24 vertices the ids end at 23 and the check must
// refuse, where comparing with the id instead of the id plus one would let it through. At 26 the
// spare point belongs to no cell and changes nothing.
INSTANTIATE_TEST_SUITE_P(Evaluation, CurrentDriverSizeTest,
                         testing::Values(DriverSizeCase{"as_many_as_the_largest_id", 24, false},
                                         DriverSizeCase{"one_more", 25, true},
                                         DriverSizeCase{"more_than_the_rest_mesh", 26, true}),
                         CaseName());

TEST_F(EvaluationTest, TheDriverCheckLooksOnlyAtTheCornersTheBindingUses) {
  std::unique_ptr<skhost::Node> node = newNode(false);
  const MObject rest = makeMesh(plate());
  connectDrivers(*node, rest, rest);
  // Over the first cell: corners 0, 1, 5 and 6 of the 25.
  const MPointArray geometry =
      skerrow_test::scatterPoints(12, MPoint(0.2, 0.5, 0.2), MPoint(0.8, 1.0, 0.8), 4);
  MPointArray positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  // Corner 6 needs only 7 vertices, so the driver of 9 below is enough although the rest mesh has
  // 25. A check that compared the two vertex counts would refuse it.
  ASSERT_EQ(stateOf(*node).largestCorner, 6);

  ASSERT_TRUE(
      node->setMesh("affector_mesh", makeMesh(skerrow::scene::grid(2, 2, 1.0))));  // 9 vertices
  positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  // Only the status and the messages are checked. The smaller grid numbers its vertices in rows of
  // 3 instead of 5, so corners 0, 1, 5 and 6 do not form one of its cells and no simple expected
  // shape exists.
  EXPECT_EQ(outcome.status, MStatus::kSuccess);
  EXPECT_TRUE(outcome.messages.empty());
}

// ---- The vertex limit --------------------------------------------------------------

struct CountCase {
  const char* name;
  int count;  // what the host says the geometry holds
  bool binds;
};

using GeometryCountTest = CaseTest<CountCase>;

// The host describes a geometry too large to build here; the bind must refuse
// it before it reads a position.
TEST_P(GeometryCountTest, PastTheKernelsReachIsRefusedByTheBind) {
  const CountCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  const MPointArray geometry = plateGeometry(10);
  MPointArray positions = geometry;
  // Changes only the count that the host reports; the array passed in still holds ten points.
  skhost::fakeGeometryCount(c.count);
  const Outcome outcome = evaluate(*node, positions);
  const SkerrowDeformer& state = stateOf(*node);
  if (c.binds) {
    EXPECT_EQ(outcome.status, MStatus::kSuccess) << outcome.errorStream;
    EXPECT_TRUE(state.isBound);
    return;
  }
  EXPECT_EQ(outcome.status, MStatus::kInvalidParameter);
  // The chain names the count check as the innermost call, so the refusal comes from there and not
  // from an allocation that failed later.
  expectReportChain(outcome, {"checkVertexCount(", "bindPass("});
  const std::vector<std::string> errors = outcome.texts(Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(outcome.messages.size(), 1u);
  EXPECT_TRUE(numbersIn(errors[0]).count(c.count)) << errors[0];
  EXPECT_TRUE(samePoints(positions, geometry));
  EXPECT_FALSE(state.isBound);
  // A count of 0 and no stream block show that the refused number was neither stored nor used to
  // size anything.
  EXPECT_EQ(state.vertexCount, 0u);
  EXPECT_EQ(state.streams.streamBlock, nullptr);
  EXPECT_TRUE(state.bindTable.empty());
}

// 1 << 29 is 536870912, the largest count accepted. The case one above it fixes the boundary, and
// the largest int shows that the comparison still holds at the end of the type's range.
INSTANTIATE_TEST_SUITE_P(Evaluation, GeometryCountTest,
                         testing::Values(CountCase{"at_the_limit", 1 << 29, true},
                                         CountCase{"one_past_the_limit", (1 << 29) + 1, false},
                                         CountCase{"largest_int", std::numeric_limits<int>::max(),
                                                   false}),
                         CaseName());

// ---- World matrices that cannot be inverted ---------------------------------------

struct MatrixCase {
  const char* name;
  MMatrix matrix;
  bool useTransform;
};

MMatrix withEntry(int row, int column, double value) {
  // A default MMatrix is the identity, so the matrix is sound except for the single entry replaced
  // here.
  MMatrix m;
  m[row][column] = value;
  return m;
}

using WorldMatrixTest = CaseTest<MatrixCase>;

TEST_P(WorldMatrixTest, ThatCannotBeInvertedFailsOnlyWithUseTransform) {
  const MatrixCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setBool("use_transform", c.useTransform));
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  const MPointArray geometry = plateGeometry(10);
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(*node, positions, c.matrix);
  if (c.useTransform) {
    EXPECT_EQ(outcome.status, MStatus::kFailure);
    EXPECT_TRUE(samePoints(positions, geometry));
    // The failure is told once, as an error message, and no other message goes with it.
    EXPECT_EQ(outcome.texts(Kind::Error).size(), 1u);
    EXPECT_EQ(outcome.messages.size(), 1u);
    // The matrix is refused before a binding is recorded, so the node binds as if new once the
    // matrix can be inverted.
    EXPECT_FALSE(stateOf(*node).isBound);
  } else {
    // The matrix plays no part without use_transform.
    EXPECT_EQ(outcome.status, MStatus::kSuccess);
    EXPECT_TRUE(pointsNear(positions, lifted(geometry, 1.0), 2e-6));
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A scale of 0 has no inverse at all. A scale of 1e-39 has one, but its entries of 1e39 exceed the
// largest float, about 3.4e38, although a double holds them. Entry (3, 0) is the x translation in
// Maya's row layout, so that case has a sound upper 3 by 3 part. The last two cases repeat bad
// matrices with the switch off.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, WorldMatrixTest,
    testing::Values(MatrixCase{"flattened", scaling(1.0, 0.0, 1.0), true},
                    MatrixCase{"not_a_number", withEntry(3, 0, kNaN), true},
                    MatrixCase{"infinite", withEntry(1, 1, kInf), true},
                    MatrixCase{"inverse_beyond_float", scaling(1e-39, 1e-39, 1e-39), true},
                    MatrixCase{"flattened_without_transform", scaling(1.0, 0.0, 1.0), false},
                    MatrixCase{"not_a_number_without_transform", withEntry(3, 0, kNaN), false}),
    CaseName());

// ---- A failed bind leaves the node unbound -------------------------------------

struct FailedBindCase {
  const char* name;
  // Together the two counts decide whether the failing bind has to grow the node's storage, shrink
  // its use or keep its size; each leaves different leftovers of the first binding behind.
  int firstCount;   // vertices of the first, good bind
  int secondCount;  // vertices of the bind that fails
  const char* fault;
  int skip;
};

using FailedBindTest = CaseTest<FailedBindCase>;

// Without auto-rebind and with the vertex count unchanged since the failed
// bind, only the node's own knowledge that the bind failed can make it bind
// again rather than deform with a half-built binding.
TEST_P(FailedBindTest, MakesTheNextEvaluationBindAgain) {
  const FailedBindCase& c = GetParam();
  const MObject rest = makeMesh(plate());
  const MObject current = makeMesh(plate(), kLift);
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, rest, current);
  MPointArray positions = plateGeometry(c.firstCount, 1);
  ASSERT_TRUE(evaluate(*node, positions).status);

  const MPointArray geometry = plateGeometry(c.secondCount, 2);
  // Needed for the case where both counts are 40: without it nothing would call for a second bind,
  // and the fault would never be met.
  ASSERT_TRUE(node->setBool("autoLoadRest_Positions", true));
  skhost::injectFault(c.fault, c.skip);
  positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status.error());
  EXPECT_FALSE(stateOf(*node).isBound);

  skhost::clearFaults();
  // Switched off again so that it cannot be what causes the next bind. The count equals that of
  // the failed bind as well, which leaves isBound as the only trigger.
  ASSERT_TRUE(node->setBool("autoLoadRest_Positions", false));
  positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  ASSERT_EQ(outcome.status, MStatus::kSuccess) << outcome.errorStream;
  EXPECT_EQ(stateOf(*node).bindTable.size(), geometry.length());
  // A record left over from the first geometry or from the broken-off bind would put its vertex
  // elsewhere, so the comparison with a new node is to the bit.
  EXPECT_TRUE(samePoints(positions, referenceResult(geometry, rest, current)));
}

// The lookup faults let 10 or 5 calls through first, fewer than the vertices being bound, so the
// bind stops with new records beside unfinished ones. The intersector fault stops it before a
// lookup is made.
INSTANTIATE_TEST_SUITE_P(Evaluation, FailedBindTest,
                         testing::Values(FailedBindCase{"grows_intersector_fails", 25, 40,
                                                        "MMeshIntersector::create", 0},
                                         FailedBindCase{"grows_lookup_fails", 25, 40,
                                                        "MFnMesh::getPolygonTriangleVertices", 10},
                                         FailedBindCase{"same_count_lookup_fails", 40, 40,
                                                        "MFnMesh::getPolygonTriangleVertices", 10},
                                         FailedBindCase{"shrinks_lookup_fails", 40, 25,
                                                        "MFnMesh::getPolygonTriangleVertices", 5}),
                         CaseName());

// ---- Allocation failures -----------------------------------------------------------

struct AllocationCase {
  const char* name;
  // Also selects which block's fields the test inspects and which resize call the report must
  // name.
  int floatsPerVertex;  // 18 for the kernel's inputs, 3 for its outputs
  bool boundBefore;
};

using StreamAllocationTest = CaseTest<AllocationCase>;

TEST_P(StreamAllocationTest, FailsTheEvaluationAndTheNextBindRecovers) {
  const AllocationCase& c = GetParam();
  const MObject rest = makeMesh(plate());
  const MObject current = makeMesh(plate(), kLift);
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, rest, current);
  MPointArray positions;
  if (c.boundBefore) {
    positions = plateGeometry(20, 1);
    ASSERT_TRUE(evaluate(*node, positions).status);
  }

  // Larger than the 20 vertices of the earlier bind, so a node that is already bound has to
  // allocate again and cannot reuse its blocks.
  const int n = 37;
  const MPointArray geometry = plateGeometry(n, 2);
  // The allocation to fail is picked by its exact size in bytes: 18 * 37 * 4 = 2664 for the inputs
  // and 3 * 37 * 4 = 444 for the outputs. If the number of streams changes, these factors must
  // follow.
  alloc_faults::failNothrowArray(static_cast<size_t>(c.floatsPerVertex) * n * sizeof(float));
  positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  // Makes sure that the fault was really met. If no allocation had the expected size, the
  // evaluation would simply succeed and the checks below would mislead.
  ASSERT_EQ(alloc_faults::fired(), 1);
  EXPECT_EQ(outcome.status, MStatus::kInsufficientMemory);
  expectReportChain(outcome,
                    {c.floatsPerVertex == 18 ? "streams.resize(" : "outputs.resize(", "bindPass("});
  EXPECT_TRUE(samePoints(positions, geometry));
  const SkerrowDeformer& state = stateOf(*node);
  EXPECT_FALSE(state.isBound);
  // The failed block must be described consistently as absent: null pointers together with zero
  // capacity and count. A capacity left at its old or wanted value would let the next resize skip
  // the allocation and write through null.
  if (c.floatsPerVertex == 18) {
    EXPECT_EQ(state.streams.streamBlock, nullptr);
    EXPECT_EQ(state.streams.streamCapacity, 0u);
    EXPECT_EQ(state.streams.streamCount, 0u);
    EXPECT_EQ(state.streams.corner0X, nullptr);
    EXPECT_EQ(state.streams.baryV, nullptr);
  } else {
    EXPECT_EQ(state.outputs.outputBlock, nullptr);
    EXPECT_EQ(state.outputs.outputCapacity, 0u);
    EXPECT_EQ(state.outputs.outputCount, 0u);
    EXPECT_EQ(state.outputs.outZ, nullptr);
  }

  positions = geometry;
  // Asks for the same sizes again with nothing cleared in between, so this relies on the fault
  // being spent after firing once.
  const Outcome retried = evaluate(*node, positions);
  ASSERT_EQ(retried.status, MStatus::kSuccess) << retried.errorStream;
  EXPECT_TRUE(samePoints(positions, referenceResult(geometry, rest, current)));
}

INSTANTIATE_TEST_SUITE_P(Evaluation, StreamAllocationTest,
                         testing::Values(AllocationCase{"inputs_on_a_new_node", 18, false},
                                         AllocationCase{"outputs_on_a_new_node", 3, false},
                                         AllocationCase{"inputs_growing", 18, true},
                                         AllocationCase{"outputs_growing", 3, true}),
                         CaseName());

TEST_F(EvaluationTest, ANodeWhoseStreamsCouldNotBeAllocatedIsSafeToDestroy) {
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), kLift));
  MPointArray positions = plateGeometry(20, 1);
  ASSERT_TRUE(evaluate(*node, positions).status);
  positions = plateGeometry(37, 2);
  // 444 bytes, the output block for 37 vertices. The node is then left with one block present and
  // the other absent, which is the state its destructor has to cope with.
  alloc_faults::failNothrowArray(3 * 37 * sizeof(float));
  ASSERT_EQ(evaluate(*node, positions).status, MStatus::kInsufficientMemory);
  ASSERT_EQ(alloc_faults::fired(), 1);
  node.reset();  // frees the input block that was kept and nothing else
}

TEST_F(EvaluationTest, AnExceptionInsideTheEvaluationBecomesAFailedStatus) {
  const MObject rest = makeMesh(plate());
  const MObject current = makeMesh(plate(), kLift);
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, rest, current);
  const int n = 37;
  const MPointArray geometry = plateGeometry(n);
  // The binding table's storage: it grows from nothing to exactly n records.
  alloc_faults::failPlain(n * sizeof(BindRecord));
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(*node, positions);
  ASSERT_EQ(alloc_faults::fired(), 1);
  // Running out of memory keeps its own status even when it arrives as an exception; the
  // exceptions thrown by host calls in the test further down give kFailure.
  EXPECT_EQ(outcome.status, MStatus::kInsufficientMemory);
  EXPECT_TRUE(samePoints(positions, geometry));
  EXPECT_EQ(outcome.texts(Kind::Error).size(), 1u);
  // One report only: the exception unwinds past the inner status checks, so bindPass and the calls
  // below it print nothing, and the outermost level reports the status it was turned into.
  expectReportChain(outcome, {"evaluate("});
  EXPECT_FALSE(stateOf(*node).isBound);

  positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  EXPECT_TRUE(samePoints(positions, referenceResult(geometry, rest, current)));
}

}  // namespace

namespace {

// A host call that throws from inside one of the parallel loops: the loop is
// cut short, and the exception must not reach the host.
class ThrowInLoopTest : public EvaluationTest, public testing::WithParamInterface<const char*> {};

TEST_P(ThrowInLoopTest, NeverLetsTheExceptionOutAndBindsAgainNextTime) {
  const MObject rest = makeMesh(plate());
  const MObject current = makeMesh(plate(), kLift);
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, rest, current);
  const MPointArray geometry = plateGeometry(500);  // several chunks
  // 123 lies well inside the 500 vertices, so the throw comes when part of the loop's work is
  // already done.
  skhost::injectThrow(GetParam(), 123);
  MPointArray positions = geometry;
  // Declared outside because the macro runs its statement in a block of its own; the value has to
  // outlive it for the checks that follow.
  Outcome outcome;
  EXPECT_NO_THROW(outcome = evaluate(*node, positions));
  EXPECT_EQ(outcome.status, MStatus::kFailure);
  EXPECT_TRUE(samePoints(positions, geometry));
  EXPECT_EQ(outcome.texts(Kind::Error).size(), 1u);
  expectReportChain(outcome, {"evaluate("});
  // Some records or rest frames may be filled in by now. Were the node still marked as bound, the
  // next evaluation would deform with them, since automatic binding is off and the vertex count
  // stays the same.
  EXPECT_FALSE(stateOf(*node).isBound);

  positions = geometry;
  ASSERT_TRUE(evaluate(*node, positions).status);
  EXPECT_TRUE(samePoints(positions, referenceResult(geometry, rest, current)));
}

// The two operations belong to different loops of the bind, the closest-point search and the
// rest-frame pass that samples the weights, so each loop is broken off once.
INSTANTIATE_TEST_SUITE_P(Evaluation, ThrowInLoopTest,
                         testing::Values("MMeshIntersector::getClosestPoint",
                                         "MPxDeformerNode::weightValue"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the operation's text with its colons cannot serve. Anything
                           // without "Closest" gets the second name; a third operation would need
                           // its own, because duplicate names are rejected.
                           return std::string(info.param).find("Closest") != std::string::npos
                                      ? "closest_point_loop"
                                      : "rest_frame_loop";
                         });

}  // namespace
