/*
 * Checks the skhost runtime from a node author's side, using a small deformer that stores what its
 * data block gives it. The fixture registers the type before each test. Tests then create a node
 * by type name, set attributes or weights by name, evaluate it and read the stored fields back
 * from the user node. Injected faults and the script output outlive a single call, so the fixture
 * clears the first and the test that changes the second puts it back.
 */
#include <gtest/gtest.h>
#include <maya/MDataBlock.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MItGeometry.h>
#include <maya/MPxDeformerNode.h>
#include <skhost/runtime.h>
#include <tbb/parallel_for.h>

#define MNoVersionString
#include <maya/MFnPlugin.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A deformer that records what it read, to check the data block.
class ProbeDeformer : public MPxDeformerNode {
 public:
  static void* creator() { return new ProbeDeformer; }
  static MStatus initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    // The mesh attribute has no default object, so until a test sets one the handle yields a null
    // MObject and meshSeen stays false.
    mesh = typed.create("probe_mesh", "pm", MFnData::kMesh, MObject::kNullObj, &status);
    if (!status) return status;
    typed.setStorable(false);
    // The order of the addAttribute calls matters: the first test expects probe_mesh second to
    // last and probe_flag last in the recorded list.
    if (!(status = addAttribute(mesh))) return status;
    MFnNumericAttribute numeric;
    // The default is given as a number, 1.0, and is checked both ways: as 1.0 in the recorded type
    // information and as true when the node reads it.
    flag = numeric.create("probe_flag", "pf", MFnNumericData::kBoolean, 1.0, &status);
    if (!status) return status;
    if (!(status = addAttribute(flag))) return status;
    // Only the mesh is declared to affect the output, which is why the recorded affects list must
    // hold exactly one pair.
    return attributeAffects(mesh, outputGeom);
  }
  // Reads its inputs and never writes a position, so whatever ends up in an output buffer was put
  // there by the host. The DeformingIntoAnOutput test depends on that.
  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix&,
                 unsigned int index) override {
    MStatus status;
    // This is the only read that reports into status, so a fault injected on probe_flag becomes
    // the result of the whole evaluation, although the reads below still run.
    flagSeen = block.inputValue(flag, &status).asBool();
    envelopeSeen = block.inputValue(envelope).asFloat();
    meshSeen = !block.inputValue(mesh).asMesh().isNull();
    // The vector gets its full size before the parallel loop. Each task then writes one element of
    // its own, and nothing reallocates while other tasks hold references.
    weightsSeen.assign(iter.count(), 0.0f);
    // Calls weightValue from several threads on one data block, so the host's weight lookup has to
    // tolerate concurrent readers.
    tbb::parallel_for(0, iter.count(),
                      [&](int i) { weightsSeen[i] = weightValue(block, index, i); });
    return status;
  }
  static MObject mesh, flag;
  bool flagSeen = false, meshSeen = false;
  float envelopeSeen = 0;
  std::vector<float> weightsSeen;
};
// These handles are shared by all instances and assigned again whenever initialize() runs, which
// happens once per fixture set-up.
MObject ProbeDeformer::mesh, ProbeDeformer::flag;

MStatus initializeProbe(MObject obj) {
  MFnPlugin plugin(obj, "Tests", "2.0");
  return plugin.registerNode("probeDeformer", MTypeId(0x7101), ProbeDeformer::creator,
                             ProbeDeformer::initialize, MPxNode::kDeformerNode);
}
MStatus uninitializeProbe(MObject obj) {
  MFnPlugin plugin(obj);
  return plugin.deregisterNode(MTypeId(0x7101));
}

// Gives each test a freshly registered probeDeformer type through a plug-in linked into the test
// program instead of loaded from disk.
class HostFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    plugin = skhost::Plugin::loadLinked("probe", initializeProbe, uninitializeProbe, &error);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use plugin
    // without checking it.
    ASSERT_TRUE(plugin) << error;
  }
  // Clears faults even when a test stopped early, so that none is left armed for the next one.
  void TearDown() override { skhost::clearFaults(); }
  // Destroyed with the fixture, after the test body's locals. Nodes created in a test are
  // therefore gone before their type is deregistered.
  std::unique_ptr<skhost::Plugin> plugin;
};

TEST_F(HostFramework, RecordsAttributesInOrderWithTheirFlags) {
  skhost::NodeTypeInfo info;
  ASSERT_TRUE(skhost::findNodeType("probeDeformer", &info));
  EXPECT_EQ(info.id, 0x7101u);
  EXPECT_EQ(info.type, MPxNode::kDeformerNode);
  EXPECT_EQ(plugin->vendor(), "Tests");
  EXPECT_EQ(plugin->version(), "2.0");
  std::vector<std::string> own;
  // The recorded list also holds attributes inherited from the deformer base, such as envelope, so
  // only the node's own names are compared.
  for (const auto& a : info.attributes)
    if (!a.inherited) own.push_back(a.name);
  EXPECT_EQ(own, (std::vector<std::string>{"probe_mesh", "probe_flag"}));
  // Own attributes follow the inherited ones: with two of them, size() - 2 is probe_mesh and
  // back() is probe_flag.
  const auto& meshInfo = info.attributes[info.attributes.size() - 2];
  EXPECT_EQ(meshInfo.shortName, "pm");
  EXPECT_FALSE(meshInfo.storable);
  EXPECT_TRUE(meshInfo.readable);
  EXPECT_EQ(info.attributes.back().defaultValue, 1.0);
  ASSERT_EQ(info.affects.size(), 1u);
  EXPECT_EQ(info.affects[0].first, "probe_mesh");
  EXPECT_EQ(info.affects[0].second, "outputGeometry");
}

TEST_F(HostFramework, RefusesDuplicateTypesAndStrayAttributes) {
  EXPECT_FALSE(MPxNode::addAttribute(ProbeDeformer::flag));  // no initializer running
  // Same id, other name; same name, other id.
  std::string error;
  // The initializer lambda does nothing, so a refusal can only come from the clash of ids, not
  // from a failing attribute.
  auto sameId = skhost::Plugin::loadLinked(
      "dup1",
      [](MObject o) {
        MFnPlugin p(o);
        return p.registerNode(
            "otherName", MTypeId(0x7101), ProbeDeformer::creator, [] { return MStatus(); },
            MPxNode::kDeformerNode);
      },
      [](MObject) { return MStatus(); }, &error);
  EXPECT_FALSE(sameId);
  EXPECT_NE(error.find("already registered"), std::string::npos) << error;
  auto sameName = skhost::Plugin::loadLinked(
      "dup2",
      [](MObject o) {
        MFnPlugin p(o);
        return p.registerNode(
            "probeDeformer", MTypeId(0x7102), ProbeDeformer::creator, [] { return MStatus(); },
            MPxNode::kDeformerNode);
      },
      [](MObject) { return MStatus(); }, &error);
  EXPECT_FALSE(sameName);
  // Neither refused load may leave a trace: the original type is still registered, and it is the
  // only one.
  EXPECT_EQ(skhost::registeredNodeTypes(), std::vector<std::string>{"probeDeformer"});
}

TEST_F(HostFramework, DataBlockCarriesValuesMeshesAndWeights) {
  auto node = skhost::Node::create("probeDeformer");
  ASSERT_TRUE(node);
  // The cast holds because ProbeDeformer::creator made the user node. The pointer is borrowed and
  // is valid only while node lives.
  auto* probe = static_cast<ProbeDeformer*>(node->userNode());
  MPointArray geometry(5);
  // The last argument is the geometry index, which deform() passes on to weightValue. Index 2 is
  // used so that a host that ignores it would be caught below.
  ASSERT_TRUE(node->deform(geometry, MMatrix::identity, 2));
  EXPECT_TRUE(probe->flagSeen);  // default on
  EXPECT_EQ(probe->envelopeSeen, 1.0f);
  EXPECT_FALSE(probe->meshSeen);
  EXPECT_EQ(probe->weightsSeen, std::vector<float>(5, 1.0f));  // nothing painted

  // Setters accept the short name as well as the long one: pf here, envelope and probe_mesh below.
  ASSERT_TRUE(node->setBool("pf", false));
  ASSERT_TRUE(node->setFloat("envelope", 0.25f));
  ASSERT_TRUE(node->setMesh("probe_mesh", skhost::createMesh(MPointArray(3), {3}, {0, 1, 2})));
  // Three weights for five points: the two points past the end of the list fall back to 1, giving
  // 0.5, 0.25, 0, 1, 1.
  ASSERT_TRUE(node->setWeights(2, {0.5f, 0.25f, 0.0f}));
  ASSERT_TRUE(node->setWeights(0, {9, 9, 9, 9, 9}));  // another geometry's
  ASSERT_TRUE(node->deform(geometry, MMatrix::identity, 2));
  EXPECT_FALSE(probe->flagSeen);
  EXPECT_EQ(probe->envelopeSeen, 0.25f);
  EXPECT_TRUE(probe->meshSeen);
  EXPECT_EQ(probe->weightsSeen, (std::vector<float>{0.5f, 0.25f, 0.0f, 1.0f, 1.0f}));

  // A setter must refuse a known attribute of another kind as well as an unknown name, instead of
  // converting the value.
  EXPECT_FALSE(node->setBool("envelope", true));     // wrong kind
  EXPECT_FALSE(node->setFloat("no_such_thing", 1));  // wrong name
  EXPECT_FALSE(node->setMesh("pf", MObject()));
}

TEST_F(HostFramework, InjectedFaultsFailTheNamedCall) {
  auto node = skhost::Node::create("probeDeformer");
  MPointArray geometry(1);
  // The second argument is the number of matching calls to let through first. As deform() reads
  // probe_flag once, 1 means the second evaluation fails.
  skhost::injectFault("MDataBlock::inputValue:probe_flag", 1);
  ASSERT_TRUE(node->deform(geometry, MMatrix::identity, 0));   // skipped once
  EXPECT_FALSE(node->deform(geometry, MMatrix::identity, 0));  // then fails
  EXPECT_TRUE(node->deform(geometry, MMatrix::identity, 0));   // and only once
}

TEST_F(HostFramework, DeformingIntoAnOutputGivesTheInputWhereTheNodeWritesNothing) {
  auto node = skhost::Node::create("probeDeformer");
  MPointArray geometry;
  // Point i is (i, -i, 2i), so point 3 lands in the last three doubles as 3, -3, 6. The three
  // coordinates differ in all but the first point, which exposes a mixed-up order.
  for (int i = 0; i < 4; ++i) geometry.append(MPoint(i, -i, 2 * i));
  // Room for four points of three doubles each. The filler -7 occurs in no expected result, so an
  // unwritten slot shows.
  std::vector<double> out(12, -7.0);
  ASSERT_TRUE(node->deformInto(geometry, out.data(), MMatrix::identity, 0));
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 1, -1, 2, 2, -2, 4, 3, -3, 6}));

  // A failed evaluation hands nothing on.
  std::vector<double> failed(12, -7.0);
  // Without a count the very next matching call fails.
  skhost::injectFault("MDataBlock::inputValue:probe_flag");
  EXPECT_FALSE(node->deformInto(geometry, failed.data(), MMatrix::identity, 0));
  EXPECT_EQ(failed, std::vector<double>(12, -7.0));
}

TEST_F(HostFramework, MakePaintableRecordsAndUnknownCommandsFail) {
  std::vector<std::string> errors;
  // The sink captures errors by reference, so the previous one must be restored before this
  // function returns. The checks in between are all EXPECTs, which do not leave the function
  // early.
  auto previous = skhost::setScriptOutput([&](skhost::MessageKind kind, const std::string& m) {
    if (kind == skhost::MessageKind::Error) errors.push_back(m);
  });
  EXPECT_TRUE(MGlobal::executeCommand(
      "makePaintable -attrType \"multiFloat\" -sm \"deformer\" \"probeDeformer\" \"weights\""));
  skhost::NodeTypeInfo info;
  skhost::findNodeType("probeDeformer", &info);
  EXPECT_EQ(info.paintable, std::vector<std::string>{"weights"});
  EXPECT_TRUE(errors.empty());

  // In turn: an unknown command, an unknown node type, an unknown attribute, an unknown flag, a
  // quote left open and an empty command. Each must fail with exactly one error message.
  for (const char* bad : {"frobnicate -x 1", "makePaintable \"nope\" \"weights\"",
                          "makePaintable \"probeDeformer\" \"nope\"",
                          "makePaintable -bogus \"probeDeformer\" \"weights\"",
                          "makePaintable \"probeDeformer\" \"weights", ""}) {
    errors.clear();
    EXPECT_FALSE(MGlobal::executeCommand(bad)) << bad;
    EXPECT_EQ(errors.size(), 1u) << bad;
  }
  skhost::setScriptOutput(previous);
}

TEST(HostScriptOutput, DefaultsToStandardErrorWithKindPrefixes) {
  testing::internal::CaptureStderr();
  MGlobal::displayInfo("plain");
  MGlobal::displayWarning("careful");
  MGlobal::displayError("broken");
  // Info text has no prefix, and each message ends with a newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain\nWarning: careful\nError: broken\n");
}

}  // namespace
