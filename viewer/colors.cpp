/*
 * Turns meshes and packed frame points into RGB bytes per vertex, plus the JSON legends that
 * explain them. Stretch is measured frame by frame against a rest mesh, and the object keeps a
 * running worst value across calls, so frames must be passed in view order. Tear risk is computed
 * once from the rest mesh and the cage. Both kinds of colour leave as blobs that own their bytes.
 */
#include "viewer/colors.h"

#include <maya/MMatrix.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <vector>

#include "preview/measure_colours.h"
#include "session/bind_check.h"
#include "tear/edges.h"
#include "tear/risk.h"

namespace skerrow::viewer {

namespace {

nlohmann::json rgbOf(const std::uint8_t rgb[3]) { return {rgb[0], rgb[1], rgb[2]}; }

// Where the legend's stops and ticks lie along its bar, from 0 to 1, on
// the ramp's own scale, so the page needs no knowledge of it.
nlohmann::json legendOf(const preview::PreviewLegend& legend, const std::string& title) {
  // An explicit array keeps an empty list as [] in the scene; a default json value would be
  // written as null.
  nlohmann::json stops = nlohmann::json::array();
  for (const preview::ColourStop& stop : legend.ramp.stops)
    stops.push_back({{"position", legend.ramp.position(stop.value)}, {"color", rgbOf(stop.rgb)}});
  nlohmann::json ticks = nlohmann::json::array();
  for (const preview::PreviewLegend::Tick& tick : legend.ticks)
    ticks.push_back({{"position", legend.ramp.position(tick.value)}, {"text", tick.text}});
  nlohmann::json swatches = nlohmann::json::array();
  for (const preview::PreviewLegend::Swatch& swatch : legend.swatches)
    swatches.push_back({{"color", rgbOf(swatch.rgb)}, {"text", swatch.text}});
  return {{"title", title}, {"stops", stops}, {"ticks", ticks}, {"swatches", swatches}};
}

}  // namespace

StretchColors::StretchColors(const Mesh& rest)
    : measure_(std::make_shared<const tear::MeshEdges>(tear::meshEdges(rest)), rest.points) {}

// Expects frames x n tightly packed xyz floats, 12 bytes a vertex, and does not check the length.
// The result has 3 bytes a vertex, so for 8 vertices frame k starts at byte 24k.
Blob StretchColors::colorFrames(std::string_view points, std::size_t frames) {
  const std::size_t n = measure_.vertexCount();
  std::vector<std::uint8_t> colors;
  colors.reserve(3 * n * frames);
  std::vector<double> pose(3 * n);
  std::vector<float> stretch(n), ratio(n);
  for (std::size_t k = 0; k < frames; ++k, ++framesSeen_) {
    const char* frame = points.data() + 12 * n * k;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 3 * n, 1 << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          float v;
                          // A string_view promises no alignment for floats, so the value is copied
                          // out rather than read through a cast pointer.
                          std::memcpy(&v, frame + 4 * i, 4);
                          pose[i] = v;
                        }
                      });
    measure_.measure(pose.data(), stretch.data(), ratio.data());
    // The strict comparison keeps the earliest frame among equals. worstFrame_ is an index counted
    // over all calls, not a frame number.
    for (float s : stretch)
      if (s > worst_) {
        worst_ = s;
        worstFrame_ = framesSeen_;
      }
    const std::vector<std::uint8_t> rgb = preview::stretchColours(ratio);
    colors.insert(colors.end(), rgb.begin(), rgb.end());
  }
  return blobOf(std::move(colors));
}

nlohmann::json StretchColors::legend() {
  return legendOf(*preview::stretchLegend(), "edge length over rest, this frame");
}

bool tearColors(const Mesh& rest, const Mesh& cage, TearColors* colors, std::string* error) {
  tear::Binding binding;
  tear::TearRisk risk;
  // Default matrices are identities, so the cage and the rest mesh are taken to lie in the same
  // space. On failure the function returns before writing to colors.
  if (!session::findTearRisk(cage, MMatrix(), rest, MMatrix(), nullptr, MMatrix(), &binding, &risk,
                             error))
    return false;
  colors->colors = blobOf(preview::tearRiskColours(risk.risk, risk.degenerate));
  colors->flagged = risk.flagged.size();
  colors->degenerate = risk.degenerate.size();
  return true;
}

nlohmann::json tearLegend() {
  const preview::PreviewLegend& legend = *preview::tearRiskLegend();
  return legendOf(legend, legend.title + ", binding to the cage at rest");
}

}  // namespace skerrow::viewer
