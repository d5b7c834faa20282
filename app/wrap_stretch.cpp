/*
 * Folds each evaluated frame of a run into a per-vertex stretch record, then turns that record
 * into a line of text, a two-pose picture or JSON. The frame loop feeds the record through add,
 * and the three outputs only read it, so they belong after the loop. The picture also needs the
 * pose copied along the way.
 */
#include "app/wrap_stretch.h"

#include <cstdio>

#include "app/command.h"
#include "app/json_report.h"
#include "preview/measure_colours.h"
#include "preview/recorder.h"
#include "tear/edges.h"
#include "tear/thresholds.h"

namespace skerrow::app {

RunStretch::RunStretch(const Mesh& geometry, const Mesh& driver, bool keepPose)
    : geometry_(geometry),
      driver_(driver),
      keepPose_(keepPose),
      record_(std::make_shared<const tear::MeshEdges>(tear::meshEdges(geometry)), geometry.points) {
}

void RunStretch::add(const run::FrameView& frame) {
  record_.add(frame.frame, frame.deformed->data());
  const float stretch = record_.frames().back().stretch;
  // The first frame is kept whatever its stretch; later ones must be strictly larger, so a tie
  // keeps the earlier frame: 2, 5, 5 keeps the second.
  if (!keepPose_ || (record_.frames().size() > 1 && !(stretch > worstStretch_))) return;
  worstStretch_ = stretch;
  worstFrame_ = frame.frame;
  worstPose_ = *frame.deformed;
  worstDriver_ = *frame.driver;
}

std::string RunStretch::summary() const {
  if (empty()) return "";
  const tear::FrameStretch worst = record_.worst();
  return "largest edge stretch " + shortNumber(worst.stretch) +
         (worst.ratio < 1.0f ? " (shorter than at rest)" : " (longer than at rest)") +
         " at frame " + std::to_string(worst.frame) + ", vertex " + std::to_string(worst.vertex);
}

bool RunStretch::writePicture(const files::PlannedOutput& output, const double (*geometryMatrix)[4],
                              const double (*driverMatrix)[4], std::string* error) const {
  preview::PreviewRecorder sheet(geometry_, &driver_);
  // One matrix alone is ignored, as geometry and driver must be placed together.
  if (geometryMatrix && driverMatrix) sheet.setMatrices(geometryMatrix, driverMatrix);
  // Both poses share these colours, which come from the whole run and not from the frame drawn.
  const std::vector<std::uint8_t> colours = preview::stretchColours(record_.ratio());
  sheet.add("rest", geometry_.points, &driver_.points, colours, preview::stretchLegend());
  // Needs keepPose and at least one added frame; otherwise the pose vectors are still empty.
  sheet.add("frame " + std::to_string(worstFrame_), worstPose_, &worstDriver_, colours,
            preview::stretchLegend());
  return sheet.write(output, preview::PreviewLayout{512, 512, 2}, error);
}

nlohmann::json RunStretch::json() const {
  const auto number = jsonNumber;
  nlohmann::json frames = nlohmann::json::array();
  for (const tear::FrameStretch& f : record_.frames()) {
    nlohmann::json above = nlohmann::json::array();
    for (std::size_t level = 0; level < tear::kStretchLevelCount; ++level)
      above.push_back(
          {{"threshold", number(tear::kStretchLevels[level])}, {"vertices", f.past[level]}});
    frames.push_back({{"frame", f.frame},
                      {"stretch", number(f.stretch)},
                      {"ratio", number(f.ratio)},
                      {"vertex", f.vertex},
                      {"above", above}});
  }
  nlohmann::json report;
  report["frames"] = frames;
  // With no frames, "frames" is an empty array and "worst" is absent.
  if (!empty()) {
    const tear::FrameStretch worst = record_.worst();
    // Points are flat x, y, z triples, so vertex 5 starts at index 15.
    report["worst"] = {{"frame", worst.frame},
                       {"stretch", number(worst.stretch)},
                       {"ratio", number(worst.ratio)},
                       {"vertex", worst.vertex},
                       {"position", jsonPoint(&geometry_.points[3 * std::size_t{worst.vertex}])}};
  }
  return report;
}

}  // namespace skerrow::app
