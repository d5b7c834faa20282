#pragma once
// Labels drawn in a tile's top left corner, in a small bitmap font.

#include <string>

#include "preview/raster.h"

namespace skerrow::preview {

// How big labels are drawn in a tile, and the band above the meshes kept
// free for them; no label in tiles too small to read one.
struct LabelMetrics {
  int scale = 0;  // 0: no labels
  int pad = 0;
  int band = 0;
};

LabelMetrics labelMetrics(int width, int height);

// Draws `label` into the tile, keeping its end when it is too long.
void drawLabel(const TileView& tile, const std::string& label, const LabelMetrics& m);

// The width in pixels of the box drawLabel draws `label` in, whole.
int labelWidth(const std::string& label, const LabelMetrics& m);

}  // namespace skerrow::preview
