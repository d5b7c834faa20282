#pragma once
// How pictures show the stretch and tear measures (tear/): one colour
// ramp and one legend each, for every picture that shows them.

#include <cstdint>
#include <memory>
#include <vector>

#include "preview/colour_ramp.h"

namespace skerrow::preview {

// The stretch of a run: each vertex by its worst edge's ratio (its length
// over its rest length, tear::StretchRecord::ratio), squashed in blues and
// stretched in oranges and reds on a logarithmic scale from 1/4 to 4,
// clay within a quarter of the rest length.
std::shared_ptr<const PreviewLegend> stretchLegend();
std::vector<std::uint8_t> stretchColours(const std::vector<float>& ratio);

// The tear risk of a binding (tear::TearRisk::risk): clay below the
// notice level, yellow to orange up to the warning level (flagged),
// red past the severe level; vertices bound to zero-area triangles in
// magenta.
std::shared_ptr<const PreviewLegend> tearRiskLegend();
std::vector<std::uint8_t> tearRiskColours(const std::vector<float>& risk,
                                          const std::vector<std::uint32_t>& degenerate);

}  // namespace skerrow::preview
