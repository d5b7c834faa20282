#pragma once
// The colours of the stretch and tear measures as the page draws them:
// 8-bit RGB per vertex, made with the preview's ramps, and each ramp's
// legend for the page to draw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mesh/mesh.h"
#include "tear/stretch.h"
#include "viewer/blob.h"

namespace skerrow::viewer {

// Frame by frame, each vertex by its worst edge against the rest shape.
class StretchColors {
 public:
  // `rest` gives the edges and their rest lengths.
  explicit StretchColors(const Mesh& rest);

  // The colours of `frames` frames of float32 x, y, z points, back to
  // back like the points.
  Blob colorFrames(std::string_view points, std::size_t frames);

  // The worst stretch seen so far (the larger of the ratio and its
  // inverse), and the frame of the view it came in, counted from 0.
  float worst() const { return worst_; }
  std::size_t worstFrame() const { return worstFrame_; }

  static nlohmann::json legend();

 private:
  tear::EdgeStretch measure_;
  float worst_ = 1.0f;
  std::size_t worstFrame_ = 0;
  std::size_t framesSeen_ = 0;
};

// Once for every frame: the tear risk of the rest shape bound to the cage
// as its rest driver, found the way the node binds.
struct TearColors {
  Blob colors;
  std::size_t flagged = 0;     // vertices above the warning level
  std::size_t degenerate = 0;  // vertices bound to triangles of zero area
};
bool tearColors(const Mesh& rest, const Mesh& cage, TearColors* colors, std::string* error);
nlohmann::json tearLegend();

}  // namespace skerrow::viewer
