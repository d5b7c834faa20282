/*
 * Takes a plug-in library through its life: load, use, refused unload, unload. It also checks the
 * error texts for files that are no plug-ins and the unloading of a plug-in held until program
 * exit.
 */
#include <gtest/gtest.h>
#include <skhost/runtime.h>

#include <string>

namespace {

TEST(PluginLoader, LoadsRunsAndUnloadsAPlugin) {
  std::string error;
  auto plugin = skhost::Plugin::load(HOST_TEST_PLUGIN, &error);
  ASSERT_TRUE(plugin) << error;
  EXPECT_EQ(plugin->apiVersion(), "20180500");
  EXPECT_EQ(plugin->vendor(), "Tests");
  ASSERT_TRUE(skhost::findNodeType("offsetDeformer", nullptr));

  EXPECT_FALSE(skhost::Plugin::load(HOST_TEST_PLUGIN, &error));  // already loaded
  EXPECT_NE(error.find("already loaded"), std::string::npos);

  {
    // The inner scope ends the node's life before the unload below, which would otherwise be
    // refused.
    auto node = skhost::Node::create("offsetDeformer", &error);
    ASSERT_TRUE(node) << error;
    MPointArray points(2, MPoint(1, 1, 1));
    ASSERT_TRUE(node->deform(points, MMatrix::identity, 0));
    // No offset was set, so the attribute's default of 0.5 applies: x goes from 1 to 1.5.
    EXPECT_EQ(points[1], MPoint(1.5, 1, 1));
    // The type cannot go while one of its nodes lives.
    EXPECT_FALSE(plugin->unload());
    EXPECT_TRUE(plugin->loaded());
  }
  EXPECT_TRUE(plugin->unload());
  EXPECT_FALSE(skhost::findNodeType("offsetDeformer", nullptr));
  EXPECT_FALSE(skhost::Node::create("offsetDeformer", &error));
  EXPECT_NE(error.find("unknown node type"), std::string::npos);
}

TEST(PluginLoader, RefusesWhatIsNotAPlugin) {
  struct Case {
    std::string path;
    std::string errorPart;
  };
  // One library that loads but lacks the version symbol, one path that does not exist and one file
  // that is no library.
  for (const Case& c : {Case{HOST_NOT_A_PLUGIN, "exports no MApiVersion"},
                        Case{"/nonexistent/libnothing.so", "cannot load plug-in"},
                        Case{SKERROW_TEST_SOURCE_DIR "/CMakeLists.txt", "cannot load plug-in"}}) {
    std::string error;
    EXPECT_FALSE(skhost::Plugin::load(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.path << ": " << error;
  }
}

}  // namespace

namespace {

std::unique_ptr<skhost::Plugin> keptUntilExit;

// EXPECT_EXIT runs the block in a child process, so the parent's pointer stays empty. Status 3
// marks a failed load, and std::_Exit skips static destructors there.
TEST(PluginLoaderDeathTest, APluginKeptInAStaticUnloadsCleanlyAtExit) {
  // Programs (a fuzzer, say) keep a plug-in in a static; it is unloaded
  // during exit, after the statics of the host library would have gone.
  EXPECT_EXIT(
      {
        std::string error;
        keptUntilExit = skhost::Plugin::load(HOST_TEST_PLUGIN, &error);
        if (!keptUntilExit) std::_Exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
