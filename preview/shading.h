#pragma once
// How a tile is painted: the clay shading of the mesh under a headlight,
// and the driver drawn over it as a see-through wireframe.

#include <cstdint>
#include <vector>

#include "preview/camera.h"
#include "preview/preview.h"
#include "preview/raster.h"
#include "preview/tracer.h"

namespace skerrow::preview {

// The sheet's colours: behind the meshes, and in cells without a tile.
inline constexpr PreviewPalette kPalette = {{38, 41, 47}, {24, 26, 30}};

// The colour of the mesh where `hit` is, or the background without a hit.
void shade(const PreviewShape& shape, const Camera& cam, const Hit& hit, double rgb[3]);

// Draws the shape's edges over the tile; `depth` holds each pixel's depth
// of the mesh, so edges behind it show fainter.
void drawOverlay(const TileView& tile, const std::vector<float>& depth, const PreviewShape& shape,
                 const Camera& cam);

}  // namespace skerrow::preview
