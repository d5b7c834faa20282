#pragma once
// Meshes coloured by a per-vertex measure: a colour ramp from values to
// colours, and the legend that says what the colours mean, drawn along
// the foot of a tile.

#include <cstdint>
#include <string>
#include <vector>

#include "preview/label.h"
#include "preview/preview.h"
#include "preview/raster.h"

namespace skerrow::preview {

struct ColourStop {
  float value;
  std::uint8_t rgb[3];
};

// Colours blended between stops of increasing value, on a logarithmic
// scale when asked (every stop's value then above 0); values beyond the
// first or last stop take its colour, and a value that is not a number
// the first's.
struct ColourRamp {
  std::vector<ColourStop> stops;
  bool logarithmic = false;

  void colour(float value, std::uint8_t rgb[3]) const;
  // Where `value` lies from the first stop (0) to the last (1), on the
  // ramp's scale.
  double position(float value) const;
  // r, g, b per value.
  std::vector<std::uint8_t> colours(const std::vector<float>& values) const;
};

struct PreviewLegend {
  std::string title;
  ColourRamp ramp;  // drawn as a bar from its first stop to its last
  struct Tick {
    float value;
    std::string text;
  };
  std::vector<Tick> ticks;  // marked under the bar
  // Colours outside the ramp, each shown as a swatch beside the title
  // with what it means.
  struct Swatch {
    std::uint8_t rgb[3];
    std::string text;
  };
  std::vector<Swatch> swatches;
};

// The band at the foot of a tile `width` pixels wide that the legend
// takes, in pixels: a row for its title (and its swatches, when they fit
// beside it; a row of their own otherwise), one for the bar and one for
// the ticks' numbers. 0 where labels are too small to read (no legend is
// drawn then).
int legendBand(const PreviewLegend& legend, const LabelMetrics& label, int width);

// Draws the legend into the band at the tile's foot.
void drawLegend(const TileView& tile, const PreviewLegend& legend, const LabelMetrics& label);

// The shaded colour of a surface point of a shape with vertex colours
// (weights of the triangle's three corners, `light` from 0 to 1); false,
// leaving `rgb` alone, when the shape has none.
bool shadeColours(const PreviewShape& shape, const std::uint32_t* triangle, const double weights[3],
                  double light, double rgb[3]);

}  // namespace skerrow::preview
