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

// Tear risk (the stretch the driver's turns alone give a vertex's worst
// edge, see risk.h): the levels `inspect` counts vertices past. A vertex
// above kRiskWarning is flagged. Tuned on the node's own output on two
// loose cages, each at its last frame: a sphere in a box cage, twisted and
// stretched, and the demo's tube in a cage of radius 1 (a third of the
// tube's radius between them), bent and twisted. On both, nine in ten of
// the edges the run tears past 2 touch a vertex flagged from the frame's
// pose, and at least half the flagged vertices touch such an edge. The
// turns leave the rest of a tear to the driver's own stretch, so the
// warning lies below kTornStretch; severe is a tear by the turns alone.
inline constexpr std::size_t kRiskLevelCount = 3;
inline constexpr float kRiskNotice = 1.25f;
inline constexpr float kRiskWarning = 1.5f;
inline constexpr float kRiskSevere = kTornStretch;
inline constexpr float kRiskLevels[kRiskLevelCount] = {kRiskNotice, kRiskWarning, kRiskSevere};

// Without a pose, the risk assumes a turn of this many radians over the
// rest driver's size (the diagonal of its box): about what a limb's bend
// and twist give over its length, as in the demo's last frame.
inline constexpr double kNominalTurn = 4.0;

}  // namespace skerrow::tear
