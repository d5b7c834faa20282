/*
 * Turns the shape of a site into the list of its files, and tells whether a name could belong to
 * such a list. One function per kind of numbered file builds its path from an index, and
 * siteLayout() puts these together with the fixed names and the page's own files. siteNames() and
 * isSiteName() both go through siteLayout(), so a kind of file added there reaches them too,
 * though a numbered one also needs its case in isSiteName(). Nothing here touches the disk or
 * keeps state.
 */
#include "viewer/layout.h"

#include "viewer/page_files.h"

namespace skerrow::viewer {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
  // The size test must come first: for a shorter text the subtraction would wrap around and
  // substr() would throw.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// On false, `*measure` keeps the value it had.
bool parseColorMeasure(std::string_view name, ColorMeasure* measure) {
  if (name == "stretch") {
    *measure = ColorMeasure::Stretch;
    return true;
  }
  if (name == "tear") {
    *measure = ColorMeasure::Tear;
    return true;
  }
  return false;
}

std::string framesFileName(std::size_t index) { return "frames/" + std::to_string(index) + ".bin"; }

std::string colorsFileName(std::size_t index) { return "colors/" + std::to_string(index) + ".bin"; }

std::string compareFramesFileName(std::size_t index) {
  return "compare/frames/" + std::to_string(index) + ".bin";
}

std::string compareColorsFileName(std::size_t index) {
  return "compare/colors/" + std::to_string(index) + ".bin";
}

std::string overlayFramesFileName(std::size_t index) {
  return "overlay/frames/" + std::to_string(index) + ".bin";
}

std::vector<SiteEntry> siteLayout(const SiteShape& shape) {
  std::vector<SiteEntry> entries;
  for (std::size_t i = 0; i < pageFiles().size(); ++i)
    entries.push_back({std::string(pageFiles()[i].name), SitePart::Page, i});
  entries.push_back({kSceneFile, SitePart::Scene});
  entries.push_back({kTrianglesFile, SitePart::Triangles});
  // Without an overlay, overlayInputs is ignored.
  if (shape.overlay) {
    entries.push_back({kOverlayPointsFile, SitePart::OverlayPoints});
    entries.push_back({kOverlayTrianglesFile, SitePart::OverlayTriangles});
    entries.push_back({kOverlayEdgesFile, SitePart::OverlayEdges});
    for (std::size_t i = 0; i < shape.overlayInputs; ++i)
      entries.push_back({overlayFramesFileName(i), SitePart::OverlayFrames, i});
  }
  for (std::size_t i = 0; i < shape.inputs; ++i)
    entries.push_back({framesFileName(i), SitePart::Frames, i});
  if (shape.color == ColorMeasure::Stretch)
    for (std::size_t i = 0; i < shape.inputs; ++i)
      entries.push_back({colorsFileName(i), SitePart::Colors, i});
  // Listed even with no inputs. Two inputs give colors/0.bin and colors/1.bin for stretch, but
  // colors/0.bin alone for tear, which adds no colours for the compared result.
  if (shape.color == ColorMeasure::Tear)
    entries.push_back({colorsFileName(0), SitePart::Colors, 0});
  for (std::size_t i = 0; i < shape.compareInputs; ++i)
    entries.push_back({compareFramesFileName(i), SitePart::CompareFrames, i});
  if (shape.color == ColorMeasure::Stretch)
    for (std::size_t i = 0; i < shape.compareInputs; ++i)
      entries.push_back({compareColorsFileName(i), SitePart::CompareColors, i});
  return entries;
}

std::vector<std::string> siteNames(const SiteShape& shape) {
  std::vector<std::string> names;
  // The names can be moved out because the layout is a temporary that lives until the loop ends.
  for (SiteEntry& entry : siteLayout(shape)) names.push_back(std::move(entry.name));
  return names;
}

bool isSiteName(std::string_view name) {
  // The number of a file of one input, as its name would give it.
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  std::size_t number = 0;
  // At least one digit and at most nine, so that the number cannot overflow.
  bool numbered = slash != std::string_view::npos && dot != std::string_view::npos &&
                  dot > slash + 1 && dot - slash - 1 <= 9;
  for (std::size_t i = slash + 1; numbered && i < dot; ++i) {
    numbered = name[i] >= '0' && name[i] <= '9';
    number = number * 10 + static_cast<std::size_t>(name[i] - '0');
  }
  // Building the name again and comparing it whole refuses other spellings: "frames/007.bin"
  // parses as 7, which gives "frames/7.bin", no match.
  const auto numberedName = [number](SitePart part) {
    switch (part) {
      case SitePart::Frames:
        return framesFileName(number);
      case SitePart::Colors:
        return colorsFileName(number);
      case SitePart::OverlayFrames:
        return overlayFramesFileName(number);
      case SitePart::CompareFrames:
        return compareFramesFileName(number);
      case SitePart::CompareColors:
        return compareColorsFileName(number);
      default:
        return std::string();
    }
  };
  // One input of each kind makes every part appear once or more; stretch is chosen because its
  // names include the one tear uses.
  SiteShape every;
  every.inputs = every.compareInputs = every.overlayInputs = 1;
  every.overlay = true;
  every.color = ColorMeasure::Stretch;
  for (const SiteEntry& entry : siteLayout(every)) {
    if (entry.name == name) return true;
    if (numbered && numberedName(entry.part) == name) return true;
  }
  return false;
}

// Endings are matched by exact case, and anything unknown is plain text.
std::string_view contentTypeOf(std::string_view name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".json")) return "application/json";
  if (endsWith(name, ".bin")) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace skerrow::viewer
