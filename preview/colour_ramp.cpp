/*
 * Maps values to colours along a ramp of stops, and draws the legend that explains the mapping.
 * The bar in drawLegend is painted through ColourRamp::colour and its ticks are placed through
 * position, so both follow the ramp that colours the values. legendBand gives the height
 * drawLegend covers at the bottom of a tile, and the two agree only for the same legend, label
 * metrics and width. Stops are expected in ascending order, and above zero when the ramp is
 * logarithmic.
 */
#include "preview/colour_ramp.h"

#include <algorithm>
#include <cmath>

namespace skerrow::preview {

namespace {

// How much of a coloured surface the headlight's angle darkens: less than
// the clay, so that colours keep their hue on the sides turned away.
constexpr double kColourAmbient = 0.45;

}  // namespace

// Measures along the whole ramp, from the first stop to the last, ignoring those between. On a
// logarithmic ramp from 1 to 100, 10 sits at 0.5. NaN gives 0, and values outside the ramp are
// pinned to its ends before their logarithm would be taken.
double ColourRamp::position(float value) const {
  if (stops.size() < 2 || !(value == value)) return 0.0;
  const auto scale = [this](double v) { return logarithmic ? std::log(v) : v; };
  const double lo = scale(stops.front().value), hi = scale(stops.back().value);
  if (!(value > stops.front().value)) return 0.0;
  if (!(value < stops.back().value)) return 1.0;
  return hi > lo ? (scale(value) - lo) / (hi - lo) : 0.0;
}

void ColourRamp::colour(float value, std::uint8_t rgb[3]) const {
  if (stops.empty()) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  const ColourStop* below = &stops.front();
  const ColourStop* above = &stops.front();
  // Ends with below on the last stop under the value and above on the first at or over it. With
  // stops 0, 10 and 20, the value 12 lies between 10 and 20 and t is 0.2. Outside the ramp both
  // point at the same end stop; NaN skips the search and takes the first stop's colour.
  if (value == value)
    for (const ColourStop& stop : stops) {
      above = &stop;
      if (stop.value >= value) break;
      below = &stop;
    }
  if (below == above || !(value > below->value)) {
    std::copy(below->rgb, below->rgb + 3, rgb);
    return;
  }
  // A value on a stop takes that stop's exact colour. Two stops at one value make a hard step, and
  // the value itself gets the earlier one's colour.
  if (!(value < above->value)) {
    std::copy(above->rgb, above->rgb + 3, rgb);
    return;
  }
  const auto scale = [this](double v) { return logarithmic ? std::log(v) : v; };
  const double t =
      (scale(value) - scale(below->value)) / (scale(above->value) - scale(below->value));
  for (int c = 0; c < 3; ++c)
    rgb[c] =
        static_cast<std::uint8_t>(std::lround(below->rgb[c] + t * (above->rgb[c] - below->rgb[c])));
}

std::vector<std::uint8_t> ColourRamp::colours(const std::vector<float>& values) const {
  std::vector<std::uint8_t> rgb(3 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) colour(values[i], &rgb[3 * i]);
  return rgb;
}

namespace {

// The width of the swatches drawn in a row, each a square, its text and
// room before the next.
int swatchesWidth(const PreviewLegend& legend, const LabelMetrics& label) {
  int width = 0;
  for (const PreviewLegend::Swatch& swatch : legend.swatches)
    width += 4 * label.pad + label.band - label.pad + labelWidth(swatch.text, label);
  return width;
}

bool swatchesBesideTitle(const PreviewLegend& legend, const LabelMetrics& label, int width) {
  return label.pad + labelWidth(legend.title, label) + swatchesWidth(legend, label) <= width;
}

}  // namespace

int legendBand(const PreviewLegend& legend, const LabelMetrics& label, int width) {
  if (label.scale == 0) return 0;
  // Three rows hold the title, the bar and the tick numbers; swatches that do not fit beside the
  // title take a fourth.
  const int rows = legend.swatches.empty() || swatchesBesideTitle(legend, label, width) ? 3 : 4;
  return rows * label.band + 2 * label.pad;
}

void drawLegend(const TileView& tile, const PreviewLegend& legend, const LabelMetrics& label) {
  const int band = legendBand(legend, label, tile.width);
  if (band == 0 || band >= tile.height || legend.ramp.stops.empty()) return;
  const int top = tile.height - band;
  const std::uint8_t shade[3] = {0, 0, 0};
  for (int y = top; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x) blend(tile.at(x, y), shade, 0.35);
  // A label drawn with its box's corner at (x, y) of the tile: labels
  // keep a pad's room above and left of their box.
  const auto text = [&](int x, int y, const std::string& what) {
    // Takes off the pad that drawLabel puts back, then clamps so that the corner stays inside the
    // tile and the view passed on is at least one pixel each way.
    x = std::clamp(x - label.pad, 0, tile.width - 1);
    y = std::clamp(y - label.pad, 0, tile.height - 1);
    TileView at = tile;
    at.origin = tile.at(x, y);
    at.width = tile.width - x;
    at.height = tile.height - y;
    drawLabel(at, what, label);
  };
  text(label.pad, top, legend.title);
  const bool beside = swatchesBesideTitle(legend, label, tile.width);
  int swatchX = beside ? label.pad + labelWidth(legend.title, label) : 0;
  const int swatchTop = beside ? top : top + label.band;
  const int swatchSide = label.band - 2 * label.pad;
  for (const PreviewLegend::Swatch& swatch : legend.swatches) {
    swatchX += 4 * label.pad;
    const int y0 = swatchTop + 2 * label.pad;
    for (int y = y0; y < y0 + swatchSide && y < tile.height; ++y)
      for (int x = swatchX; x < swatchX + swatchSide && x < tile.width; ++x)
        std::copy(swatch.rgb, swatch.rgb + 3, tile.at(x, y));
    text(swatchX + swatchSide + label.pad, swatchTop, swatch.text);
    swatchX += swatchSide + label.pad + labelWidth(swatch.text, label);
  }
  // The bar, with room at either end for the first and last numbers.
  const int margin = 4 * label.band;
  // On a narrow tile the margin gives way to a quarter of the width, and x1 stays past x0, so the
  // bar has at least one column and the division by x1 - x0 is never by zero.
  const int x0 = std::min(margin, tile.width / 4), x1 = std::max(x0 + 1, tile.width - margin);
  const int barTop = tile.height - 2 * label.band - label.pad;
  const int barBottom = barTop + label.band - 2 * label.pad;
  const ColourRamp& ramp = legend.ramp;
  // The inverse of ColourRamp::position: on a logarithmic ramp from 1 to 100, t = 0.5 gives 10.
  const auto valueAt = [&](double t) {
    const auto scale = [&](double v) { return ramp.logarithmic ? std::log(v) : v; };
    const double lo = scale(ramp.stops.front().value), hi = scale(ramp.stops.back().value);
    const double v = lo + t * (hi - lo);
    return static_cast<float>(ramp.logarithmic ? std::exp(v) : v);
  };
  for (int x = x0; x < x1; ++x) {
    std::uint8_t rgb[3];
    // The added half samples the ramp at the centre of each column.
    ramp.colour(valueAt((x - x0 + 0.5) / (x1 - x0)), rgb);
    for (int y = barTop; y < barBottom && y < tile.height; ++y)
      std::copy(rgb, rgb + 3, tile.at(x, y));
  }
  const std::uint8_t ink[3] = {238, 238, 238};
  for (const PreviewLegend::Tick& tick : legend.ticks) {
    // The last column is x1 - 1, hence the - 1: for a bar from 100 to 200, position 1 lands on
    // 199.
    const int x = x0 + static_cast<int>(std::lround(ramp.position(tick.value) * (x1 - x0 - 1)));
    for (int y = barTop - label.pad; y < barBottom + label.pad && y < tile.height; ++y)
      for (int dx = 0; dx < std::max(1, label.scale); ++dx)
        if (x + dx < tile.width) std::copy(ink, ink + 3, tile.at(x + dx, y));
    text(x - labelWidth(tick.text, label) / 2 - label.pad, barBottom, tick.text);
  }
}

// Blends the colours of the triangle's three corners by the weights, which should sum to 1.
// Returns false with rgb untouched when the shape has no colours.
bool shadeColours(const PreviewShape& shape, const std::uint32_t* triangle, const double weights[3],
                  double light, double rgb[3]) {
  if (shape.colours.empty()) return false;
  // Light 0 still leaves 0.45 of the colour, and light 1 leaves it whole.
  const double lit = kColourAmbient + (1.0 - kColourAmbient) * light;
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int corner = 0; corner < 3; ++corner)
      sum += weights[corner] * shape.colours[3 * static_cast<std::size_t>(triangle[corner]) + c];
    rgb[c] = sum / 255.0 * lit;
  }
  return true;
}

}  // namespace skerrow::preview
