// The names of a site's files, known before any input is read.

#include "viewer/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "viewer/page_files.h"

namespace skerrow::viewer {
namespace {

// Matches whole names only, so "frames/1.bin" is not found through "frames/11.bin".
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SiteLayoutTest, NamesThePageTheSceneAndOneFileOfFramesPerInput) {
  const struct {
    SiteShape shape;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{1, false, ColorMeasure::None},
       {"index.html", "scene.json", "triangles.bin", "frames/0.bin"},
       {"frames/1.bin", "overlay/points.bin", "colors/0.bin"}},
      {{3, true, ColorMeasure::None},
       {"frames/0.bin", "frames/2.bin", "overlay/points.bin", "overlay/triangles.bin",
        "overlay/edges.bin"},
       {"frames/3.bin", "colors/0.bin"}},
      {{2, false, ColorMeasure::Stretch}, {"colors/0.bin", "colors/1.bin"}, {"colors/2.bin"}},
      {{2, true, ColorMeasure::Tear}, {"colors/0.bin"}, {"colors/1.bin"}},
      {{1, true, ColorMeasure::Stretch, 2, 1},
       {"compare/frames/0.bin", "compare/frames/1.bin", "compare/colors/1.bin",
        "overlay/frames/0.bin"},
       {"compare/frames/2.bin", "overlay/frames/1.bin", "colors/1.bin"}},
      {{1, false, ColorMeasure::None, 1, 0}, {"compare/frames/0.bin"}, {"compare/colors/0.bin"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> names = siteNames(c.shape);
    for (const std::string& name : c.present) EXPECT_TRUE(has(names, name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(has(names, name)) << name;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name twice";
    EXPECT_EQ(names.front(), "index.html");
  }
}

TEST(SiteLayoutTest, EveryPageFileIsBundledAndNoneIsEmpty) {
  // The smallest shape there is, one input with neither overlay nor colours, must still carry the
  // whole page: its scripts, its style sheet and the three.js files with their licence.
  const std::vector<std::string> names = siteNames({1, false, ColorMeasure::None});
  for (const char* name :
       {"index.html", "viewer.js", "frames.js", "pictures.js", "frame-worker.js", "viewer.css",
        "three/three.module.js", "three/three.core.js", "three/OrbitControls.js", "three/LICENSE"})
    EXPECT_TRUE(has(names, name)) << name;
  for (const PageFile& file : pageFiles()) EXPECT_FALSE(file.bytes.empty()) << file.name;
  // three.js as npm installs it, whole: its module ends with its exports.
  for (const PageFile& file : pageFiles())
    if (file.name == "three/three.module.js") {
      // The export list stands at the end of the module, so a copy cut short would lack it even
      // though it is not empty.
      EXPECT_NE(file.bytes.find("export {"), std::string_view::npos);
    }
}

// An earlier site's list is trusted for its own names alone: a name that
// reaches out of the folder, or that no layout gives, is passed over.
TEST(SiteLayoutTest, KnowsTheNamesASiteCanHave) {
  for (const char* name : {"index.html", "three/three.core.js", "scene.json", "overlay/edges.bin",
                           "frames/0.bin", "frames/12.bin", "colors/3.bin"})
    EXPECT_TRUE(isSiteName(name)) << name;
  for (const char* name :
       {"", "../index.html", "/etc/passwd", "frames/../../x.bin", "frames/-1.bin", "frames/01.bin",
        "frames/.bin", "frames/1.bin/x", "frames/1.txt", "three/other.js", ".skerrow-view",
        "frames/1234567890.bin"})
    EXPECT_FALSE(isSiteName(name)) << name;
}

TEST(SiteLayoutTest, TypesFollowTheNames) {
  // The type follows the extension, whatever folder the name has in front; LICENSE has no
  // extension and is served as plain text.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"three/three.core.js", "text/javascript; charset=utf-8"},
      {"viewer.css", "text/css; charset=utf-8"},
      {"scene.json", "application/json"},
      {"frames/12.bin", "application/octet-stream"},
      {"three/LICENSE", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.name), c.type) << c.name;
}

TEST(SiteLayoutTest, ColorMeasuresByName) {
  ColorMeasure measure = ColorMeasure::None;
  EXPECT_TRUE(parseColorMeasure("stretch", &measure));
  EXPECT_EQ(measure, ColorMeasure::Stretch);
  EXPECT_TRUE(parseColorMeasure("tear", &measure));
  EXPECT_EQ(measure, ColorMeasure::Tear);
  // Names are matched whole and by case. "none" is refused as well, although None is a value of
  // the enum: no colouring is not something to ask for by name.
  for (const char* bad : {"", "Stretch", "tears", "none"})
    EXPECT_FALSE(parseColorMeasure(bad, &measure)) << bad;
}

}  // namespace
}  // namespace skerrow::viewer
