#pragma once
// Every threshold the stretch and tear measures are read against, in one
// place: the summaries, the reports, the pictures' legends and the tests
// take them from here.

#include <cstddef>

namespace skerrow::tear {

// Edge stretch (the larger of r and 1/r, see stretch.h): the levels a
// run's summary and report count vertices past. An edge past kTornStretch
// has torn open: twice its rest length, or half.
inline constexpr std::size_t kStretchLevelCount = 3;
inline constexpr float kStretchLevels[kStretchLevelCount] = {1.5f, 2.0f, 4.0f};
inline constexpr float kTornStretch = 2.0f;

// Tear risk (percent of the driver's size, see risk.h): the levels
// `inspect` counts vertices past. A vertex above kRiskWarning is flagged.
// Tuned on a sphere in a loose box cage, twisted and stretched, where
// every edge that tears touches a vertex above 0.34 and nearly all
// (nine in ten) one above 0.86, and on the demo's tight tube cage, where
// one vertex in a hundred is above 0.17 and none above 0.86: 0.4 lies
// between the two with room on either side.
inline constexpr std::size_t kRiskLevelCount = 3;
inline constexpr float kRiskNotice = 0.1f;
inline constexpr float kRiskWarning = 0.4f;
inline constexpr float kRiskSevere = 1.6f;
inline constexpr float kRiskLevels[kRiskLevelCount] = {kRiskNotice, kRiskWarning, kRiskSevere};

}  // namespace skerrow::tear
