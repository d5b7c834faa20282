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

std::string compareFramesFileName(std::size_t index) {
  return "compare/frames/" + std::to_string(index) + ".bin";
}

std::string compareColorsFileName(std::size_t index) {
  return "compare/colors/" + std::to_string(index) + ".bin";
}

std::string overlayFramesFileName(std::size_t index) {
  return "overlay/frames/" + std::to_string(index) + ".bin";
}

std::vector<std::string> siteNames(const SiteShape& shape) {
  std::vector<std::string> names;
  for (const PageFile& file : pageFiles()) names.emplace_back(file.name);
  names.emplace_back(kSceneFile);
  names.emplace_back(kTrianglesFile);
  if (shape.overlay) {
    names.emplace_back(kOverlayPointsFile);
    names.emplace_back(kOverlayTrianglesFile);
    names.emplace_back(kOverlayEdgesFile);
    for (std::size_t i = 0; i < shape.overlayInputs; ++i) names.push_back(overlayFramesFileName(i));
  }
  for (std::size_t i = 0; i < shape.inputs; ++i) names.push_back(framesFileName(i));
  if (shape.color == ColorMeasure::Stretch)
    for (std::size_t i = 0; i < shape.inputs; ++i) names.push_back(colorsFileName(i));
  if (shape.color == ColorMeasure::Tear) names.push_back(colorsFileName(0));
  for (std::size_t i = 0; i < shape.compareInputs; ++i) names.push_back(compareFramesFileName(i));
  if (shape.color == ColorMeasure::Stretch)
    for (std::size_t i = 0; i < shape.compareInputs; ++i) names.push_back(compareColorsFileName(i));
  return names;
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
