#include "viewer/layout.h"

#include "viewer/page_files.h"

namespace skerrow::viewer {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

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

std::vector<SiteEntry> siteLayout(const SiteShape& shape) {
  std::vector<SiteEntry> entries;
  for (std::size_t i = 0; i < pageFiles().size(); ++i)
    entries.push_back({std::string(pageFiles()[i].name), SitePart::Page, i});
  entries.push_back({kSceneFile, SitePart::Scene});
  entries.push_back({kTrianglesFile, SitePart::Triangles});
  if (shape.overlay) {
    entries.push_back({kOverlayPointsFile, SitePart::OverlayPoints});
    entries.push_back({kOverlayTrianglesFile, SitePart::OverlayTriangles});
    entries.push_back({kOverlayEdgesFile, SitePart::OverlayEdges});
  }
  for (std::size_t i = 0; i < shape.inputs; ++i)
    entries.push_back({framesFileName(i), SitePart::Frames, i});
  if (shape.color == ColorMeasure::Stretch)
    for (std::size_t i = 0; i < shape.inputs; ++i)
      entries.push_back({colorsFileName(i), SitePart::Colors, i});
  if (shape.color == ColorMeasure::Tear)
    entries.push_back({colorsFileName(0), SitePart::Colors, 0});
  return entries;
}

std::vector<std::string> siteNames(const SiteShape& shape) {
  std::vector<std::string> names;
  for (SiteEntry& entry : siteLayout(shape)) names.push_back(std::move(entry.name));
  return names;
}

bool isSiteName(std::string_view name) {
  for (const SiteEntry& entry : siteLayout({0, true, ColorMeasure::None}))
    if (entry.name == name) return true;
  for (std::string_view folder : {"frames/", "colors/"}) {
    if (name.substr(0, folder.size()) != folder || !endsWith(name, ".bin")) continue;
    const std::string_view digits = name.substr(folder.size(), name.size() - folder.size() - 4);
    if (!digits.empty() && digits.size() <= 9 &&
        digits.find_first_not_of("0123456789") == std::string_view::npos &&
        (digits.size() == 1 || digits[0] != '0'))
      return true;
  }
  return false;
}

std::string_view contentTypeOf(std::string_view name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".json")) return "application/json";
  if (endsWith(name, ".bin")) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace skerrow::viewer
