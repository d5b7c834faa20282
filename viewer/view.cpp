// A view read from its inputs and laid out as the files of a site: the
// geometry's faces, every input's frames (kept as read where they can go
// out as they are), the overlay, the colours, and the scene that ties them
// together for the page.
#include "viewer/view.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "mesh/triangles.h"
#include "meshio/drawn.h"
#include "meshio/text.h"
#include "tear/edges.h"
#include "viewer/blob.h"
#include "viewer/colors.h"
#include "viewer/page_files.h"

// The page reads every number as its typed arrays lay them out, which is
// little-endian on every browser's machine; the data is laid out as this
// machine keeps it in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the viewer's data is little-endian");

namespace skerrow::viewer {

namespace {

using meshio::plural;

// The box around points given as float32 x, y, z.
struct Bounds {
  // An empty box is inside out, so the first point joined replaces both corners. That also makes
  // it the neutral value parallel_reduce needs, since it may start any number of chunks from it.
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                 std::numeric_limits<float>::lowest()};

  void join(const Bounds& other) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], other.lo[c]);
      hi[c] = std::max(hi[c], other.hi[c]);
    }
  }

  // Minimum and maximum do not depend on how the range is split, so the box is the same however
  // the chunks fall. A NaN coordinate fails both comparisons and leaves the box unchanged.
  void add(std::string_view points) {
    const std::size_t count = points.size() / 12;
    join(tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, 1 << 15), Bounds(),
        [&](const tbb::blocked_range<std::size_t>& r, Bounds box) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            float p[3];
            std::memcpy(p, points.data() + 12 * i, sizeof p);
            for (int c = 0; c < 3; ++c) {
              box.lo[c] = std::min(box.lo[c], p[c]);
              box.hi[c] = std::max(box.hi[c], p[c]);
            }
          }
          return box;
        },
        [](Bounds a, const Bounds& b) {
          a.join(b);
          return a;
        }));
  }
};

std::string baseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // A path that ends in a slash has no file name; the whole path is shown then.
  return name.empty() ? path : name;
}

// A mesh's points as float32, each the nearest float to the file's value.
bool floatPoints(const std::string& path, const Mesh& mesh, Blob* points, std::string* error) {
  // The Pc2 encoding is used because its samples are little-endian float32, the layout the page
  // reads.
  std::vector<char> bytes(meshio::cacheFrameBytes(mesh.vertexCount()));
  if (!meshio::encodeCachePoints(meshio::CacheFormat::Pc2, mesh.points.data(), mesh.vertexCount(),
                                 bytes.data())) {
    *error = path + ": a coordinate is beyond the range of float32";
    return false;
  }
  *points = blobOf(std::move(bytes));
  return true;
}

// The faces of a drawn mesh: triangles fanned out of its polygons and, for
// a cage's wireframe, each polygon side once.
struct DrawnFaces {
  std::size_t vertexCount = 0;
  std::vector<std::uint32_t> triangles;
  std::vector<std::uint32_t> edges;
};

// A mesh the drawn reader took, so with a face to draw.
std::shared_ptr<const DrawnFaces> facesOf(const Mesh& mesh, bool withEdges) {
  auto faces = std::make_shared<DrawnFaces>();
  faces->vertexCount = mesh.vertexCount();
  faces->triangles = fanTriangles(mesh.faceCounts, mesh.faceVertices);
  if (withEdges) faces->edges = tear::meshEdges(mesh).ends;
  return faces;
}

Blob trianglesOf(std::shared_ptr<const DrawnFaces> faces) {
  const std::string_view bytes(reinterpret_cast<const char*>(faces->triangles.data()),
                               faces->triangles.size() * sizeof(std::uint32_t));
  return {std::move(faces), bytes};
}

Blob edgesOf(std::shared_ptr<const DrawnFaces> faces) {
  const std::string_view bytes(reinterpret_cast<const char*>(faces->edges.data()),
                               faces->edges.size() * sizeof(std::uint32_t));
  return {std::move(faces), bytes};
}

// The frames of one input, back to back.
struct InputFrames {
  Blob points;
  // Empty unless the view is coloured by stretch.
  Blob colors;  // of each frame, for the stretch
  std::size_t count = 0;
  // An OBJ sets its one number in any case; a cache fills this only when the request asks for its
  // own numbers.
  std::vector<int> numbers;  // the input's own, when asked for
};

// The frames of the view's inputs, one file each, in order.
using Frames = std::vector<InputFrames>;

std::size_t frameCount(const Frames& frames) {
  std::size_t count = 0;
  for (const InputFrames& input : frames) count += input.count;
  return count;
}

class ViewReader {
 public:
  explicit ViewReader(const ViewRequest& request) : request_(request) {}

  bool read(std::string* error) {
    if (request_.inputs.empty()) {
      *error = "nothing to show";
      return false;
    }
    // The cage first, then the faces, then the frames: the order preview
    // reads its own in, so that both name the same file of several at fault.
    if (!request_.overlay.empty() && !readOverlay(error)) return false;
    const std::string& faces =
        request_.geometry.empty() ? request_.inputs[0].path : request_.geometry;
    if (!meshio::loadDrawnMesh(faces, &mesh_, error)) return false;
    faces_ = facesOf(mesh_.mesh, false);
    if (request_.color == ColorMeasure::Stretch) {
      stretch_ = std::make_unique<StretchColors>(mesh_.mesh);
      if (!request_.compare.empty()) compareStretch_ = std::make_unique<StretchColors>(mesh_.mesh);
    }
    if (request_.color == ColorMeasure::Tear &&
        !tearColors(mesh_.mesh, overlay_.mesh, &tear_, error)) {
      *error = "--overlay " + request_.overlay + ": " + *error;
      return false;
    }
    if (!readFrames(request_.inputs, mesh_, stretch_.get(), &inputs_, error)) return false;
    if (!request_.compare.empty()) {
      if (!readFrames(request_.compare, mesh_, compareStretch_.get(), &compare_, error) ||
          !sameFrames("--compare", request_.compare, compare_, error))
        return false;
    }
    if (!request_.overlayFrames.empty()) {
      if (!readFrames(request_.overlayFrames, overlay_, nullptr, &overlayFrames_, error) ||
          !sameFrames("--overlay", request_.overlayFrames, overlayFrames_, error))
        return false;
    }
    return true;
  }

  void layOut(Site* site, ViewSummary* summary) const {
    for (const SiteEntry& entry : siteLayout(shapeOf(request_))) {
      const Blob bytes = part(entry);
      site->add(entry.name, bytes.bytes, bytes.owner);
    }
    summary->colors = colorNote();
    summary->vertices = mesh_.mesh.vertexCount();
    summary->triangles = faces_->triangles.size() / 3;
    summary->frames = frameCount(inputs_);
  }

 private:
  // The bytes of one file of the site.
  Blob part(const SiteEntry& entry) const {
    switch (entry.part) {
      case SitePart::Page:
        return {nullptr, pageFiles()[entry.index].bytes};
      case SitePart::Scene: {
        auto text = std::make_shared<const std::string>(scene().dump());
        const std::string_view bytes = *text;
        return {std::move(text), bytes};
      }
      case SitePart::Triangles:
        return trianglesOf(faces_);
      case SitePart::OverlayPoints:
        return overlayPoints_;
      case SitePart::OverlayTriangles:
        return trianglesOf(overlayFaces_);
      case SitePart::OverlayEdges:
        return edgesOf(overlayFaces_);
      case SitePart::Frames:
        return inputs_[entry.index].points;
      case SitePart::Colors:
        return stretch_ ? inputs_[entry.index].colors : tear_.colors;
      case SitePart::OverlayFrames:
        return overlayFrames_[entry.index].points;
      case SitePart::CompareFrames:
        return compare_[entry.index].points;
      case SitePart::CompareColors:
        return compare_[entry.index].colors;
    }
    return {};
  }

  bool readOverlay(std::string* error) {
    if (!meshio::loadDrawnMesh(request_.overlay, &overlay_, error)) return false;
    overlayFaces_ = facesOf(overlay_.mesh, true);
    if (!floatPoints(request_.overlay, overlay_.mesh, &overlayPoints_, error)) return false;
    bounds_.add(overlayPoints_.bytes);
    return true;
  }

  // Every frame of `inputs`, each on the faces of `reference`, coloured by
  // `stretch` when there is one; the view is framed on them all.
  bool readFrames(const std::vector<ViewInput>& inputs, const meshio::DrawnMesh& reference,
                  StretchColors* stretch, Frames* read, std::string* error) {
    for (const ViewInput& input : inputs) {
      InputFrames frames;
      if (!(input.cache ? readCache(input, reference, &frames, error)
                        : readObj(input, reference, &frames, error)))
        return false;
      bounds_.add(frames.points.bytes);
      if (stretch) frames.colors = stretch->colorFrames(frames.points.bytes, frames.count);
      read->push_back(std::move(frames));
    }
    return true;
  }

  // Frames shown with the view's own, one for one: as many, and numbered
  // alike where both have numbers of their own.
  bool sameFrames(const std::string& option, const std::vector<ViewInput>& inputs,
                  const Frames& frames, std::string* error) const {
    const std::string name = option + " " + inputs[0].path + (inputs.size() > 1 ? " ..." : "");
    const std::size_t count = frameCount(frames), wanted = frameCount(inputs_);
    if (count != wanted) {
      *error = name + ": " + plural(count, "frame", "frames") + " for the " +
               plural(wanted, "frame", "frames") +
               " of the view; it is shown frame for frame "
               "with them";
      return false;
    }
    if (!request_.ownFrameNumbers || !numbered(inputs)) return true;
    const std::vector<int> numbers = frameNumbers(frames), own = frameNumbers(inputs_);
    for (std::size_t k = 0; k < own.size(); ++k)
      if (numbers[k] != own[k]) {
        *error = name + ": frame " + std::to_string(numbers[k]) + " where the view has frame " +
                 std::to_string(own[k]) + "; it is shown frame for frame with them";
        return false;
      }
    return true;
  }

  // Whether inputs number their frames themselves: one cache, or the
  // frames of one name with a frame field.
  static bool numbered(const std::vector<ViewInput>& inputs) {
    if (inputs.size() == 1 && inputs[0].cache) return true;
    return std::all_of(inputs.begin(), inputs.end(),
                       [](const ViewInput& input) { return !input.sequence.empty(); });
  }

  static std::vector<int> frameNumbers(const Frames& frames) {
    std::vector<int> numbers;
    for (const InputFrames& input : frames)
      numbers.insert(numbers.end(), input.numbers.begin(), input.numbers.end());
    return numbers;
  }

  bool readObj(const ViewInput& input, const meshio::DrawnMesh& reference, InputFrames* frames,
               std::string* error) {
    // The first input is the geometry when none is given: read once.
    meshio::DrawnMesh read;
    const bool isMesh = request_.geometry.empty() && &input == &request_.inputs[0];
    if (!isMesh && !meshio::loadDrawnMesh(input.path, &read, error)) return false;
    const Mesh& mesh = isMesh ? mesh_.mesh : read.mesh;
    if (!meshio::checkDrawnFrame(input.path, mesh, reference, error)) return false;
    if (!floatPoints(input.path, mesh, &frames->points, error)) return false;
    frames->count = 1;
    frames->numbers = {input.frame};
    return true;
  }

  bool readCache(const ViewInput& input, const meshio::DrawnMesh& reference, InputFrames* frames,
                 std::string* error) {
    meshio::PointCache cache;
    std::string bytes;
    if (!meshio::loadDrawnCache(input.path, input.format, reference, &cache,
                                request_.ownFrameNumbers ? &frames->numbers : nullptr, error,
                                &bytes))
      return false;
    frames->count = cache.sampleCount;
    if (input.format == meshio::CacheFormat::Pc2) {
      // The samples end the file, float32 little-endian as they are stored.
      const std::size_t samples = cache.points.size() * sizeof(float);
      auto kept = std::make_shared<const std::string>(std::move(bytes));
      frames->points = {kept, std::string_view(*kept).substr(kept->size() - samples)};
    } else {
      frames->points = blobOf(std::move(cache.points));  // big-endian in the file: as read
    }
    return true;
  }

  // Where each frame of `frames` is in the files `fileName` names, one
  // after the other as the view's frames come.
  template <typename FileName>
  static std::vector<nlohmann::json> placesOf(const Frames& frames, std::size_t frameBytes,
                                              FileName fileName) {
    std::vector<nlohmann::json> places;
    for (std::size_t i = 0; i < frames.size(); ++i)
      for (std::size_t k = 0; k < frames[i].count; ++k)
        places.push_back({{"file", fileName(i)}, {"offset", k * frameBytes}});
    return places;
  }

  nlohmann::json scene() const {
    const std::size_t frameBytes = meshio::cacheFrameBytes(mesh_.mesh.vertexCount());
    const std::size_t colorBytes = mesh_.mesh.vertexCount() * 3;
    const std::vector<nlohmann::json> points = placesOf(inputs_, frameBytes, framesFileName);
    const std::vector<nlohmann::json> colors = placesOf(inputs_, colorBytes, colorsFileName);
    const std::vector<nlohmann::json> comparePoints =
        placesOf(compare_, frameBytes, compareFramesFileName);
    const std::vector<nlohmann::json> compareColors =
        placesOf(compare_, colorBytes, compareColorsFileName);
    const std::vector<nlohmann::json> cages =
        placesOf(overlayFrames_, meshio::cacheFrameBytes(overlay_.mesh.vertexCount()),
                 overlayFramesFileName);
    const nlohmann::json tear = {{"file", colorsFileName(0)}, {"offset", 0}};
    nlohmann::json frames = nlohmann::json::array();
    std::size_t position = 0;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const InputFrames& input = inputs_[i];
      for (std::size_t k = 0; k < input.count; ++k, ++position) {
        nlohmann::json frame = {
            {"number",
             request_.ownFrameNumbers ? input.numbers[k] : static_cast<int>(position + 1)},
            {"label", baseName(request_.inputs[i].path)},
            {"points", points[position]}};
        if (stretch_) frame["color"] = colors[position];
        if (request_.color == ColorMeasure::Tear) frame["color"] = tear;
        if (!compare_.empty()) {
          frame["compare"] = {{"points", comparePoints[position]}};
          if (compareStretch_) frame["compare"]["color"] = compareColors[position];
          if (request_.color == ColorMeasure::Tear) frame["compare"]["color"] = tear;
        }
        if (!cages.empty()) frame["overlay"] = cages[position];
        frames.push_back(std::move(frame));
      }
    }
    nlohmann::json scene = {
        {"title", baseName(request_.inputs[0].path)},
        {"vertices", mesh_.mesh.vertexCount()},
        {"triangles", faces_->triangles.size() / 3},
        {"bounds",
         {{bounds_.lo[0], bounds_.lo[1], bounds_.lo[2]},
          {bounds_.hi[0], bounds_.hi[1], bounds_.hi[2]}}},
        {"frames", std::move(frames)},
        {"overlay", nullptr},
        {"color", nullptr},
        {"compare", nullptr},
    };
    if (stretch_) scene["color"] = StretchColors::legend();
    if (request_.color == ColorMeasure::Tear) scene["color"] = tearLegend();
    if (overlayFaces_)
      scene["overlay"] = {{"label", baseName(request_.overlay)},
                          {"points", overlayFaces_->vertexCount},
                          {"triangles", overlayFaces_->triangles.size() / 3},
                          {"edges", overlayFaces_->edges.size() / 2},
                          {"moving", !overlayFrames_.empty()}};
    if (!compare_.empty())
      scene["compare"] = {{"labels", {sideLabel(request_.inputs), sideLabel(request_.compare)}}};
    return scene;
  }

  // What a side of a comparison is called: its file, its sequence, or the
  // first of its files.
  static std::string sideLabel(const std::vector<ViewInput>& inputs) {
    if (numbered(inputs) && !inputs[0].sequence.empty()) return baseName(inputs[0].sequence);
    const std::string first = baseName(inputs[0].path);
    return inputs.size() == 1 ? first : first + " ...";
  }

  // What the colours say, for the run's summary.
  std::string colorNote() const {
    if (stretch_) {
      const auto worst = [this](const StretchColors& stretch) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", stretch.worst());
        return std::string(text) + " (frame " + std::to_string(frameNumber(stretch.worstFrame())) +
               ")";
      };
      std::string note = "worst edge stretch " + worst(*stretch_);
      if (compareStretch_)
        note += ", " + worst(*compareStretch_) + " in " + sideLabel(request_.compare);
      return note;
    }
    if (request_.color == ColorMeasure::Tear)
      return "tear risk: " + plural(tear_.flagged, "vertex", "vertices") + " flagged, " +
             std::to_string(tear_.degenerate) + " bound to triangles of zero area";
    return "";
  }

  // The number of the view's frame at `position` (from 0).
  int frameNumber(std::size_t position) const {
    // For inputs of 3 and 2 frames, position 4 passes the first input, leaving 1, and gives the
    // second's numbers[1]. Without own numbers the answer is 5, the same number the scene gives
    // that frame.
    std::size_t at = position;
    for (const InputFrames& input : inputs_) {
      if (at < input.count && request_.ownFrameNumbers) return input.numbers[at];
      if (at < input.count) break;
      at -= input.count;
    }
    return static_cast<int>(position + 1);
  }

  const ViewRequest& request_;
  meshio::DrawnMesh mesh_;
  std::shared_ptr<const DrawnFaces> faces_;
  meshio::DrawnMesh overlay_;
  std::shared_ptr<const DrawnFaces> overlayFaces_;
  std::unique_ptr<StretchColors> stretch_;
  std::unique_ptr<StretchColors> compareStretch_;
  TearColors tear_;
  Blob overlayPoints_;
  Frames inputs_;
  Frames compare_;
  Frames overlayFrames_;
  Bounds bounds_;
};

}  // namespace

SiteShape shapeOf(const ViewRequest& request) {
  return {request.inputs.size(), !request.overlay.empty(), request.color, request.compare.size(),
          request.overlayFrames.size()};
}

// `site` and `summary` are touched only after every input has been read and checked, so a failure
// leaves both as they were.
bool buildView(const ViewRequest& request, Site* site, ViewSummary* summary, std::string* error) {
  ViewReader reader(request);
  if (!reader.read(error)) return false;
  reader.layOut(site, summary);
  return true;
}

}  // namespace skerrow::viewer
