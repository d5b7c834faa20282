#pragma once
// The names of the site's files. They follow from the command line alone,
// before any input is read, so that a run can plan every file it writes:
// the page, the scene, the faces, the overlay, and one file of frames (and
// one of colours) per input file, whatever number of frames it holds.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::viewer {

// What the mesh is coloured by.
enum class ColorMeasure {
  None,
  Stretch,  // each frame by the stretch of its vertices' edges against the rest mesh
  Tear,     // by the tear risk of the rest mesh bound to the overlay, once for all frames
};

// "stretch" or "tear"; false for anything else.
bool parseColorMeasure(std::string_view name, ColorMeasure* measure);

struct SiteShape {
  std::size_t inputs = 0;  // files of frames
  bool overlay = false;
  ColorMeasure color = ColorMeasure::None;
  std::size_t compareInputs = 0;  // files of frames of the result compared with
  std::size_t overlayInputs = 0;  // files of frames of a moving cage
};

constexpr const char* kPageFile = "index.html";  // the page itself, pageFiles()[0]
constexpr const char* kSceneFile = "scene.json";
constexpr const char* kTrianglesFile = "triangles.bin";
constexpr const char* kOverlayPointsFile = "overlay/points.bin";
constexpr const char* kOverlayTrianglesFile = "overlay/triangles.bin";
constexpr const char* kOverlayEdgesFile = "overlay/edges.bin";

// The frames of input `index`, back to back.
std::string framesFileName(std::size_t index);
// Their colours: one file per input for stretch, one for all for tear.
std::string colorsFileName(std::size_t index);
// The same for the inputs of the result compared with.
std::string compareFramesFileName(std::size_t index);
std::string compareColorsFileName(std::size_t index);
// The frames of a moving cage's input `index`.
std::string overlayFramesFileName(std::size_t index);

// What a file of the site holds.
enum class SitePart {
  Page,  // pageFiles()[index]
  Scene,
  Triangles,
  OverlayPoints,
  OverlayTriangles,
  OverlayEdges,
  Frames,         // of input `index`
  Colors,         // of input `index` (stretch), or of all (tear)
  OverlayFrames,  // of a moving cage's input `index`
  CompareFrames,  // of the compared result's input `index`
  CompareColors,  // of the compared result's input `index` (stretch)
};

struct SiteEntry {
  std::string name;
  SitePart part;
  std::size_t index = 0;
};

// Every file of a site of this shape, in the one order the view lays them
// out, the plan lists them and --output writes them: the page's first.
std::vector<SiteEntry> siteLayout(const SiteShape& shape);
std::vector<std::string> siteNames(const SiteShape& shape);

// Whether `name` is one that some site's layout gives: an earlier site's
// list of its files is trusted for no other name.
bool isSiteName(std::string_view name);

// The type a browser is told for the file of this name.
std::string_view contentTypeOf(std::string_view name);

}  // namespace skerrow::viewer
