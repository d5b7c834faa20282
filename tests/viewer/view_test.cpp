// Views laid out as sites: what files they hold, what the scene says of
// the frames, the bytes of the frames, the overlay (still or moving), a
// second result to compare with and the colours, and the inputs they
// refuse.

#include "viewer/view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preview/measure_colours.h"
#include "temp_dir.h"
#include "view_fixture.h"

namespace skerrow::viewer {
namespace {

using meshio::CacheFormat;
using viewer_test::bytesOf;
using viewer_test::cacheOf;
using viewer_test::cubePoints;
using viewer_test::objOf;

// The tests of accepted views write inputs into dir_, call build() and then check the scene it
// returns against the files left in site_ and the totals in summary_. file() reads site_, so it
// means nothing until build() has run. gtest constructs a new fixture for each test, so files and
// sites do not carry over from one test to the next.
class ViewTest : public testing::Test {
 protected:
  // The frame number matters only when the request asks for its own frame numbers; otherwise the
  // view counts from 1 and this value is not seen.
  ViewInput obj(const std::string& name, int frame = 0) const {
    ViewInput input;
    input.path = dir_.file(name);
    input.frame = frame;
    return input;
  }
  // The frame stays 0 here because a cache brings its numbering with it: one that starts at 3
  // gives frames 3, 4, 5 and so on.
  ViewInput cache(const std::string& name, CacheFormat format) const {
    ViewInput input = obj(name);
    input.cache = true;
    input.format = format;
    return input;
  }

  // One cache alone, on the faces of the cube, with its own frame numbers.
  ViewRequest cacheAlone(const std::string& name, CacheFormat format) {
    // A point cache has no faces, so the unmoved cube of size 1 is written to supply them. The
    // same file is the rest shape when a test asks for stretch colours, which is why a stretch of
    // 1 means this cube.
    dir_.write("cube.obj", objOf(cubePoints()));
    ViewRequest request;
    request.inputs = {cache(name, format)};
    request.ownFrameNumbers = true;
    request.geometry = dir_.file("cube.obj");
    return request;
  }

  // The view of the request, checked to hold exactly the files its shape
  // names; its scene.
  nlohmann::json build(const ViewRequest& request) {
    std::string error;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot be used in
    // a function that returns json. A failed build therefore carries on to the checks below.
    EXPECT_TRUE(buildView(request, &site_, &summary_, &error)) << error;
    std::vector<std::string> names;
    for (const SiteFile& file : site_.files()) names.push_back(file.name);
    // The vectors are compared whole, so an extra file, a lacking file or a different order fails.
    // The expected names come from the request alone, not from what was built.
    EXPECT_EQ(names, siteNames(shapeOf(request)));
    const SiteFile* scene = site_.find("scene.json");
    return scene ? nlohmann::json::parse(scene->bytes) : nlohmann::json();
  }

  // A name the site does not hold yields a readable marker instead of an empty string, so a failed
  // comparison shows which file was absent.
  std::string file(const std::string& name) const {
    const SiteFile* found = site_.find(name);
    return found ? std::string(found->bytes) : "(missing " + name + ")";
  }

  TempDir dir_;
  Site site_;
  ViewSummary summary_;
};

// Four poses in one PC2 cache share a single frame file, and each frame finds its own points by
// byte offset.
TEST_F(ViewTest, ACacheGoesOutAsStoredWithItsOwnFrameNumbers) {
  const std::vector<std::vector<float>> poses = {cubePoints(0.0), cubePoints(1.0), cubePoints(2.0),
                                                 cubePoints(3.0)};
  const std::string pc2 = cacheOf(CacheFormat::Pc2, poses, 3);
  dir_.write("cube.pc2", pc2);
  const nlohmann::json scene = build(cacheAlone("cube.pc2", CacheFormat::Pc2));

  // A pose takes 8 points x 3 floats x 4 bytes = 96 bytes, so the last 384 bytes of the cache are
  // its points. Cutting from the end avoids relying on the length of the header, and equality
  // shows the floats were not altered on the way.
  EXPECT_EQ(file("frames/0.bin"), pc2.substr(pc2.size() - 4 * 96));
  EXPECT_EQ(scene["vertices"], 8);
  EXPECT_EQ(scene["triangles"], 12);
  ASSERT_EQ(scene["frames"].size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const nlohmann::json& frame = scene["frames"][k];
    EXPECT_EQ(frame["number"], 3 + k);
    EXPECT_EQ(frame["label"], "cube.pc2");
    EXPECT_EQ(frame["points"]["file"], "frames/0.bin");
    EXPECT_EQ(frame["points"]["offset"], 96 * k);
  }
  // Framed on every frame: the cube moves 3 along x.
  EXPECT_EQ(scene["bounds"], nlohmann::json({{-0.5, -0.5, -0.5}, {3.5, 0.5, 0.5}}));
  EXPECT_EQ(summary_.frames, 4u);
  EXPECT_EQ(summary_.vertices, 8u);
  // Twelve triangles of three 4-byte indices make 144 bytes, two triangles for each of the cube's
  // six quads.
  EXPECT_EQ(file("triangles.bin").size(), 12u * 3 * 4);
}

// MDD stores big-endian floats while the site holds little-endian ones. Both frames lie in one
// file, so swapping the buffer once per frame instead of once in all would turn the first frame
// back; checking both poses catches that.
TEST_F(ViewTest, MddFramesAreTurnedLittleEndianOnce) {
  const std::vector<std::vector<float>> poses = {cubePoints(0.0), cubePoints(0.5, 2.0)};
  // The fixture writes times as frame / 24, here 12/24 and 13/24 of a second, and the view has to
  // get the whole numbers 12 and 13 back from them.
  dir_.write("cube.mdd", cacheOf(CacheFormat::Mdd, poses, 12));
  const nlohmann::json scene = build(cacheAlone("cube.mdd", CacheFormat::Mdd));
  // bytesOf gives the floats in the host's own byte order, so this comparison expects the tests to
  // run on a little-endian machine.
  EXPECT_EQ(file("frames/0.bin"), bytesOf(poses[0]) + bytesOf(poses[1]));
  EXPECT_EQ(scene["frames"][0]["number"], 12);
  EXPECT_EQ(scene["frames"][1]["number"], 13);
}

// Each OBJ is a frame with a file of its own at offset 0, unlike the poses of a cache, which share
// a file. The inputs carry 10, 20 and 30, so own numbers cannot be mistaken for the plain count 1,
// 2, 3.
TEST_F(ViewTest, ObjFramesAreNumberedByTheirSequenceOrInOrder) {
  const std::vector<float> a = cubePoints(0.0), b = cubePoints(0.25), c = cubePoints(0.5, 3.0);
  dir_.write("a.obj", objOf(a));
  dir_.write("b.obj", objOf(b));
  dir_.write("c.obj", objOf(c));
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "a sequence's own numbers" : "1 to N");
    // The loop builds twice within one fixture, so the site is emptied first; otherwise files from
    // the first pass could stand in for those of the second.
    site_ = Site();
    ViewRequest request;
    request.inputs = {obj("a.obj", 10), obj("b.obj", 20), obj("c.obj", 30)};
    request.ownFrameNumbers = own;
    const nlohmann::json scene = build(request);
    ASSERT_EQ(scene["frames"].size(), 3u);
    const std::vector<float>* poses[] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(scene["frames"][k]["number"], own ? 10 * (k + 1) : k + 1);
      EXPECT_EQ(scene["frames"][k]["points"]["file"], "frames/" + std::to_string(k) + ".bin");
      EXPECT_EQ(scene["frames"][k]["points"]["offset"], 0);
      // Comparing bytes after a trip through text works because the fixture prints nine
      // significant digits, enough to restore a float exactly.
      EXPECT_EQ(file("frames/" + std::to_string(k) + ".bin"), bytesOf(*poses[k]));
    }
    EXPECT_EQ(scene["title"], "a.obj");
  }
}

TEST_F(ViewTest, TheOverlayIsItsPointsTrianglesAndPolygonEdges) {
  dir_.write("cube.obj", objOf(cubePoints()));
  // Size 4 puts the corners at -2 and 2, well outside the unit cube, so the bounds checked at the
  // end can only come from the overlay.
  const std::vector<float> cage = cubePoints(0.0, 1.0, 4.0);
  dir_.write("cage.obj", objOf(cage));
  ViewRequest request;
  request.inputs = {obj("cube.obj")};
  request.overlay = dir_.file("cage.obj");
  const nlohmann::json scene = build(request);
  EXPECT_EQ(file("overlay/points.bin"), bytesOf(cage));
  EXPECT_EQ(file("overlay/triangles.bin").size(), 12u * 3 * 4);
  // Six quads have 24 sides and each edge is shared by two of them, which leaves 12 edges of two
  // 4-byte indices, 96 bytes. Edges taken from the triangles would add six diagonals.
  EXPECT_EQ(file("overlay/edges.bin").size(), 12u * 2 * 4);  // a cube's edges, not its diagonals
  EXPECT_EQ(scene["overlay"]["points"], 8);
  EXPECT_EQ(scene["overlay"]["edges"], 12);
  EXPECT_EQ(scene["bounds"], nlohmann::json({{-2, -2, -2}, {2, 2, 2}}));
}

// The overlay mesh supplies the faces and overlayFrames the points over time, one cage pose for
// each frame of the view. The cage spans -1.5 to 1.5, then 3.5 to 6.5 along x, so the bounds must
// take in both poses.
TEST_F(ViewTest, AMovingCageGoesOutFrameByFrameOnTheCagesFaces) {
  const std::vector<std::vector<float>> cages = {cubePoints(0.0, 1.0, 3.0),
                                                 cubePoints(5.0, 1.0, 3.0)};
  dir_.write("cage.obj", objOf(cages[0]));
  dir_.write("cage.pc2", cacheOf(CacheFormat::Pc2, cages));
  dir_.write("cube.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(1.0)}));
  ViewRequest request = cacheAlone("cube.pc2", CacheFormat::Pc2);
  request.overlay = dir_.file("cage.obj");
  request.overlayFrames = {cache("cage.pc2", CacheFormat::Pc2)};
  const nlohmann::json scene = build(request);
  EXPECT_EQ(file("overlay/frames/0.bin"), bytesOf(cages[0]) + bytesOf(cages[1]));
  EXPECT_EQ(file("overlay/points.bin"), bytesOf(cages[0]));
  EXPECT_EQ(scene["overlay"]["moving"], true);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(scene["frames"][k]["overlay"],
              nlohmann::json({{"file", "overlay/frames/0.bin"}, {"offset", 96 * k}}));
  // Framed on the cage wherever it goes.
  EXPECT_EQ(scene["bounds"], nlohmann::json({{-1.5, -1.5, -1.5}, {6.5, 1.5, 1.5}}));
}

TEST_F(ViewTest, ASecondResultGoesOutFrameForFrameWithColoursOfItsOwn) {
  dir_.write("cube.obj", objOf(cubePoints()));
  // Starting at 5 makes the frame number differ from the index: the doubled second pose has index
  // 1 but must be reported as frame 6.
  dir_.write("raw.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(0.0, 2.0)}, 5));
  const std::vector<std::vector<float>> smooth = {cubePoints(), cubePoints(0.0, 1.0)};
  dir_.write("smooth.pc2", cacheOf(CacheFormat::Pc2, smooth, 5));
  ViewRequest request = cacheAlone("raw.pc2", CacheFormat::Pc2);
  request.compare = {cache("smooth.pc2", CacheFormat::Pc2)};
  request.color = ColorMeasure::Stretch;
  const nlohmann::json scene = build(request);
  EXPECT_EQ(file("compare/frames/0.bin"), bytesOf(smooth[0]) + bytesOf(smooth[1]));
  EXPECT_EQ(scene["compare"]["labels"], nlohmann::json({"raw.pc2", "smooth.pc2"}));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(scene["frames"][k]["number"], 5 + k);
    EXPECT_EQ(scene["frames"][k]["compare"]["points"],
              nlohmann::json({{"file", "compare/frames/0.bin"}, {"offset", 96 * k}}));
    EXPECT_EQ(scene["frames"][k]["compare"]["color"],
              nlohmann::json({{"file", "compare/colors/0.bin"}, {"offset", 24 * k}}));
  }
  // The raw result stretches at its second frame, the smooth one does not.
  const std::string raw = file("colors/0.bin"), smoothColors = file("compare/colors/0.bin");
  // Each frame has 24 colour bytes, 8 vertices x 3 channels, so substr(24) is the second frame.
  // The smooth result keeps the rest shape in both, hence equal colours.
  EXPECT_EQ(smoothColors.substr(24), smoothColors.substr(0, 24));
  EXPECT_NE(raw.substr(24), smoothColors.substr(24));
  // Both smooth frames have a worst stretch of 1, and the first of equal values is kept, so the
  // summary names frame 5 for it and not 6.
  EXPECT_NE(summary_.colors.find("worst edge stretch 2 (frame 6), 1 (frame 5) in smooth.pc2"),
            std::string::npos)
      << summary_.colors;
}

// The label is the pattern held in sequence, not the name of the first file, out.1.obj. The frames
// are numbered 1 and 2 to agree with the cache, since a comparison whose frame numbers differ is
// refused.
TEST_F(ViewTest, ASequenceComparedWithIsNamedAsGiven) {
  const std::vector<std::vector<float>> poses = {cubePoints(0.0), cubePoints(1.0)};
  dir_.write("cube.pc2", cacheOf(CacheFormat::Pc2, poses));
  ViewRequest request = cacheAlone("cube.pc2", CacheFormat::Pc2);
  for (int k = 0; k < 2; ++k) {
    const std::string name = "out." + std::to_string(k + 1) + ".obj";
    dir_.write(name, objOf(poses[k]));
    ViewInput input = obj(name, k + 1);
    input.sequence = dir_.file("out.#.obj");
    request.compare.push_back(input);
  }
  const nlohmann::json scene = build(request);
  EXPECT_EQ(scene["compare"]["labels"], nlohmann::json({"cube.pc2", "out.#.obj"}));
  EXPECT_EQ(file("compare/frames/1.bin"), bytesOf(poses[1]));
}

// Every corner of the cube has one edge along x, so doubling x gives all eight vertices a ratio of
// 2 in the second frame and a ratio of 1 in the first.
TEST_F(ViewTest, StretchColoursEachFrameAgainstTheRestShape) {
  dir_.write("cube.obj", objOf(cubePoints()));
  // At rest, then twice as long along x.
  dir_.write("cube.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(0.0, 2.0)}));
  ViewRequest request;
  request.inputs = {cache("cube.pc2", CacheFormat::Pc2)};
  request.geometry = dir_.file("cube.obj");
  request.color = ColorMeasure::Stretch;
  const nlohmann::json scene = build(request);
  const std::string colors = file("colors/0.bin");
  ASSERT_EQ(colors.size(), 2u * 8 * 3);
  const std::vector<std::uint8_t> rest = preview::stretchColours({1.0f});
  const std::vector<std::uint8_t> doubled = preview::stretchColours({2.0f});
  // If both ratios had the same colour, the loop below could not tell a stretched frame from one
  // at rest.
  ASSERT_NE(rest, doubled);
  for (std::size_t v = 0; v < 8; ++v)
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(static_cast<std::uint8_t>(colors[3 * v + c]), rest[c]) << v;
      EXPECT_EQ(static_cast<std::uint8_t>(colors[24 + 3 * v + c]), doubled[c]) << v;
    }
  EXPECT_EQ(scene["frames"][1]["color"],
            nlohmann::json({{"file", "colors/0.bin"}, {"offset", 24}}));
  EXPECT_FALSE(scene["color"]["stops"].empty());
  // Stops are placed along the legend's bar from 0 to 1, so the first and last have to reach its
  // ends exactly.
  EXPECT_EQ(scene["color"]["stops"].front()["position"], 0.0);
  EXPECT_EQ(scene["color"]["stops"].back()["position"], 1.0);
  EXPECT_NE(summary_.colors.find("worst edge stretch 2 (frame 2)"), std::string::npos)
      << summary_.colors;
}

// Tear risk depends on the rest shape and the cage, not on the pose, so 24 bytes of colour serve
// both frames and each refers to offset 0.
TEST_F(ViewTest, TearColoursTheRestShapeOnceForEveryFrame) {
  dir_.write("cube.obj", objOf(cubePoints()));
  dir_.write("moved.obj", objOf(cubePoints(1.0)));
  dir_.write("cage.obj", objOf(cubePoints(0.0, 1.0, 3.0)));
  ViewRequest request;
  request.inputs = {obj("cube.obj"), obj("moved.obj")};
  request.overlay = dir_.file("cage.obj");
  request.color = ColorMeasure::Tear;
  const nlohmann::json scene = build(request);
  EXPECT_EQ(file("colors/0.bin").size(), 8u * 3);
  for (const nlohmann::json& frame : scene["frames"])
    EXPECT_EQ(frame["color"], nlohmann::json({{"file", "colors/0.bin"}, {"offset", 0}}));
  EXPECT_NE(scene["color"]["title"].get<std::string>().find("tear risk"), std::string::npos);
  EXPECT_EQ(scene["color"]["swatches"][0]["text"], "zero area");
  EXPECT_NE(summary_.colors.find("flagged"), std::string::npos) << summary_.colors;
}

// Each case must fail with a message that names the offending file and the reason, not merely
// fail.
TEST_F(ViewTest, RefusesInputsThatDoNotMakeOneMesh) {
  dir_.write("cube.obj", objOf(cubePoints()));
  // The extra vertex follows the faces and no face uses it, so the faces still match and only the
  // vertex count differs.
  dir_.write("nine.obj", objOf(cubePoints()) + "v 0 0 0\n");
  dir_.write("other-faces.obj", objOf(cubePoints(), "f 1 2 4 3\nf 5 6 8 7\n"));
  dir_.write("points.obj", objOf(cubePoints(), ""));
  std::string huge = objOf(cubePoints());
  huge.replace(0, huge.find('\n'), "v 1e39 0 0");  // a double, but beyond any float
  dir_.write("huge.obj", huge);
  std::vector<float> seven = cubePoints();
  // 21 floats are 7 points, one fewer than the cube has, and the cache is still well formed in
  // itself.
  seven.resize(21);
  dir_.write("seven.pc2", cacheOf(CacheFormat::Pc2, {seven}));
  dir_.write("empty.pc2", cacheOf(CacheFormat::Pc2, {}));
  const struct {
    std::vector<ViewInput> inputs;
    std::string geometry;
    std::string message;
  } cases[] = {
      {{obj("cube.obj"), obj("nine.obj")}, "", "nine.obj: 9 vertices for the 8 vertices of "},
      {{obj("cube.obj"), obj("other-faces.obj")}, "", "other-faces.obj: its faces are not those"},
      {{obj("points.obj")}, "", "points.obj: the mesh has no faces to draw"},
      {{obj("cube.obj"), obj("huge.obj")},
       "",
       "huge.obj:1: vertex coordinate '1e39' is too large for a float"},
      {{cache("seven.pc2", CacheFormat::Pc2)}, "cube.obj", "seven.pc2: 7 points for the 8 "},
      {{cache("empty.pc2", CacheFormat::Pc2)}, "cube.obj", "empty.pc2: the cache has no samples"},
      {{obj("missing.obj")}, "", "missing.obj: cannot read"},
  };
  for (const auto& c : cases) {
    ViewRequest request;
    request.inputs = c.inputs;
    // An empty geometry leaves the request's field untouched, for the OBJ cases, which bring their
    // own faces.
    if (!c.geometry.empty()) request.geometry = dir_.file(c.geometry);
    Site site;
    ViewSummary summary;
    std::string error;
    EXPECT_FALSE(buildView(request, &site, &summary, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Comparisons and moving cages must agree with the view in frame count, frame numbers and point
// count. Each case breaks one of these and looks for the part of the message that tells which.
TEST_F(ViewTest, RefusesAComparisonOrAMovingCageThatIsNotFrameForFrame) {
  dir_.write("cube.obj", objOf(cubePoints()));
  dir_.write("cage.obj", objOf(cubePoints(0.0, 1.0, 3.0)));
  dir_.write("three.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(), cubePoints()}));
  dir_.write("two.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints()}));
  // The count of three is right here, so only the numbering, 7 to 9 against 1 to 3, can cause the
  // refusal.
  dir_.write("later.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(), cubePoints()}, 7));
  std::vector<float> seven = cubePoints();
  seven.resize(21);
  // Three poses of seven points keep the frame count right, so the point count is what gets
  // reported.
  dir_.write("seven.pc2", cacheOf(CacheFormat::Pc2, {seven, seven, seven}));
  dir_.write("nine.obj", objOf(cubePoints()) + "v 0 0 0\n");
  const struct {
    std::vector<ViewInput> compare, overlayFrames;
    std::string message;
  } cases[] = {
      {{cache("two.pc2", CacheFormat::Pc2)}, {}, "--compare "},
      {{cache("two.pc2", CacheFormat::Pc2)}, {}, "two.pc2: 2 frames for the 3 frames of the view"},
      {{cache("later.pc2", CacheFormat::Pc2)}, {}, "later.pc2: frame 7 where the view has frame 1"},
      {{cache("seven.pc2", CacheFormat::Pc2)}, {}, "seven.pc2: 7 points for the 8 vertices of "},
      {{obj("nine.obj")}, {}, "nine.obj: 9 vertices for the 8 vertices of "},
      {{}, {cache("two.pc2", CacheFormat::Pc2)}, "--overlay "},
      {{}, {cache("two.pc2", CacheFormat::Pc2)}, "2 frames for the 3 frames of the view"},
      {{}, {cache("seven.pc2", CacheFormat::Pc2)}, "seven.pc2: 7 points for the 8 vertices of "},
      {{}, {obj("nine.obj"), obj("cage.obj"), obj("cage.obj")}, "nine.obj: 9 vertices for the 8"},
  };
  for (const auto& c : cases) {
    // Every case starts from the same valid view of three frames, so the refusal comes from the
    // comparison or the cage frames added below.
    ViewRequest request = cacheAlone("three.pc2", CacheFormat::Pc2);
    request.compare = c.compare;
    if (!c.overlayFrames.empty()) request.overlay = dir_.file("cage.obj");
    request.overlayFrames = c.overlayFrames;
    Site site;
    ViewSummary summary;
    std::string error;
    EXPECT_FALSE(buildView(request, &site, &summary, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace skerrow::viewer
