// Preview pictures: what the sheet shows, that it is the same every run,
// that its PNG reads back, and the program's answers to bad input.

#include "preview/preview.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_plan.h"
#include "meshio/point_cache.h"
#include "preview/png.h"
#include "preview/recorder.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace {

// Writing takes a planned output; these tests plan each picture alone.
skerrow::files::PlannedOutput planned(const std::string& path) {
  // The plan is new on each call and holds this one output, so two pictures written by one test
  // are not checked against each other.
  skerrow::files::FilePlan plan;
  return plan.output(plan.addOutput("", path));
}

using skerrow::preview::PreviewCamera;
using skerrow::preview::PreviewImage;
using skerrow::preview::PreviewLayout;
using skerrow::preview::PreviewShape;
using skerrow::preview::PreviewTile;
using skerrow::preview::PreviewTopology;

// Faces in flat form: counts has the number of corners of each face, and vertices has the corner
// indices of all faces one after another.
struct Faces {
  std::vector<int> counts;
  std::vector<int> vertices;
};

// A cube of side `size` centred on `centre`, six quads facing out.
std::vector<double> cubePoints(double cx, double cy, double cz, double size = 1.0) {
  std::vector<double> p;
  // The bits of i pick the sides: bit 0 is x, bit 1 is y and bit 2 is z, a set bit being the
  // positive side. Corner 5 is thus +x, -y, +z. The indices in kCubeFaces depend on this order.
  for (int i = 0; i < 8; ++i) {
    p.push_back(cx + (i & 1 ? 0.5 : -0.5) * size);
    p.push_back(cy + (i & 2 ? 0.5 : -0.5) * size);
    p.push_back(cz + (i & 4 ? 0.5 : -0.5) * size);
  }
  return p;
}
// Faces in the order -z, +z, -y, +y, -x, +x, each wound so that its normal points out. The first,
// 0 2 3 1, goes up y and then along x, and y cross x is -z. kCubeObj lists the same faces counted
// from 1.
const Faces kCubeFaces = {{4, 4, 4, 4, 4, 4},
                          {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5}};

std::shared_ptr<const PreviewTopology> cubeTopology(bool edges = false) {
  // With edges true the topology also lists the edges to draw, which an overlay needs; a shaded
  // mesh does without them.
  return PreviewTopology::fromFaces(kCubeFaces.counts, kCubeFaces.vertices, 8, edges);
}

PreviewTile cubeTile(double cx, double cy, double cz, std::string label = "") {
  PreviewTile tile;
  tile.label = std::move(label);
  // The overlay is left empty, so a tile from here shows the shaded cube alone until a test sets
  // one.
  tile.mesh = PreviewShape::fromPoints(cubeTopology(), cubePoints(cx, cy, cz).data());
  return tile;
}

// A sphere of quads and the triangles at its poles: a smooth surface.
void sphere(int rings, int sides, double radius, std::vector<double>* points, Faces* faces) {
  // The caller's arrays are replaced, not added to. Vertices are the north pole, then rings - 1
  // rings of `sides` points, then the south pole: 32 rings of 64 sides give 1 + 31 * 64 + 1 =
  // 1986. At least two rings are needed for the pole triangles to have a ring to join.
  points->clear();
  *faces = {};
  const double pi = 3.14159265358979323846;
  points->insert(points->end(), {0.0, radius, 0.0});
  // The poles are left out of this loop: at r = 0 or r = rings the sine is zero and a whole ring
  // would fall on one point.
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < sides; ++s) {
      const double polar = pi * r / rings, around = 2 * pi * s / sides;
      points->insert(points->end(),
                     {radius * std::sin(polar) * std::cos(around), radius * std::cos(polar),
                      radius * std::sin(polar) * std::sin(around)});
    }
  points->insert(points->end(), {0.0, -radius, 0.0});
  const int south = 1 + (rings - 1) * sides;
  // Index of point s on ring r, rings counted from 1 because vertex 0 is the pole. The remainder
  // joins the last side to the first: with 64 sides, at(1, 64) is at(1, 0), which is vertex 1.
  const auto at = [&](int r, int s) { return 1 + (r - 1) * sides + (s % sides); };
  for (int s = 0; s < sides; ++s) {
    faces->counts.push_back(3);
    faces->vertices.insert(faces->vertices.end(), {0, at(1, s + 1), at(1, s)});
    faces->counts.push_back(3);
    faces->vertices.insert(faces->vertices.end(), {south, at(rings - 1, s), at(rings - 1, s + 1)});
  }
  // The quads join ring r to ring r + 1, so the loop stops one ring early; the bands at the two
  // poles are already closed by the triangles above.
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < sides; ++s) {
      faces->counts.push_back(4);
      faces->vertices.insert(faces->vertices.end(),
                             {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
    }
}

bool isBackground(const std::uint8_t* p) {
  // The match is exact in all three channels, so a pixel that is only partly covered or faintly
  // tinted counts as drawn.
  return std::memcmp(p, skerrow::preview::previewPalette().background, 3) == 0;
}

// What a tile shows: its pixels that are not background.
struct Coverage {
  int count = 0;
  // The limits start inside out so that the first pixel found sets all four. Check count before
  // using the rest: with no pixels the centre is 0.0 / 0, a NaN, and the width and height are
  // negative.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  double sumX = 0.0, sumY = 0.0;
  double centreX() const { return sumX / count; }
  double centreY() const { return sumY / count; }
  int width() const { return maxX - minX + 1; }
  int height() const { return maxY - minY + 1; }
};

Coverage coverage(const PreviewImage& image, int x0, int y0, int w, int h) {
  Coverage c;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      if (isBackground(image.pixel(x, y))) continue;
      ++c.count;
      // Positions are kept relative to the tile's own corner, so results from different tiles of
      // one sheet can be compared directly.
      c.sumX += x - x0;
      c.sumY += y - y0;
      c.minX = std::min(c.minX, x - x0);
      c.maxX = std::max(c.maxX, x - x0);
      c.minY = std::min(c.minY, y - y0);
      c.maxY = std::max(c.maxY, y - y0);
    }
  return c;
}

PreviewImage render(const std::vector<PreviewTile>& tiles, const PreviewLayout& layout) {
  PreviewImage image;
  std::string error;
  // EXPECT and not ASSERT, since gtest's fatal assertions can't be used in a function that returns
  // a value. After a failure the caller goes on with whatever image is there, so callers that
  // index pixels check its size or coverage first where it matters.
  EXPECT_TRUE(skerrow::preview::renderPreview(tiles, layout, &image, &error)) << error;
  return image;
}

PreviewLayout tileLayout(int width, int height, PreviewCamera camera = PreviewCamera::Front,
                         int columns = 0) {
  PreviewLayout layout;
  layout.tileWidth = width;
  layout.tileHeight = height;
  layout.camera = camera;
  // Zero columns leaves the grid to the renderer: three tiles then come out two across and two
  // down.
  layout.columns = columns;
  return layout;
}

// --- The picture -------------------------------------------------------------

TEST(PreviewPicture, UnitCubeFromTheFrontIsAFlatLitSquareOnUntouchedBackground) {
  const PreviewImage image = render({cubeTile(0, 0, 0)}, tileLayout(240, 200));
  ASSERT_EQ(image.width, 240);
  ASSERT_EQ(image.height, 200);
  const Coverage c = coverage(image, 0, 0, 240, 200);
  ASSERT_GT(c.count, 0);
  // A square, filled, centred, filling most of the shorter side.
  EXPECT_NEAR(c.width(), c.height(), 1);
  // The pixel count against the bounding box tells a filled square from an outline or a shape with
  // holes.
  EXPECT_GE(c.count, 0.98 * c.width() * c.height());
  EXPECT_GT(c.height(), 0.7 * 200);
  EXPECT_LT(c.height(), 0.97 * 200);
  // Pixel indices run from 0 to 239, so the middle of the picture is 119.5 and not 120; likewise
  // 99.5 down the 200 rows.
  EXPECT_NEAR(c.centreX(), 119.5, 1.0);
  EXPECT_NEAR(c.centreY(), 99.5, 1.0);
  // The face looks straight at the light: bright, and even, with no
  // shading leaking round the cube's edges from its other faces.
  double sum = 0.0;
  int lo = 255, hi = 0;
  // The two outermost pixels on each side are left out, because there the face blends into the
  // background and would upset both the mean and the spread.
  for (int y = c.minY + 2; y <= c.maxY - 2; ++y)
    for (int x = c.minX + 2; x <= c.maxX - 2; ++x) {
      const int g = image.pixel(x, y)[1];
      sum += g;
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
  // The divisor is the number of pixels the loops visited: an inset of 2 at both ends takes 4 off
  // the width and 4 off the height.
  const double mean = sum / ((c.width() - 4) * (c.height() - 4));
  EXPECT_GT(mean, 0.65 * 255);
  EXPECT_LE(hi - lo, 2);
  // The framing margin all round the tile is the background, bit for bit.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) {
      // Skips the inside and keeps a border ten pixels wide. In 200 rows this leaves the cube at
      // most 180, a closer limit than the 0.97 above.
      if (x >= 10 && x < 230 && y >= 10 && y < 190) continue;
      ASSERT_TRUE(isBackground(image.pixel(x, y))) << "pixel " << x << ", " << y;
    }
}

// Framing makes the picture independent of the scene's size and place,
// even where single-precision coordinates would not hold it as given.
TEST(PreviewPicture, AnySizeAndPlaceDrawsWhatTheUnitCubeDraws) {
  const PreviewImage unit = render({cubeTile(0, 0, 0)}, tileLayout(96, 80, PreviewCamera::Iso));
  const Coverage expected = coverage(unit, 0, 0, 96, 80);
  const struct {
    double scale;
    // Squared lengths of 1e30 overflow a float and those of 1e-25 and 1e-30 underflow one. At 1e5
    // neighbouring floats are 1/128 apart, so a unit cube stored there in single precision would
    // lose its shape.
    double offset;
  } cases[] = {{1e19, 0.0}, {1e30, 1e30}, {1e-25, 0.0}, {1e-30, 1e-28}, {1.0, 1e5}};
  for (const auto& c : cases) {
    std::vector<double> points = cubePoints(0, 0, 0);
    // Scaled and moved in double, before fromPoints sees the points, so the cube that goes in is
    // still exact enough to compare.
    for (double& v : points) v = v * c.scale + c.offset;
    PreviewTile tile;
    tile.mesh = PreviewShape::fromPoints(cubeTopology(), points.data());
    const PreviewImage image = render({tile}, tileLayout(96, 80, PreviewCamera::Iso));
    const Coverage got = coverage(image, 0, 0, 96, 80);
    EXPECT_NEAR(got.count, expected.count, 0.02 * expected.count)
        << "scale " << c.scale << ", offset " << c.offset;
    EXPECT_NEAR(got.centreX(), expected.centreX(), 1.0) << "scale " << c.scale;
    EXPECT_NEAR(got.centreY(), expected.centreY(), 1.0) << "scale " << c.scale;
  }
}

TEST(PreviewPicture, FacesTurnedFromTheLightAreDarker) {
  // From the iso corner each face of the cube turns 55 degrees from the
  // light; a face seen head-on is brighter than any of them.
  const PreviewImage front = render({cubeTile(0, 0, 0)}, tileLayout(160, 160));
  const PreviewImage iso = render({cubeTile(0, 0, 0)}, tileLayout(160, 160, PreviewCamera::Iso));
  // Averages over drawn pixels only, so the different outlines of the two views don't count. At
  // least one pixel must be drawn, or the division is by zero.
  const auto meanGreen = [](const PreviewImage& image) {
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (!isBackground(image.pixel(x, y))) {
          sum += image.pixel(x, y)[1];
          ++count;
        }
    return sum / count;
  };
  const double head = meanGreen(front), turned = meanGreen(iso);
  // The cosine of 55 degrees is about 0.57, which falls between the two limits of 0.45 and 0.8.
  // They leave room for ambient light and for tuning the shading.
  EXPECT_LT(turned, 0.8 * head);
  EXPECT_GT(turned, 0.45 * head);  // lit, not in the dark
}

struct MoveCase {
  const char* name;
  PreviewCamera camera;
  double dx, dy, dz;  // how far the second cube is moved
  // The move in pixels per cube side as seen: right and down the picture.
  double right, down;
  // Divides the measured pixel width to give the scale. From the iso corner the cube is seen
  // across the diagonal of its base, so it is sqrt(2) wide and not 1.
  double cubeAcross;  // the cube's width on screen in world units
};
// gtest looks for PrintTo when it describes a parameter. With it a failure shows the case's name
// and not the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class PreviewMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PreviewMove, MovedMeshMovesItsTilesPixelsTheRightWay) {
  const MoveCase& m = GetParam();
  const PreviewImage image =
      render({cubeTile(0, 0, 0), cubeTile(m.dx, m.dy, m.dz)}, tileLayout(200, 200, m.camera, 2));
  ASSERT_EQ(image.width, 400);
  const Coverage still = coverage(image, 0, 0, 200, 200);
  const Coverage moved = coverage(image, 200, 0, 200, 200);
  ASSERT_GT(still.count, 0);
  ASSERT_GT(moved.count, 0);
  // The scale is measured on the cube that stays, so the test doesn't depend on the framing
  // margin. If that cube is 80 pixels wide from the front, a move of 0.5 must shift the centre by
  // 40.
  const double pixelsPerUnit = still.width() / m.cubeAcross;
  EXPECT_NEAR(moved.centreX() - still.centreX(), m.right * pixelsPerUnit, 1.5);
  EXPECT_NEAR(moved.centreY() - still.centreY(), m.down * pixelsPerUnit, 1.5);
  // Both tiles are seen by one camera: the cube keeps its size.
  EXPECT_NEAR(moved.count, still.count, 0.03 * still.count);
}

// Seen along the (1, 1, 1) diagonal, screen up is (-1, 2, -1) / sqrt(6) and screen right is (1, 0,
// -1) / sqrt(2). A move of 0.5 in x therefore goes about 0.35 right and 0.20 down, as the IsoX
// case has it.
const double kIsoUp = std::sqrt(2.0 / 3.0);     // how much of +y shows as up
const double kIsoRight = std::sqrt(1.0 / 2.0);  // how much of +x shows as right

// The depth-only cases expect no shift at all and, through the pixel count, no change of size.
// Both hold only for a parallel projection; with perspective the nearer cube would be larger.
INSTANTIATE_TEST_SUITE_P(
    Cameras, PreviewMove,
    ::testing::Values(MoveCase{"FrontRight", PreviewCamera::Front, 0.5, 0, 0, 0.5, 0, 1},
                      MoveCase{"FrontUp", PreviewCamera::Front, 0, 0.5, 0, 0, -0.5, 1},
                      MoveCase{"FrontDepthOnly", PreviewCamera::Front, 0, 0, 0.7, 0, 0, 1},
                      MoveCase{"SidePlusZGoesLeft", PreviewCamera::Side, 0, 0, 0.5, -0.5, 0, 1},
                      MoveCase{"SideDepthOnly", PreviewCamera::Side, 0.7, 0, 0, 0, 0, 1},
                      MoveCase{"TopRight", PreviewCamera::Top, 0.5, 0, 0, 0.5, 0, 1},
                      MoveCase{"TopPlusZGoesDown", PreviewCamera::Top, 0, 0, 0.5, 0, 0.5, 1},
                      MoveCase{"IsoUp", PreviewCamera::Iso, 0, 0.5, 0, 0, -0.5 * kIsoUp,
                               std::sqrt(2.0)},
                      MoveCase{"IsoX", PreviewCamera::Iso, 0.5, 0, 0, 0.5 * kIsoRight,
                               0.5 * std::sqrt(1.0 / 6.0), std::sqrt(2.0)}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST(PreviewPicture, OverlayEdgesShowInTheirTintAndFainterBehindTheMesh) {
  // A square driver face crossing the cube's middle, once before it and
  // once behind it; its top edge runs across the cube's face.
  const Faces quad = {{4}, {0, 1, 2, 3}};
  const auto overlayAt = [&](double z) {
    // The square spans x from -1 to 1 and y from -0.9 to 0.2, while the cube ends at 0.5 on every
    // side. Only the top edge, at y = 0.2, crosses the cube's face; the other three pass outside
    // it.
    const std::vector<double> points = {-1, -0.9, z, 1, -0.9, z, 1, 0.2, z, -1, 0.2, z};
    return PreviewShape::fromPoints(PreviewTopology::fromFaces(quad.counts, quad.vertices, 4, true),
                                    points.data());
  };
  PreviewTile before = cubeTile(0, 0, 0), behind = cubeTile(0, 0, 0), bare = cubeTile(0, 0, 0);
  // The front camera looks down from +z and the cube's near face is at z = 0.5, so z = 1 is before
  // the cube and z = -1 behind it.
  before.overlay = overlayAt(1.0);
  behind.overlay = overlayAt(-1.0);
  const PreviewImage image =
      render({bare, before, behind}, tileLayout(200, 200, PreviewCamera::Front, 3));
  // Orange is red well above blue; the clay and the background are not.
  const auto orange = [](const std::uint8_t* p) { return p[0] - p[2]; };
  int bareMost = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) bareMost = std::max(bareMost, orange(image.pixel(x, y)));
  EXPECT_LT(bareMost, 40);
  // Down the middle of the cube the edge crosses once: how much orange it
  // adds there, summed over the pixels it shares itself between.
  const Coverage cube = coverage(image, 0, 0, 200, 200);
  // The column is found on the bare tile and used in all three. That works because one camera
  // frames the whole sheet, so the cube sits at the same place in each tile.
  const int x = (cube.minX + cube.maxX) / 2;
  int addedBefore = 0, addedBehind = 0;
  for (int y = cube.minY + 3; y <= cube.maxY - 3; ++y) {
    // Taking off the bare tile's value at the same pixel leaves what the overlay added, since clay
    // is itself slightly redder than it is blue.
    addedBefore += orange(image.pixel(200 + x, y)) - orange(image.pixel(x, y));
    addedBehind += orange(image.pixel(400 + x, y)) - orange(image.pixel(x, y));
  }
  EXPECT_GT(addedBefore, 100);
  EXPECT_GT(addedBehind, 25);
  // The hidden edge must still be seen, hence the lower limit above, but with less than half the
  // strength of the one in front.
  EXPECT_LT(addedBehind, addedBefore / 2);
}

// However dense the driver, the mesh shows through it: its shading, dark
// at the rim and bright in the middle, is still there under the overlay.
TEST(PreviewPicture, ADenseOverlayLeavesTheMeshShowingThrough) {
  std::vector<double> points;
  Faces faces;
  sphere(32, 64, 1.0, &points, &faces);
  const auto ball =
      PreviewTopology::fromFaces(faces.counts, faces.vertices, points.size() / 3, false);
  // A grid of 200 x 200 quads in front of the ball: an edge every pixel or so.
  constexpr int kCells = 200;
  std::vector<double> gridPoints;
  Faces grid;
  for (int r = 0; r <= kCells; ++r)
    for (int c = 0; c <= kCells; ++c)
      gridPoints.insert(gridPoints.end(), {-1.2 + 2.4 * c / kCells, -1.2 + 2.4 * r / kCells, 2.0});
  for (int r = 0; r < kCells; ++r)
    for (int c = 0; c < kCells; ++c) {
      // Rows hold kCells + 1 = 201 points, so the vertex above a is a + 201. The quad at r = 1, c
      // = 0 is 201, 202, 403, 402.
      const int a = r * (kCells + 1) + c;
      grid.counts.push_back(4);
      grid.vertices.insert(grid.vertices.end(), {a, a + 1, a + kCells + 2, a + kCells + 1});
    }
  PreviewTile bare, covered;
  // Both tiles share one mesh, so any difference between them comes from the overlay. The grid is
  // 2.4 wide at z = 2 and hides the whole ball, which has radius 1.
  bare.mesh = covered.mesh = PreviewShape::fromPoints(ball, points.data());
  covered.overlay = PreviewShape::fromPoints(
      PreviewTopology::fromFaces(grid.counts, grid.vertices, gridPoints.size() / 3, true),
      gridPoints.data());
  const PreviewImage image = render({bare, covered}, tileLayout(160, 160, PreviewCamera::Front, 2));
  // Green alone tells the clay's shading apart; the overlay's tint is one.
  int bareLo = 255, bareHi = 0, coveredLo = 255, coveredHi = 0;
  const int y = 80;
  for (int x = 20; x < 140; ++x) {
    // The bare tile decides which columns belong to the ball. The covered tile can't, because the
    // grid reaches past the ball's outline.
    if (isBackground(image.pixel(x, y))) continue;
    bareLo = std::min<int>(bareLo, image.pixel(x, y)[1]);
    bareHi = std::max<int>(bareHi, image.pixel(x, y)[1]);
    coveredLo = std::min<int>(coveredLo, image.pixel(160 + x, y)[1]);
    coveredHi = std::max<int>(coveredHi, image.pixel(160 + x, y)[1]);
  }
  // Checks first that the bare ball has contrast to lose; the next limit is a share of it and
  // would mean little if it were near zero. With a spread of 100 the covered ball must keep more
  // than 25.
  ASSERT_GT(bareHi - bareLo, 60);
  EXPECT_GT(coveredHi - coveredLo, (bareHi - bareLo) / 4)
      << "the mesh's shading is gone under the overlay";
}

TEST(PreviewLabels, EachPathGetsTheShortestEndThatTellsItApart) {
  // Ends grow by whole path parts, and only as far as needed: a.obj and b.obj in one folder keep
  // their names alone, while two out/a.obj go back to x and y. Paths that name the same thing,
  // such as ./a.obj and a.obj, can't be told apart and stay short.
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> labels;
  } cases[] = {
      {{"out/a.obj", "out_pc2/a.obj"}, {"out/a.obj", "out_pc2/a.obj"}},
      {{"x/out/a.obj", "y/out/a.obj", "b.obj"}, {"x/out/a.obj", "y/out/a.obj", "b.obj"}},
      {{"run/a.obj", "run/b.obj"}, {"a.obj", "b.obj"}},
      {{"./a.obj", "a.obj"}, {"a.obj", "a.obj"}},
      {{"/abs/a.obj", "rel/a.obj"}, {"abs/a.obj", "rel/a.obj"}},
      {{"a/b.obj", "a/b.obj"}, {"b.obj", "b.obj"}},
      {{"x.pc2"}, {"x.pc2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skerrow::preview::distinctEnds(c.paths), c.labels) << c.paths[0];
}

TEST(PreviewPicture, LabelsAreDrawnInTheTopLeftOnly) {
  const PreviewImage image = render({cubeTile(0, 0, 0, "frame 12"), cubeTile(0, 0, 0)},
                                    tileLayout(256, 256, PreviewCamera::Front, 2));
  const auto ink = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = image.pixel(x, y);
        // Ink is nearly white in all three channels, which neither the background, the clay nor
        // the overlay tint reaches. The count of zero over the unlabelled tile confirms this.
        if (p[0] > 230 && p[1] > 230 && p[2] > 230) ++n;
      }
    return n;
  };
  EXPECT_GT(ink(0, 0, 128, 20), 40);    // the label's strokes
  EXPECT_EQ(ink(128, 0, 256, 256), 0);  // nothing past its end
  EXPECT_EQ(ink(256, 0, 512, 256), 0);  // the unlabelled tile
  // The text itself is drawn, not a box: another label, other pixels.
  const PreviewImage other = render({cubeTile(0, 0, 0, "frame 13"), cubeTile(0, 0, 0)},
                                    tileLayout(256, 256, PreviewCamera::Front, 2));
  // The two labels have the same length and differ in one digit, so a plain box or a fixed glyph
  // would give equal pictures.
  EXPECT_NE(image.rgb, other.rgb);
}

TEST(PreviewPicture, EmptyGridCellsAreMarked) {
  const PreviewImage image =
      render({cubeTile(0, 0, 0), cubeTile(1, 0, 0), cubeTile(2, 0, 0)}, tileLayout(64, 64));
  ASSERT_EQ(image.width, 128);  // two columns, two rows for three tiles
  ASSERT_EQ(image.height, 128);
  const std::uint8_t* empty = skerrow::preview::previewPalette().empty;
  // Three tiles fill the 2 x 2 grid in reading order, so the cell left over starts at (64, 64).
  // All of it must be the marking colour, without margin.
  for (int y = 64; y < 128; ++y)
    for (int x = 64; x < 128; ++x) ASSERT_EQ(std::memcmp(image.pixel(x, y), empty, 3), 0);
  // The corner of the second tile: a cell that has a tile keeps the normal background round its
  // mesh.
  EXPECT_TRUE(isBackground(image.pixel(64, 0)));
}

// --- The same every time ----------------------------------------------------------

std::vector<PreviewTile> smoothScene() {
  // A curved, labelled scene with an overlay both before and behind the mesh, so the repeat tests
  // cover shading, blending and text together.
  std::vector<double> points;
  Faces faces;
  sphere(48, 96, 1.0, &points, &faces);
  auto topology =
      PreviewTopology::fromFaces(faces.counts, faces.vertices, points.size() / 3, false);
  std::vector<PreviewTile> tiles;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> moved = points;
    // Each ball moves 0.4 further along x and leans by a tenth of its height, so the three tiles
    // differ although they share one topology.
    for (std::size_t i = 0; i < moved.size(); i += 3) moved[i] += 0.4 * k + 0.1 * moved[i + 1];
    PreviewTile tile;
    tile.label = "frame " + std::to_string(k + 1);
    tile.mesh = PreviewShape::fromPoints(topology, moved.data());
    // A cage of side 2.2 that follows the ball: half of it is 1.1, just past the leaning ball's
    // reach of about 1.005.
    tile.overlay =
        PreviewShape::fromPoints(cubeTopology(true), cubePoints(0.4 * k, 0, 0, 2.2).data());
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

TEST(PreviewRepeat, TwoRunsGiveTheSameBytes) {
  const std::vector<PreviewTile> tiles = smoothScene();
  const PreviewLayout layout = tileLayout(300, 220, PreviewCamera::Iso);
  std::string first, second, error;
  // Comparing encoded files and not pixels means the encoder too must add nothing that changes
  // between runs, such as a time stamp.
  ASSERT_TRUE(skerrow::preview::encodePng(render(tiles, layout), &first, &error)) << error;
  ASSERT_TRUE(skerrow::preview::encodePng(render(tiles, layout), &second, &error)) << error;
  EXPECT_EQ(first, second);
}

TEST(PreviewRepeat, OneThreadDrawsWhatManyDraw) {
  const std::vector<PreviewTile> tiles = smoothScene();
  const PreviewLayout layout = tileLayout(300, 220, PreviewCamera::Front);
  const PreviewImage many = render(tiles, layout);
  PreviewImage one;
  {
    // The limit of one thread holds while this object lives, so it ends with the block. The first
    // picture was drawn before it, with the usual number of threads.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = render(tiles, layout);
  }
  EXPECT_EQ(one.rgb, many.rgb);
}

// --- PNG ---------------------------------------------------------------------

struct DecodedPng {
  png_uint_32 width = 0, height = 0;
  // The -1 defaults are values no PNG header holds, so a field that was never read can't pass for
  // a right one; PNG_INTERLACE_NONE, for one, is 0.
  int bitDepth = 0, colourType = -1, interlace = -1;
  std::vector<std::uint8_t> rgb;
};

struct PngSource {
  const std::string* bytes;
  // Offset of the next byte to hand out; the read callback moves it on.
  std::size_t at = 0;
};

// Reads a PNG from memory and returns false when libpng reports an error; `out` may then be partly
// filled. It is meant for 8-bit RGB, the kind encodePng writes, as the rows have room for three
// bytes a pixel.
bool decodePng(const std::string& bytes, DecodedPng* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{&bytes};
  std::vector<png_bytep> rows;  // before setjmp: a jump back skips no destructor
  // libpng reports errors by jumping back here, where setjmp then returns non-zero. The reader has
  // to be freed on this way out as well as on the normal one.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t size) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    // A libpng read callback has to supply all the bytes asked for or raise an error. png_error
    // doesn't return, so the copy below never runs past the end of a cut-off file.
    if (s->at + size > s->bytes->size()) png_error(p, "short");
    std::memcpy(data, s->bytes->data() + s->at, size);
    s->at += size;
  });
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colourType,
               &out->interlace, nullptr, nullptr);
  out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
  rows.resize(out->height);
  // libpng fills an image through one pointer per row, all into the single flat buffer. At a width
  // of 194 row 1 starts at byte 582.
  for (png_uint_32 y = 0; y < out->height; ++y) rows[y] = out->rgb.data() + y * out->width * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

TEST(PreviewPng, ReadsBackAsEightBitRgbWithThePixels) {
  // The odd tile size gives rows of 194 * 3 = 582 bytes, which is not a multiple of four, so row
  // padding on either side would show as a mismatch.
  const PreviewImage image = render(smoothScene(), tileLayout(97, 61, PreviewCamera::Side));
  std::string bytes, error;
  ASSERT_TRUE(skerrow::preview::encodePng(image, &bytes, &error)) << error;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(bytes, &decoded));
  EXPECT_EQ(decoded.width, 194u);  // two columns of three tiles
  EXPECT_EQ(decoded.height, 122u);
  EXPECT_EQ(decoded.bitDepth, 8);
  EXPECT_EQ(decoded.colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(decoded.rgb, image.rgb);
}

TEST(PreviewPng, WritesTheFileWholeWithNothingLeftBeside) {
  TempDir dir;
  PreviewImage image = render({cubeTile(0, 0, 0)}, tileLayout(32, 32));
  std::string error;
  // An older file of the same name is put there first, so the test also covers replacing one.
  dir.write("out.png", "old");
  ASSERT_TRUE(skerrow::preview::writePng(planned(dir.file("out.png")), image, &error)) << error;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(dir.read("out.png"), &decoded));
  EXPECT_EQ(decoded.rgb, image.rgb);
  // The folder must hold the picture alone; a temporary file left by the writer would appear in
  // the list.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.png"});
}

TEST(PreviewPng, RefusesAnImageWithoutPixels) {
  std::string bytes, error;
  EXPECT_FALSE(skerrow::preview::encodePng(PreviewImage{}, &bytes, &error));
  EXPECT_FALSE(error.empty());
}

// --- Faces and bad tiles ---------------------------------------------------------

struct TopologyCase {
  const char* name;
  Faces faces;
  std::size_t vertices;
  // Each face is cut into a fan from its first corner, so n corners give n - 2 triangles: the
  // pentagon becomes 0 1 2, 0 2 3 and 0 3 4.
  std::vector<std::uint32_t> triangles;
  // Pairs of vertices, the lower index first and the pairs in rising order. The edge 1-4 between
  // the two quads appears once, so their eight sides make seven edges.
  std::vector<std::uint32_t> edges;
};
void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }

class PreviewFaces : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(PreviewFaces, FansTrianglesAndListsEachEdgeOnce) {
  const TopologyCase& t = GetParam();
  const auto topology =
      PreviewTopology::fromFaces(t.faces.counts, t.faces.vertices, t.vertices, true);
  EXPECT_EQ(topology->triangles, t.triangles);
  EXPECT_EQ(topology->edges, t.edges);
  // Every corner of every triangle is listed at its vertex.
  std::size_t listed = 0;
  // The triangles at vertex v are the entries of vertexTriangles from start[v] up to, but not
  // including, start[v + 1], so the start array needs one entry more than there are vertices. An
  // entry is a triangle's number, and three times it is the place of its first corner.
  for (std::size_t v = 0; v < t.vertices; ++v)
    for (std::uint32_t k = topology->vertexTriangleStart[v];
         k < topology->vertexTriangleStart[v + 1]; ++k) {
      const std::uint32_t* tri = topology->triangles.data() + 3 * topology->vertexTriangles[k];
      EXPECT_TRUE(tri[0] == v || tri[1] == v || tri[2] == v);
      ++listed;
    }
  // triangles.size() counts corners, not triangles. For the pentagon the vertices list 3, 1, 2, 2
  // and 1 triangles, nine in all, the same as three triangles of three corners.
  EXPECT_EQ(listed, topology->triangles.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faces, PreviewFaces,
    ::testing::Values(TopologyCase{"Triangle", {{3}, {2, 0, 1}}, 3, {2, 0, 1}, {0, 1, 0, 2, 1, 2}},
                      TopologyCase{"Pentagon",
                                   {{5}, {0, 1, 2, 3, 4}},
                                   5,
                                   {0, 1, 2, 0, 2, 3, 0, 3, 4},
                                   {0, 1, 0, 4, 1, 2, 2, 3, 3, 4}},
                      TopologyCase{"QuadsSharingAnEdge",
                                   {{4, 4}, {0, 1, 4, 3, 1, 2, 5, 4}},
                                   6,
                                   {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4},
                                   {0, 1, 0, 3, 1, 2, 1, 4, 2, 5, 3, 4, 4, 5}},
                      TopologyCase{"LinesAndPointsLeftOut",
                                   {{2, 1, 3}, {0, 1, 2, 0, 1, 2}},
                                   3,
                                   {0, 1, 2},
                                   {0, 1, 0, 2, 1, 2}}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) {
      return std::string(info.param.name);
    });

struct BadTileCase {
  const char* name;
  std::vector<PreviewTile> tiles;
  PreviewLayout layout;
  // A part of the expected message, not the whole of it, so a case pins only the words that
  // matter.
  const char* says;
};
void PrintTo(const BadTileCase& c, std::ostream* os) { *os << c.name; }

class PreviewRefuses : public ::testing::TestWithParam<BadTileCase> {};

TEST_P(PreviewRefuses, BadTilesAndLayoutsFailWithOneLine) {
  const BadTileCase& c = GetParam();
  PreviewImage image;
  std::string error;
  EXPECT_FALSE(skerrow::preview::renderPreview(c.tiles, c.layout, &image, &error));
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

std::vector<PreviewTile> withPoint(double value) {
  PreviewTile tile = cubeTile(0, 0, 0);
  // Element 4 is the y of vertex 1. It is set after the shape has been built, so the bad value
  // goes straight to the renderer; NaN and infinity both survive the cast to float.
  tile.mesh.points[4] = static_cast<float>(value);
  return {tile};
}

std::vector<PreviewTile> shortOfPoints() {
  PreviewTile tile = cubeTile(0, 0, 0);
  // 21 coordinates are seven points, one fewer than the topology's eight.
  tile.mesh.points.resize(21);
  return {tile};
}

std::vector<PreviewTile> withoutFaces() {
  PreviewTile tile;
  const std::vector<double> points = cubePoints(0, 0, 0);
  // The only face is a line of two corners, which yields no triangle. The eight points do match
  // the topology, so the count check passes. A good tile comes first, so the message has to name
  // tile 2.
  tile.mesh =
      PreviewShape::fromPoints(PreviewTopology::fromFaces({2}, {0, 1}, 8, false), points.data());
  return {cubeTile(0, 0, 0), tile};
}

std::vector<PreviewTile> overlayShort() {
  PreviewTile tile = cubeTile(0, 0, 0);
  tile.overlay = PreviewShape::fromPoints(cubeTopology(true), cubePoints(0, 0, 0).data());
  // One coordinate fewer leaves 23, so the last point is incomplete and not missing as a whole.
  tile.overlay.points.pop_back();
  return {tile};
}

// Each size case breaks one limit. 8193 is one past the tallest tile. Five tiles of 8192 in a row
// make 40960 x 8192, over 335 million pixels. And 126 tiles of 7937 make 1000062, just past the
// longest side, in a picture one pixel high.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewRefuses,
    ::testing::Values(
        BadTileCase{"NoTiles", {}, tileLayout(64, 64), "no meshes"},
        BadTileCase{"NoFaces", withoutFaces(), tileLayout(64, 64),
                    "tile 2: the mesh has no faces to draw"},
        BadTileCase{"PointsShort", shortOfPoints(), tileLayout(64, 64), "7 points for 8 vertices"},
        BadTileCase{"OverlayShort", overlayShort(), tileLayout(64, 64), "overlay"},
        BadTileCase{"NotANumber", withPoint(std::nan("")), tileLayout(64, 64), "not a finite"},
        BadTileCase{"Infinite", withPoint(HUGE_VAL), tileLayout(64, 64), "not a finite"},
        BadTileCase{"ZeroWide", {cubeTile(0, 0, 0)}, tileLayout(0, 64), "out of range"},
        BadTileCase{"TooTall", {cubeTile(0, 0, 0)}, tileLayout(64, 8193), "out of range"},
        BadTileCase{"NegativeColumns",
                    {cubeTile(0, 0, 0)},
                    tileLayout(64, 64, PreviewCamera::Front, -1),
                    "negative"},
        BadTileCase{"SheetTooBig", std::vector<PreviewTile>(5, cubeTile(0, 0, 0)),
                    tileLayout(8192, 8192, PreviewCamera::Front, 5), "40960x8192 pixels"},
        // Few pixels, but wider than a PNG may be.
        BadTileCase{"SheetTooWide", std::vector<PreviewTile>(126, cubeTile(0, 0, 0)),
                    tileLayout(7937, 1, PreviewCamera::Front, 126),
                    "1000062x1 pixels, more than the 1000000 a side"}),
    [](const ::testing::TestParamInfo<BadTileCase>& info) { return std::string(info.param.name); });

TEST(PreviewLimits, LargestTileAndSheetAreAccepted) {
  std::string error;
  EXPECT_TRUE(skerrow::preview::checkPreviewLayout(1, tileLayout(8192, 1), &error)) << error;
  // Four tiles in two columns make 16384 x 16384, about 268 million pixels, which still passes. A
  // fifth tile starts a third row and brings it to about 403 million.
  EXPECT_TRUE(skerrow::preview::checkPreviewLayout(
      4, tileLayout(8192, 8192, PreviewCamera::Front, 2), &error))
      << error;
  EXPECT_FALSE(skerrow::preview::checkPreviewLayout(
      5, tileLayout(8192, 8192, PreviewCamera::Front, 2), &error));
}

// --- Frames a run keeps -----------------------------------------------------------

struct SpreadCase {
  const char* name;
  std::size_t count;
  // True marks a frame that was not made; an empty list means that none was skipped.
  std::vector<bool> skip;
  std::size_t wanted;
  std::vector<std::size_t> picked;
};
void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.name; }

class PreviewSpread : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(PreviewSpread, PicksFramesEvenlyAmongThoseMade) {
  const SpreadCase& c = GetParam();
  EXPECT_EQ(skerrow::preview::spreadFrames(c.count, c.skip, c.wanted), c.picked);
}

// The picks take even steps over the frames that remain, first and last included, with halves
// rounded up. For 48 frames and three picks the middle is 47 / 2 = 23.5, so 24; for 23 and five
// the step is 5.5, which gives 0, 6, 11, 17 and 22.
INSTANTIATE_TEST_SUITE_P(
    Runs, PreviewSpread,
    ::testing::Values(
        SpreadCase{"FirstMiddleLast", 48, {}, 3, {0, 24, 47}},
        SpreadCase{"OddRun", 5, {}, 3, {0, 2, 4}}, SpreadCase{"FewerThanWanted", 2, {}, 3, {0, 1}},
        SpreadCase{"OneFrame", 1, {}, 3, {0}}, SpreadCase{"NoFrames", 0, {}, 3, {}},
        SpreadCase{"NoneWanted", 4, {}, 0, {}},
        SpreadCase{"SkippedAreNotShown", 6, {true, false, true, false, false, true}, 3, {1, 3, 4}},
        SpreadCase{"AllSkipped", 3, {true, true, true}, 3, {}},
        SpreadCase{"FiveOfTwentyThree", 23, {}, 5, {0, 6, 11, 17, 22}}),
    [](const ::testing::TestParamInfo<SpreadCase>& info) { return std::string(info.param.name); });

TEST(PreviewRecorderTest, MatricesPlaceTheMeshAndDriverWhereTheSceneHasThem) {
  skerrow::Mesh cube;
  cube.points = cubePoints(0, 0, 0);
  cube.faceCounts = kCubeFaces.counts;
  cube.faceVertices = kCubeFaces.vertices;
  const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // Row vectors: translation in the last row; this one moves by +2 in x.
  const double moved[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 1}};
  TempDir dir;
  // Both recorders get the same labels and points below, so the matrices are the one thing that
  // differs between their files.
  skerrow::preview::PreviewRecorder plain(cube, nullptr), placed(cube, nullptr);
  placed.setMatrices(moved, identity);
  for (auto* recorder : {&plain, &placed}) {
    recorder->add("a", cube.points, nullptr);
    recorder->add("b", cubePoints(0, 1, 0), nullptr);
  }
  EXPECT_EQ(placed.size(), 2u);
  std::string error;
  const PreviewLayout layout = tileLayout(100, 100, PreviewCamera::Front, 2);
  ASSERT_TRUE(plain.write(planned(dir.file("plain.png")), layout, &error)) << error;
  ASSERT_TRUE(placed.write(planned(dir.file("placed.png")), layout, &error)) << error;
  // Moved as a whole, the sheet's one camera frames the same picture.
  EXPECT_EQ(dir.read("plain.png"), dir.read("placed.png"));
  // A driver left where it was now sits 2 units to the left of the mesh.
  skerrow::preview::PreviewRecorder withDriver(cube, &cube);
  withDriver.setMatrices(moved, identity);
  // The third argument is the driver's points for this frame. Mesh and driver get the same ones,
  // so the distance between them in the picture comes from the matrices alone.
  withDriver.add("", cube.points, &cube.points);
  ASSERT_TRUE(withDriver.write(planned(dir.file("driver.png")), tileLayout(200, 100), &error))
      << error;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(dir.read("driver.png"), &decoded));
  // The decoded bytes are put into a PreviewImage so that pixel() and coverage() work on a picture
  // read from disk.
  PreviewImage image;
  image.width = 200;
  image.height = 100;
  image.rgb = decoded.rgb;
  // Union from x = -0.5 to 2.5: the shaded cube on the right, orange on the left.
  int orangeLeft = 0, orangeRight = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      if (p[0] - p[2] > 100) ++(x < 100 ? orangeLeft : orangeRight);
    }
  EXPECT_GT(orangeLeft, 50);
  EXPECT_EQ(orangeRight, 0);
  // The mesh is filled while the driver is drawn as edges only, so the right half covers more
  // pixels although the two cubes are equal in size.
  EXPECT_GT(coverage(image, 100, 0, 100, 100).count, coverage(image, 0, 0, 100, 100).count);
}

TEST(PreviewRecorderTest, PointsOfTheWrongCountFailTheDrawing) {
  skerrow::Mesh cube;
  cube.points = cubePoints(0, 0, 0);
  cube.faceCounts = kCubeFaces.counts;
  cube.faceVertices = kCubeFaces.vertices;
  skerrow::preview::PreviewRecorder recorder(cube, nullptr);
  // Nine coordinates make three points for a cube of eight. The test expects the failure from
  // write, which must then leave no file.
  recorder.add("short", std::vector<double>(9, 0.0), nullptr);
  TempDir dir;
  std::string error;
  EXPECT_FALSE(recorder.write(planned(dir.file("x.png")), tileLayout(32, 32), &error));
  EXPECT_NE(error.find("3 points for 8 vertices"), std::string::npos) << error;
  EXPECT_FALSE(dir.exists("x.png"));
}

// --- The program ---------------------------------------------------------------------

const std::string kProgram = SKERROW_PROGRAM_PATH;

// The cube of cubePoints(0, 0, 0) and kCubeFaces as OBJ text, where vertices count from 1. Keep
// the vertex order the same in both: the caches drawn with this file's faces take their points
// from cubePoints.
const char* kCubeObj =
    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\nv 0.5 0.5 -0.5\n"
    "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv -0.5 0.5 0.5\nv 0.5 0.5 0.5\n"
    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";

// A cache of the cube's points at three frames, moving along x.
std::string cubeCache(std::size_t points = 8) {
  skerrow::meshio::PointCache cache;
  cache.pointCount = points;
  cache.sampleCount = 3;
  cache.start = 10.0f;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> p = cubePoints(0.5 * k, 0, 0);
    // Changes nothing for eight points. For nine it adds one at the origin to each frame, which
    // gives a well-formed cache that doesn't fit the cube.
    p.resize(3 * points, 0.0);
    cache.points.insert(cache.points.end(), p.begin(), p.end());
  }
  return skerrow::meshio::encodePointCache(cache);
}

void fillInputs(const TempDir& dir) {
  dir.write("cube.obj", kCubeObj);
  // Three vertices and no face: a mesh that can be read but not drawn.
  dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  dir.write("empty.obj", "");
  dir.write("cube.pc2", cubeCache());
  dir.write("nine.pc2", cubeCache(9));
  // An OBJ file under a picture's name: what an output clashes with.
  dir.write("cube.png", kCubeObj);
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_directory(dir.path() / "folder.png");
  // Opening a FIFO to read waits until somebody writes to it, and here nobody does. A program that
  // opened it in the plain way would hang and not report an error.
  mkfifo(dir.file("fifo.obj").c_str(), 0600);
}

TEST(PreviewProgram, DrawsEveryFrameOfACacheIntoOneSheet) {
  TempDir dir;
  fillInputs(dir);
  const ProgramRun run =
      runProgram(kProgram,
                 {"preview", "--output", "sheet.png", "--size", "64x48", "--columns", "2",
                  "--geometry", "cube.obj", "--overlay", "cube.obj", "--camera", "top", "cube.pc2"},
                 dir.path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("wrote sheet.png: 3 tiles"), std::string::npos) << run.err;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(dir.read("sheet.png"), &decoded));
  // Three frames in two columns take two rows, so the sheet is 2 * 64 by 2 * 48.
  EXPECT_EQ(decoded.width, 128u);
  EXPECT_EQ(decoded.height, 96u);
}

TEST(PreviewProgram, DemoDrawsTheRestPoseAndFramesAfterIt) {
  TempDir dir;
  const ProgramRun run =
      runProgram(kProgram, {"demo", "--frames", "3", "--output", "demo"}, dir.path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("rest pose and 2 frames, the cage in orange: demo/preview.png"),
            std::string::npos)
      << run.err;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(dir.read("demo/preview.png"), &decoded));
  // Three tiles in a row: the rest pose, frames 2 and 3 (frame 1 is at rest).
  EXPECT_EQ(decoded.width, 3 * decoded.height);
  // The cage shows in each, and the mesh moves from tile to tile.
  PreviewImage image;
  image.width = static_cast<int>(decoded.width);
  image.height = static_cast<int>(decoded.height);
  image.rgb = decoded.rgb;
  // Tiles are square in the demo's picture, so the height of its single row is also the width of a
  // tile.
  const int side = image.height;
  std::vector<Coverage> tiles;
  for (int k = 0; k < 3; ++k) {
    tiles.push_back(coverage(image, k * side, 0, side, side));
    int orange = 0;
    for (int y = 0; y < side; ++y)
      for (int x = k * side; x < (k + 1) * side; ++x) {
        const std::uint8_t* p = image.pixel(x, y);
        if (p[0] > 200 && p[2] < 100) ++orange;
      }
    EXPECT_GT(orange, 200) << "tile " << k;
  }
  // The centre is taken over mesh and cage together, since both differ from the background.
  EXPECT_GT(tiles[2].centreX(), tiles[0].centreX() + 3);  // the demo bends towards +x
}

TEST(PreviewProgram, WrapDrawsItsFirstMiddleAndLastFrames) {
  TempDir dir;
  ASSERT_EQ(
      runProgram(kProgram, {"demo", "--frames", "5", "--output", "in", "-q"}, dir.path().string())
          .status,
      0);
  // The list ends with --preview and no value. Each run below copies it and adds its own picture
  // name, which therefore has to come right after the copy.
  const std::vector<std::string> wrap = {
      "wrap",       "--rest-driver",   "in/rest_driver.obj", "--driver",       "in/driver.####.obj",
      "--geometry", "in/geometry.obj", "--output",           "out/o.####.obj", "--frames",
      "1-5",        "--preview"};
  std::vector<std::string> args = wrap;
  args.push_back("sheet.png");
  const ProgramRun run = runProgram(kProgram, args, dir.path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("wrote sheet.png: 3 frames"), std::string::npos) << run.err;
  DecodedPng decoded;
  ASSERT_TRUE(decodePng(dir.read("sheet.png"), &decoded));
  // No size is given, so this also pins the default tile of 384 x 384.
  EXPECT_EQ(decoded.width, 3 * 384u);
  EXPECT_EQ(decoded.height, 384u);
  // Frames 1, 3 and 5: the mesh moves on from tile to tile.
  PreviewImage image;
  image.width = static_cast<int>(decoded.width);
  image.height = static_cast<int>(decoded.height);
  image.rgb = decoded.rgb;
  const Coverage first = coverage(image, 0, 0, 384, 384);
  const Coverage middle = coverage(image, 384, 0, 384, 384);
  const Coverage last = coverage(image, 768, 0, 384, 384);
  EXPECT_LT(first.centreX(), middle.centreX());
  EXPECT_LT(middle.centreX(), last.centreX());

  // A picture is an output like the others: never an input, whatever the
  // input is called.
  const std::string geometry = dir.read("in/geometry.obj");
  // The mesh is saved again under a .png name so that the output passes the check on its ending
  // and gets as far as the comparison with the inputs.
  dir.write("in/geometry.png", geometry);
  args = wrap;
  // Replaces the value that follows the option. Stopping one short of the end keeps args[i + 1]
  // inside the list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--geometry") args[i + 1] = "in/geometry.png";
  args.push_back("in/geometry.png");
  const ProgramRun clash = runProgram(kProgram, args, dir.path().string());
  EXPECT_EQ(clash.status, 2) << clash.err;
  EXPECT_NE(clash.err.find("--preview in/geometry.png is the input --geometry in/geometry.png"),
            std::string::npos)
      << clash.err;
  // The refused run must not have touched the input it would have overwritten.
  EXPECT_EQ(dir.read("in/geometry.png"), geometry);
  // And it is written only under a name that says PNG.
  args = wrap;
  args.push_back("sheet.jpg");
  const ProgramRun named = runProgram(kProgram, args, dir.path().string());
  EXPECT_EQ(named.status, 2) << named.err;
  EXPECT_NE(named.err.find("--preview sheet.jpg: pictures are written as PNG, so the name must "
                           "end in .png"),
            std::string::npos)
      << named.err;
  EXPECT_FALSE(dir.exists("sheet.jpg"));

  // A geometry with nothing to draw is refused before any frame is made.
  dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  args = wrap;
  args.push_back("points.png");
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--geometry") args[i + 1] = "points.obj";
    // The frames get a folder that doesn't exist yet, so its absence afterwards shows that no
    // frame was written.
    if (args[i] == "--output") args[i + 1] = "points/o.####.obj";
  }
  const ProgramRun faceless = runProgram(kProgram, args, dir.path().string());
  EXPECT_EQ(faceless.status, 3) << faceless.err;
  EXPECT_NE(
      faceless.err.find("points.obj: the mesh has no faces to draw, for --preview points.png"),
      std::string::npos)
      << faceless.err;
  EXPECT_FALSE(dir.exists("points"));
  EXPECT_FALSE(dir.exists("points.png"));
}

struct BadRunCase {
  const char* name;
  std::vector<std::string> args;
  // In the cases below, 2 goes with arguments that are wrong in themselves or clash, 3 with an
  // input that can't be read or doesn't fit, and 4 with an output that can't be written.
  int status;
  const char* says;
};
void PrintTo(const BadRunCase& c, std::ostream* os) { *os << c.name; }

class PreviewProgramRefuses : public ::testing::TestWithParam<BadRunCase> {};

TEST_P(PreviewProgramRefuses, OneLineAnExitStatusAndNoPicture) {
  const BadRunCase& c = GetParam();
  TempDir dir;
  fillInputs(dir);
  // Taken after the inputs are in place, so that any file the run adds or leaves behind changes
  // the list.
  const std::vector<std::string> before = dir.list();
  std::vector<std::string> args = {"preview"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramRun run = runProgram(kProgram, args, dir.path().string());
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  // Needed before the next check: for an empty string, find gives npos and size() - 1 wraps round
  // to the same value, so silence would pass as one line.
  ASSERT_FALSE(run.err.empty());
  // The first newline has to be the last character, which means exactly one complete line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(dir.list(), before);  // nothing written, nothing left behind
  // Some cases name cube.obj as the output or as a folder above it; its contents must be the same
  // afterwards.
  EXPECT_EQ(dir.read("cube.obj"), kCubeObj);
}

// cube.png holds OBJ text, so naming it as both mesh and output passes the check on the ending and
// meets the clash with the input. Naming cube.obj as the output stops earlier, at the ending.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewProgramRefuses,
    ::testing::Values(
        BadRunCase{"MissingMesh", {"--output", "o.png", "gone.obj"}, 3, "gone.obj: cannot read"},
        BadRunCase{"EmptyFile", {"--output", "o.png", "empty.obj"}, 3, "empty.obj"},
        BadRunCase{
            "NoFaces", {"--output", "o.png", "points.obj"}, 3, "points.obj: the mesh has no faces"},
        BadRunCase{"MeshIsADirectory", {"--output", "o.png", "folder"}, 3, "folder: cannot read"},
        BadRunCase{"MissingOverlay",
                   {"--output", "o.png", "--overlay", "cage.obj", "cube.obj"},
                   3,
                   "cage.obj: cannot read"},
        BadRunCase{"CacheWithoutFaces", {"--output", "o.png", "cube.pc2"}, 2, "--geometry"},
        BadRunCase{"CacheOfOtherPoints",
                   {"--output", "o.png", "--geometry", "cube.obj", "nine.pc2"},
                   3,
                   "nine.pc2: 9 points for the 8 vertices"},
        BadRunCase{
            "ZeroWidth", {"--output", "o.png", "--size", "0x64", "cube.obj"}, 2, "out of range"},
        BadRunCase{
            "TooHigh", {"--output", "o.png", "--size", "64x8193", "cube.obj"}, 2, "out of range"},
        BadRunCase{"SizeNotWxH", {"--output", "o.png", "--size", "64", "cube.obj"}, 2, "--size 64"},
        BadRunCase{
            "SizeNegative", {"--output", "o.png", "--size", "-4x4", "cube.obj"}, 2, "--size"},
        BadRunCase{
            "UnknownCamera", {"--output", "o.png", "--camera", "back", "cube.obj"}, 2, "back"},
        BadRunCase{
            "ZeroColumns", {"--output", "o.png", "--columns", "0", "cube.obj"}, 2, "--columns"},
        BadRunCase{"NoMeshes", {"--output", "o.png"}, 2, "meshes"},
        BadRunCase{"OutputIsTheMesh",
                   {"--output", "cube.png", "cube.png"},
                   2,
                   "--output cube.png is the input cube.png"},
        BadRunCase{"OutputIsTheOverlay",
                   {"--output", "cube.png", "--overlay", "cube.png", "cube.obj"},
                   2,
                   "--output cube.png is the input --overlay cube.png"},
        BadRunCase{"OutputIsNotNamedPng",
                   {"--output", "o.jpg", "cube.obj"},
                   2,
                   "--output o.jpg: pictures are written as PNG, so the name must end in .png"},
        BadRunCase{"OutputHasNoExtension",
                   {"--output", "cube.obj", "cube.obj"},
                   2,
                   "--output cube.obj: pictures are written as PNG"},
        BadRunCase{"OutputIsADirectory",
                   {"--output", "folder.png", "cube.obj"},
                   4,
                   "folder.png: cannot write"},
        BadRunCase{"MeshIsAFifo",
                   {"--output", "o.png", "fifo.obj"},
                   3,
                   "fifo.obj: cannot read: it is a FIFO, not a regular file"},
        BadRunCase{"OutputUnderAFile",
                   {"--output", "cube.obj/o.png", "cube.obj"},
                   4,
                   "cube.obj/o.png: cannot write"}),
    [](const ::testing::TestParamInfo<BadRunCase>& info) { return std::string(info.param.name); });

}  // namespace
