#pragma once
// What the page shows, read from the inputs and laid out as the files of a
// site: every frame of a mesh as float32 points, the faces they share, a
// second result of the same mesh to compare with, the overlay cage (still,
// or moving frame by frame) and the colours.

#include <cstddef>
#include <string>
#include <vector>

#include "meshio/point_cache.h"
#include "viewer/layout.h"
#include "viewer/site.h"

namespace skerrow::viewer {

// One file of frames: an OBJ mesh (one frame) or a point cache (one frame
// per sample, on the faces of the geometry).
struct ViewInput {
  std::string path;
  bool cache = false;
  meshio::CacheFormat format = meshio::CacheFormat::Pc2;
  int frame = 0;  // an OBJ file's frame number, for ownFrameNumbers
  // One of the frames of a name with a frame field: that name, as given.
  std::string sequence;
};

struct ViewRequest {
  std::vector<ViewInput> inputs;  // their frames, in this order, are the view's
  // A second result of the same geometry, shown beside the first: as many
  // frames, of as many vertices, on the same faces. Empty for none.
  std::vector<ViewInput> compare;
  // Frames are numbered as their inputs number them (a cache's samples,
  // the frames of a pattern) rather than 1 to N.
  bool ownFrameNumbers = false;
  // The faces every frame is drawn with, and the rest shape; when empty,
  // the first input's (which is then an OBJ file).
  std::string geometry;
  // An OBJ cage drawn see-through over every frame: its faces, its points
  // while it stands still, and the rest driver of the tear colours.
  std::string overlay;
  // The cage's frames when it moves with the mesh, one per frame of the
  // view, on the faces of `overlay`. Empty for a cage that stands still.
  std::vector<ViewInput> overlayFrames;
  ColorMeasure color = ColorMeasure::None;
};

SiteShape shapeOf(const ViewRequest& request);

struct ViewSummary {
  std::size_t vertices = 0;
  std::size_t triangles = 0;
  std::size_t frames = 0;
  std::string colors;  // what the colours found, in a few words; empty without any
};

// Reads every input and lays the view out as the files that
// siteNames(shapeOf(request)) names, in that order. Fails with one line
// naming the file at fault: one that cannot be read, a frame whose vertex
// count or faces are not the geometry's (or the cage's), a mesh without
// faces, a coordinate beyond float32, a result to compare or a moving cage
// whose frames are not the view's.
bool buildView(const ViewRequest& request, Site* site, ViewSummary* summary, std::string* error);

}  // namespace skerrow::viewer
