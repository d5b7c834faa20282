// Meshes coloured by a measure: the ramp from values to colours, the
// legend along a tile's foot and the colours on the surface.

#include "preview/colour_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "preview/measure_colours.h"
#include "preview/preview.h"
#include "tear/thresholds.h"

namespace skerrow::preview {
namespace {

using Rgb = std::vector<std::uint8_t>;

// ColourRamp::colour writes three bytes through a bare pointer, so the vector must already hold
// three elements when data() is passed.
Rgb colourOf(const ColourRamp& ramp, float value) {
  Rgb rgb(3);
  ramp.colour(value, rgb.data());
  return rgb;
}

TEST(ColourRampTest, BlendsBetweenStopsOnItsScaleAndHoldsItsEndsBeyondThem) {
  ColourRamp linear;
  linear.stops = {{0.0f, {0, 0, 0}}, {1.0f, {200, 100, 0}}, {3.0f, {200, 100, 200}}};
  ColourRamp log = linear;
  log.logarithmic = true;
  // The log ramp starts as a copy of the linear one and keeps its colours; only the stop values
  // move, to 1/4, 1 and 4. They are equal steps apart in logarithm, so 0.5 lies a quarter of the
  // way along the scale.
  log.stops[0].value = 0.25f;
  log.stops[1].value = 1.0f;
  log.stops[2].value = 4.0f;
  const struct {
    const ColourRamp* ramp;
    float value;
    Rgb rgb;
    // Measured over the whole scale, not between two stops: 0.5 on the linear ramp is 0.5 / 3 =
    // 1/6 of the way, though its colour is half of the first blend.
    double position;
  } cases[] = {
      {&linear, 0.5f, {100, 50, 0}, 1.0 / 6},
      {&linear, 2.0f, {200, 100, 100}, 2.0 / 3},
      {&linear, -5.0f, {0, 0, 0}, 0.0},
      {&linear, 9.0f, {200, 100, 200}, 1.0},
      {&linear, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}, 0.0},
      {&log, 0.5f, {100, 50, 0}, 0.25},  // halfway from 1/4 to 1 on a log scale
      {&log, 2.0f, {200, 100, 100}, 0.75},
      {&log, 0.0f, {0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colourOf(*c.ramp, c.value), c.rgb) << c.value;
    EXPECT_NEAR(c.ramp->position(c.value), c.position, 1e-6) << c.value;
  }
  // Several values give one flat array, three bytes each in the order of the input, which is the
  // layout a mesh takes for its vertices.
  EXPECT_EQ(linear.colours({0.5f, 2.0f}), (Rgb{100, 50, 0, 200, 100, 100}));
}

TEST(MeasureColoursTest, StretchAndSquashAreTwoHuesAndTheRestIsClay) {
  const Rgb rest = stretchColours({1.0f});
  const Rgb torn = stretchColours({tear::kTornStretch});
  const Rgb squashed = stretchColours({1.0f / tear::kTornStretch});
  EXPECT_EQ(stretchColours({1.1f}), rest);    // within a quarter of the rest length
  EXPECT_GT(torn[0], torn[2] + 100);          // orange
  EXPECT_GT(squashed[2], squashed[0] + 100);  // blue
  // Entries 0 and 3 have the same risk of 0.0. Only the index list in the second argument sets
  // entry 3 apart, so it must get a colour other than clay while entry 0 stays clay.
  const Rgb risk = tearRiskColours({0.0f, tear::kRiskWarning, 10.0f, 0.0f}, {3});
  EXPECT_EQ(Rgb(risk.begin(), risk.begin() + 3), rest);
  EXPECT_GT(risk[3], risk[5] + 100);
  EXPECT_NE(Rgb(risk.begin() + 6, risk.begin() + 9), Rgb(risk.begin() + 3, risk.begin() + 6));
  EXPECT_NE(Rgb(risk.begin() + 9, risk.end()), rest);  // zero area
  ASSERT_EQ(tearRiskLegend()->swatches.size(), 1u);
  EXPECT_EQ(tearRiskLegend()->title, "tear risk - flagged above 1.5");
  EXPECT_EQ(tearRiskLegend()->ticks[1].text, "1.5");
}

// A square facing the front camera, each corner its own colour.
PreviewTile square(Rgb colours) {
  PreviewTile tile;
  tile.mesh.topology = PreviewTopology::fromFaces({4}, {0, 1, 2, 3}, 4, false);
  tile.mesh.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // An empty list leaves the square unpainted; otherwise the renderer wants three bytes for each
  // of the four vertices.
  tile.mesh.colours = std::move(colours);
  return tile;
}

TEST(ColouredTileTest, TheSurfaceTakesItsVerticesColoursAndTheLegendTheFoot) {
  const Rgb red = {220, 20, 20, 220, 20, 20, 220, 20, 20, 220, 20, 20};
  PreviewLayout layout;
  layout.tileWidth = layout.tileHeight = 256;
  PreviewImage plain, painted, legended;
  std::string error;
  ASSERT_TRUE(renderPreview({square({})}, layout, &plain, &error)) << error;
  ASSERT_TRUE(renderPreview({square(red)}, layout, &painted, &error)) << error;
  const std::uint8_t* middle = painted.pixel(128, 128);
  EXPECT_GT(middle[0], 150);
  EXPECT_LT(middle[1], 40);
  // Unpainted clay has red less than 60 above blue, so the strong red in the painted tile can only
  // have come from the vertex colours.
  EXPECT_LT(plain.pixel(128, 128)[0] - plain.pixel(128, 128)[2], 60);  // clay

  PreviewTile tile = square(red);
  tile.legend = stretchLegend();
  ASSERT_TRUE(renderPreview({tile}, layout, &legended, &error)) << error;
  const LabelMetrics label = labelMetrics(256, 256);
  // The band has to be worked out from the label metrics of a 256 x 256 tile, the size drawn here,
  // or the rows searched below would not be the legend's.
  const int band = legendBand(*stretchLegend(), label, 256);
  ASSERT_GT(band, 0);
  // The foot holds the legend's bar, from blue to red; the square is
  // framed above it.
  bool blue = false, orange = false;
  for (int y = 256 - band; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const std::uint8_t* p = legended.pixel(x, y);
      blue = blue || (p[2] > 180 && p[0] < 100);
      orange = orange || (p[0] > 200 && p[2] < 80);
    }
  EXPECT_TRUE(blue);
  EXPECT_TRUE(orange);
  // The row just above the band must match the plain picture's corner in red across the full
  // width: neither the square nor the legend may reach into it.
  for (int x = 0; x < 256; ++x)
    EXPECT_EQ(legended.pixel(x, 256 - band - 1)[0], plain.pixel(0, 0)[0]) << x;
}

TEST(ColouredTileTest, ColoursForTheWrongNumberOfVerticesAreRefused) {
  PreviewImage image;
  std::string error;
  // Three bytes make one colour, too few for the square's four vertices. The message counts tiles
  // from 1.
  EXPECT_FALSE(renderPreview({square({1, 2, 3})}, PreviewLayout{}, &image, &error));
  EXPECT_EQ(error, "tile 1: the mesh has 1 colours for 4 vertices");
}

}  // namespace
}  // namespace skerrow::preview
