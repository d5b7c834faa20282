// Loading, registration and unloading of the plug-in library.

#include <gtest/gtest.h>
// The test is no plug-in: it carries no API version of its own.
#define MNoVersionString
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <skhost/runtime.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "node_harness.h"
#include "reports.h"

namespace {

using node_test::describe;
using skerrow_test::ApiErrorReport;
using skerrow_test::baseName;
using skerrow_test::parseApiErrorReports;
using skerrow_test::sourceLine;

// Loads the plug-in library through the host runtime and checks what each load or unload leaves
// behind: the registered type, its attributes, the commands run and the error reports. The
// fixture's load and unload capture standard error; the reports parsed from it are traced back to
// the source line they name. Failures are provoked by injected host faults, or by a small plug-in
// that takes the type name or id first. This command is compared as a whole string with those the
// host has run, so a change of spacing or quoting in the plug-in must be made here too.
const char* const kPaintCommand =
    "makePaintable -attrType \"multiFloat\" -sm \"deformer\" \"skerrowDeformer\" \"weights\"";

class PluginTest : public testing::Test {
 protected:
  // Faults are set in the host runtime rather than in the fixture, so one that a test did not use
  // up could otherwise make a later test's load fail.
  void TearDown() override { skhost::clearFaults(); }

  // Loads the plug-in, capturing what it writes to standard error.
  std::unique_ptr<skhost::Plugin> load(std::string* errorStream, std::string* error) {
    skerrow_test::ScriptCapture quiet;  // the host's own complaints
    // gtest allows one capture of standard error at a time. Nothing between the start and the
    // matching GetCapturedStderr may return early, or the next capture would abort the run.
    testing::internal::CaptureStderr();
    std::unique_ptr<skhost::Plugin> plugin = skhost::Plugin::load(node_test::pluginPath(), error);
    *errorStream = testing::internal::GetCapturedStderr();
    return plugin;
  }

  // The caller keeps the plug-in object whatever the result, so an unload that was refused can be
  // tried again on the same object.
  MStatus unload(skhost::Plugin& plugin, std::string* errorStream) {
    testing::internal::CaptureStderr();
    const MStatus status = plugin.unload();
    *errorStream = testing::internal::GetCapturedStderr();
    return status;
  }

  // Counts exact matches in the host's list of executed commands. The list is not cleared here, so
  // a test takes the count before its load and compares it with the count afterwards.
  static size_t paintCommandsRun() {
    const std::vector<std::string> commands = skhost::executedCommands();
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), kPaintCommand));
  }
};

// The one report is from the entry file, at the line of the named call.
void expectOneEntryReport(const std::string& errorStream, const std::string& call) {
  const std::vector<ApiErrorReport> reports = parseApiErrorReports(errorStream);
  // A failed assertion leaves this helper but not the test that called it. It guards the reads of
  // reports[0] below.
  ASSERT_EQ(reports.size(), 1u) << errorStream;
  EXPECT_EQ(baseName(reports[0].file), "main.cpp");
  // The reported line is looked up in the source and searched for the call, so moving the call
  // within its source does not break the test. The call's name has to stand on the very line that
  // is reported.
  EXPECT_NE(sourceLine(reports[0].file, reports[0].line).find(call), std::string::npos)
      << describe(reports);
  EXPECT_FALSE(reports[0].message.empty());
}

TEST_F(PluginTest, LoadRegistersTheDeformerAndMakesItsWeightsPaintable) {
  const size_t paintedBefore = paintCommandsRun();
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;
  EXPECT_EQ(errorStream, "");
  EXPECT_EQ(plugin->apiVersion(), "20180500");
  EXPECT_EQ(plugin->vendor(), "Tarnel");
  EXPECT_EQ(plugin->version(), "0.3");
  EXPECT_EQ(plugin->requiredApiVersion(), "Tarnel Animation");

  skhost::NodeTypeInfo info;
  ASSERT_TRUE(skhost::findNodeType("skerrowDeformer", &info));
  EXPECT_EQ(info.id, 0x524267u);
  EXPECT_EQ(info.type, MPxNode::kDeformerNode);
  EXPECT_EQ(info.plugin, plugin->name());
  EXPECT_EQ(info.paintable, std::vector<std::string>{"weights"});
  // Exactly one more than before: a load that ran the command twice would fail here as well.
  EXPECT_EQ(paintCommandsRun(), paintedBefore + 1);

  std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer", &error);
  ASSERT_TRUE(node) << error;
  EXPECT_EQ(node->userNode()->type(), MPxNode::kDeformerNode);
}

TEST_F(PluginTest, AttributesAreCreatedInOrderWithTheirFlags) {
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;
  skhost::NodeTypeInfo info;
  ASSERT_TRUE(skhost::findNodeType("skerrowDeformer", &info));

  struct Expected {
    const char* name;
    const char* shortName;
    skhost::AttributeInfo::Kind kind;
    int dataType;
    double defaultValue;
    bool storable, readable, writable;
  };
  using Kind = skhost::AttributeInfo::Kind;
  const Expected expected[] = {
      {"rest_affector_mesh", "rAfM", Kind::Typed, MFnData::kMesh, 0.0, false, false, true},
      {"affector_mesh", "AfM", Kind::Typed, MFnData::kMesh, 0.0, false, false, true},
      {"autoLoadRest_Positions", "avld", Kind::Numeric, MFnNumericData::kBoolean, 1.0, true, true,
       true},
      {"use_transform", "ut", Kind::Numeric, MFnNumericData::kBoolean, 1.0, true, true, true},
  };
  // The type also carries attributes inherited from its base. They are dropped, and the rest keep
  // their order, so the comparison by index below checks the order of creation too.
  std::vector<skhost::AttributeInfo> own;
  for (const skhost::AttributeInfo& a : info.attributes)
    if (!a.inherited) own.push_back(a);
  // An assertion, because the loop indexes `expected` by the size of `own`.
  ASSERT_EQ(own.size(), std::size(expected));
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(own[i].name, expected[i].name);
    EXPECT_EQ(own[i].shortName, expected[i].shortName);
    EXPECT_EQ(own[i].kind, expected[i].kind);
    EXPECT_EQ(own[i].dataType, expected[i].dataType);
    EXPECT_EQ(own[i].defaultValue, expected[i].defaultValue);
    EXPECT_EQ(own[i].storable, expected[i].storable);
    EXPECT_EQ(own[i].readable, expected[i].readable);
    EXPECT_EQ(own[i].writable, expected[i].writable);
  }

  const std::vector<std::pair<std::string, std::string>> affects = {
      {"rest_affector_mesh", "outputGeometry"},
      {"affector_mesh", "outputGeometry"},
      {"autoLoadRest_Positions", "outputGeometry"},
      {"use_transform", "outputGeometry"}};
  // The whole list is compared, so an extra, missing or reordered dependency fails, not just a
  // wrong one.
  EXPECT_EQ(info.affects, affects);

  // Both switches start on in a new node.
  std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer", &error);
  ASSERT_TRUE(node) << error;
  bool autoLoad = false, useTransform = false;
  ASSERT_TRUE(node->getBool("avld", &autoLoad));
  ASSERT_TRUE(node->getBool("ut", &useTransform));
  EXPECT_TRUE(autoLoad);
  EXPECT_TRUE(useTransform);
}

TEST_F(PluginTest, UnloadDeregistersTheTypeAndTheLibraryLoadsAgain) {
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;
  // The MStatus converts to bool, true meaning success.
  EXPECT_TRUE(unload(*plugin, &errorStream));
  EXPECT_EQ(errorStream, "");
  EXPECT_FALSE(skhost::findNodeType("skerrowDeformer", nullptr));

  // The new library is loaded before the assignment destroys the old object, so the first object
  // still exists, already unloaded, while the second load runs.
  plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;
  EXPECT_TRUE(skhost::findNodeType("skerrowDeformer", nullptr));
}

// A plug-in of the test's own that takes a name or id the deformer needs.
struct Blocker {
  // The host calls load and unload with nothing but an MObject, so a case's name and id reach them
  // through these statics. Both must be set before loadLinked.
  static std::string typeName;
  static unsigned int typeId;
  static void* create() { return new MPxNode(); }
  static MStatus initialize() { return MStatus::kSuccess; }
  static MStatus load(MObject object) {
    MFnPlugin plugin(object);
    return plugin.registerNode(typeName.c_str(), MTypeId(typeId), create, initialize);
  }
  // Deregisters by whatever typeId holds now, so the value must not change between the blocker's
  // load and its unload.
  static MStatus unload(MObject object) {
    MFnPlugin plugin(object);
    return plugin.deregisterNode(MTypeId(typeId));
  }
};
std::string Blocker::typeName;
unsigned int Blocker::typeId = 0;

struct RegistrationCase {
  const char* what;
  const char* blockerName;  // null: no blocker, the host refuses instead
  unsigned int blockerId;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.what; }

class RegistrationFailureTest : public PluginTest,
                                public testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationFailureTest, IsReportedOnceAndSkipsThePaintCommand) {
  const RegistrationCase& c = GetParam();
  // Held until the test ends, so that the name or id is still taken while the deformer tries to
  // register.
  std::unique_ptr<skhost::Plugin> blocker;
  if (c.blockerName) {
    Blocker::typeName = c.blockerName;
    Blocker::typeId = c.blockerId;
    std::string error;
    blocker = skhost::Plugin::loadLinked("blocker", Blocker::load, Blocker::unload, &error);
    ASSERT_TRUE(blocker) << error;
  } else {
    skhost::injectFault("MFnPlugin::registerNode");
  }
  const size_t paintedBefore = paintCommandsRun();

  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  EXPECT_FALSE(plugin);
  expectOneEntryReport(errorStream, "registerNode");
  EXPECT_EQ(paintCommandsRun(), paintedBefore);
  skhost::NodeTypeInfo info;
  // With the type name taken, the lookup finds the blocker's type. In the other two cases it
  // should find nothing; had the failed load left the deformer registered, the owner's name would
  // give it away.
  if (skhost::findNodeType("skerrowDeformer", &info)) {
    EXPECT_EQ(info.plugin, "blocker");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, RegistrationFailureTest,
    testing::Values(RegistrationCase{"type name taken", "skerrowDeformer", 0x7001},
                    RegistrationCase{"type id taken", "otherDeformer", 0x524267},
                    RegistrationCase{"host refuses", nullptr, 0}),
    [](const testing::TestParamInfo<RegistrationCase>& info) {
      // gtest accepts just letters, digits and underscores in test names: "type name taken"
      // becomes "type_name_taken".
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Painting is an extra: when the host refuses the command, the load still succeeds without an API
// error report and nodes can be made, but no attribute is listed as paintable.
TEST_F(PluginTest, AFailingPaintCommandStillLoads) {
  skhost::injectFault("MGlobal::executeCommand");
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;
  EXPECT_TRUE(parseApiErrorReports(errorStream).empty()) << errorStream;
  skhost::NodeTypeInfo info;
  ASSERT_TRUE(skhost::findNodeType("skerrowDeformer", &info));
  EXPECT_TRUE(info.paintable.empty());
  EXPECT_TRUE(skhost::Node::create("skerrowDeformer"));
}

TEST_F(PluginTest, AFailedDeregistrationIsReportedAndReturned) {
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  ASSERT_TRUE(plugin) << error;

  // The fault is spent by the one unload that follows. The last unload of this test succeeds
  // without any clearFaults in between.
  skhost::injectFault("MFnPlugin::deregisterNode");
  EXPECT_FALSE(unload(*plugin, &errorStream));
  expectOneEntryReport(errorStream, "deregisterNode");
  EXPECT_TRUE(skhost::findNodeType("skerrowDeformer", nullptr));

  // A node still alive makes the host refuse too.
  {
    std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer", &error);
    ASSERT_TRUE(node) << error;
    EXPECT_FALSE(unload(*plugin, &errorStream));
    expectOneEntryReport(errorStream, "deregisterNode");
  }
  // The node was destroyed at the end of the scope above, so nothing holds the type any more and
  // the same plug-in object can be unloaded.
  EXPECT_TRUE(unload(*plugin, &errorStream));
  EXPECT_EQ(errorStream, "");
  EXPECT_FALSE(skhost::findNodeType("skerrowDeformer", nullptr));
}

struct InitializeCase {
  const char* fault;      // the host operation that fails
  const char* call;       // what the reported line must show
  const char* attribute;  // the handle the reported line must name
};

void PrintTo(const InitializeCase& c, std::ostream* os) { *os << c.fault; }

class InitializeFailureTest : public PluginTest,
                              public testing::WithParamInterface<InitializeCase> {};

TEST_P(InitializeFailureTest, StopsAtTheRefusedStepAndFailsTheLoad) {
  const InitializeCase& c = GetParam();
  skhost::injectFault(c.fault);
  const size_t paintedBefore = paintCommandsRun();
  std::string errorStream, error;
  std::unique_ptr<skhost::Plugin> plugin = load(&errorStream, &error);
  EXPECT_FALSE(plugin);

  // One report where initialize saw the failure, one where the entry did.
  const std::vector<ApiErrorReport> reports = parseApiErrorReports(errorStream);
  // An assertion, because both reports are read by index below. Their order matters: the failing
  // step inside initialize reports before the entry code that called registerNode.
  ASSERT_EQ(reports.size(), 2u) << errorStream;
  EXPECT_EQ(baseName(reports[0].file), "skerrow_deformer_node.cpp");
  const std::string line = sourceLine(reports[0].file, reports[0].line);
  EXPECT_NE(line.find(c.call), std::string::npos) << describe(reports);
  EXPECT_NE(line.find(c.attribute), std::string::npos) << describe(reports);
  EXPECT_EQ(baseName(reports[1].file), "main.cpp");
  EXPECT_NE(sourceLine(reports[1].file, reports[1].line).find("registerNode"), std::string::npos)
      << describe(reports);
  // Equal messages show that the failure seen in initialize is the one the entry code got back,
  // not a second, more general error.
  EXPECT_EQ(reports[0].message, reports[1].message);
  EXPECT_FALSE(skhost::findNodeType("skerrowDeformer", nullptr));
  EXPECT_EQ(paintCommandsRun(), paintedBefore);
}

// A fault is a host operation, a colon and an attribute, so one step fails at a time: three steps
// for each of four attributes make twelve cases. The quotes in "affector_mesh" keep it from
// matching inside "rest_affector_mesh", and the bracket in "(affectorMeshAttr" demands that the
// handle be the first argument.
INSTANTIATE_TEST_SUITE_P(
    Plugin, InitializeFailureTest,
    testing::Values(
        InitializeCase{"MFnTypedAttribute::create:rest_affector_mesh", "create(",
                       "\"rest_affector_mesh\""},
        InitializeCase{"MPxNode::addAttribute:rest_affector_mesh", "addAttribute(",
                       "restAffectorMeshAttr"},
        InitializeCase{"MPxNode::attributeAffects:rest_affector_mesh", "attributeAffects(",
                       "restAffectorMeshAttr"},
        InitializeCase{"MFnTypedAttribute::create:affector_mesh", "create(", "\"affector_mesh\""},
        InitializeCase{"MPxNode::addAttribute:affector_mesh", "addAttribute(", "(affectorMeshAttr"},
        InitializeCase{"MPxNode::attributeAffects:affector_mesh", "attributeAffects(",
                       "(affectorMeshAttr"},
        InitializeCase{"MFnNumericAttribute::create:autoLoadRest_Positions", "create(",
                       "autoLoadRestPositionsAttr"},
        InitializeCase{"MPxNode::addAttribute:autoLoadRest_Positions", "addAttribute(",
                       "autoLoadRestPositionsAttr"},
        InitializeCase{"MPxNode::attributeAffects:autoLoadRest_Positions", "attributeAffects(",
                       "autoLoadRestPositionsAttr"},
        InitializeCase{"MFnNumericAttribute::create:use_transform", "create(", "useTransformAttr"},
        InitializeCase{"MPxNode::addAttribute:use_transform", "addAttribute(", "useTransformAttr"},
        InitializeCase{"MPxNode::attributeAffects:use_transform", "attributeAffects(",
                       "useTransformAttr"}),
    [](const testing::TestParamInfo<InitializeCase>& info) {
      // "MPxNode::addAttribute:affector_mesh" becomes "MPxNode__addAttribute_affector_mesh". The
      // cast is needed because isalnum is undefined for negative char values.
      std::string name = info.param.fault;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
