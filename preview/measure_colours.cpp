/*
 * Builds the legends for edge stretch and tear risk, and colours vertices with the ramps inside
 * them. Because each colour function takes its ramp from the same shared legend that is drawn, a
 * picture and its legend cannot disagree. Each legend is built on first use and then kept for the
 * rest of the run.
 */
#include "preview/measure_colours.h"

#include <algorithm>
#include <string>

#include "tear/thresholds.h"

namespace skerrow::preview {

namespace {

// The clay of a mesh drawn without colours, for values that say nothing.
constexpr std::uint8_t kClay[3] = {204, 196, 181};
// Used for both the legend's swatch and the vertices tearRiskColours overrides, so the two match.
constexpr std::uint8_t kZeroArea[3] = {214, 64, 224};

ColourStop stop(float value, const std::uint8_t (&rgb)[3]) {
  return {value, {rgb[0], rgb[1], rgb[2]}};
}

PreviewLegend makeStretchLegend() {
  PreviewLegend legend;
  legend.title = "edge length over rest - worst of the run";
  // On this scale 0.8 and 1.25 lie equally far from 1, as 1 / 1.25 = 0.8, which centres the clay
  // stretch between them.
  legend.ramp.logarithmic = true;
  legend.ramp.stops = {{0.25f, {40, 70, 210}}, {0.5f, {90, 160, 250}}, stop(0.8f, kClay),
                       stop(1.25f, kClay),     {2.0f, {250, 150, 40}}, {4.0f, {200, 24, 24}}};
  legend.ticks = {
      {0.25f, "1/4"}, {0.5f, "1/2"}, {1.0f, "1"}, {tear::kTornStretch, "2"}, {4.0f, "4"}};
  return legend;
}

PreviewLegend makeTearRiskLegend() {
  PreviewLegend legend;
  legend.title = "tear risk";  // completed below with the warning level
  legend.ramp.logarithmic = true;
  const float notice = tear::kRiskNotice, warning = tear::kRiskWarning, severe = tear::kRiskSevere;
  // From 1, the least risk (a vertex whose neighbours all follow its
  // triangle).
  legend.ramp.stops = {stop(1.0f, kClay),
                       stop(notice, kClay),
                       {warning, {255, 150, 30}},
                       {severe, {210, 30, 30}},
                       {severe * 2, {120, 10, 10}}};
  // to_string gives six decimals, so 1.5 arrives as "1.500000" and leaves as "1.5"; 2 becomes "2."
  // and then loses its point. The point also keeps the zeros of a whole number such as 100 from
  // being stripped.
  const auto number = [](float v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  };
  legend.title += " - flagged above " + number(warning);
  legend.ticks = {{notice, number(notice)}, {warning, number(warning)}, {severe, number(severe)}};
  PreviewLegend::Swatch zero;
  std::copy(kZeroArea, kZeroArea + 3, zero.rgb);
  zero.text = "zero area";
  legend.swatches.push_back(zero);
  return legend;
}

}  // namespace

std::shared_ptr<const PreviewLegend> stretchLegend() {
  static const auto legend = std::make_shared<const PreviewLegend>(makeStretchLegend());
  return legend;
}

std::vector<std::uint8_t> stretchColours(const std::vector<float>& ratio) {
  return stretchLegend()->ramp.colours(ratio);
}

std::shared_ptr<const PreviewLegend> tearRiskLegend() {
  static const auto legend = std::make_shared<const PreviewLegend>(makeTearRiskLegend());
  return legend;
}

std::vector<std::uint8_t> tearRiskColours(const std::vector<float>& risk,
                                          const std::vector<std::uint32_t>& degenerate) {
  std::vector<std::uint8_t> rgb = tearRiskLegend()->ramp.colours(risk);
  // Runs after the ramp so that it wins over the risk colour. Ids past the end are skipped: with
  // two vertices there are 6 bytes, so id 1 is painted (5 < 6) and id 2 is not.
  for (std::uint32_t v : degenerate)
    if (3 * std::size_t{v} + 2 < rgb.size()) std::copy(kZeroArea, kZeroArea + 3, &rgb[3 * v]);
  return rgb;
}

}  // namespace skerrow::preview
