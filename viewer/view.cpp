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

#include "meshio/load.h"
#include "meshio/text.h"
#include "preview/preview.h"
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
  return name.empty() ? path : name;
}

// A mesh's points as float32, each the nearest float to the file's value.
bool floatPoints(const std::string& path, const Mesh& mesh, Blob* points, std::string* error) {
  std::vector<char> bytes(meshio::cacheFrameBytes(mesh.vertexCount()));
  if (!meshio::encodeCachePoints(meshio::CacheFormat::Pc2, mesh.points.data(), mesh.vertexCount(),
                                 bytes.data())) {
    *error = path + ": a coordinate is beyond the range of float32";
    return false;
  }
  *points = blobOf(std::move(bytes));
  return true;
}

// The faces of a drawn mesh, triangles fanned out of its polygons.
bool facesOf(const std::string& path, const Mesh& mesh, bool withEdges,
             std::shared_ptr<const preview::PreviewTopology>* faces, std::string* error) {
  *faces = preview::PreviewTopology::fromFaces(mesh.faceCounts, mesh.faceVertices,
                                               mesh.vertexCount(), withEdges);
  if (!(*faces)->triangles.empty()) return true;
  *error = path + ": the mesh has no faces to draw";
  return false;
}

Blob trianglesOf(std::shared_ptr<const preview::PreviewTopology> faces) {
  const std::string_view bytes(reinterpret_cast<const char*>(faces->triangles.data()),
                               faces->triangles.size() * sizeof(std::uint32_t));
  return {std::move(faces), bytes};
}

Blob edgesOf(std::shared_ptr<const preview::PreviewTopology> faces) {
  const std::string_view bytes(reinterpret_cast<const char*>(faces->edges.data()),
                               faces->edges.size() * sizeof(std::uint32_t));
  return {std::move(faces), bytes};
}

// The frames of one input, back to back.
struct InputFrames {
  Blob points;
  Blob colors;  // of each frame, for the stretch
  std::size_t count = 0;
  std::vector<int> numbers;  // the input's own, when asked for
};

class ViewReader {
 public:
  explicit ViewReader(const ViewRequest& request) : request_(request) {}

  bool read(std::string* error) {
    if (request_.inputs.empty()) {
      *error = "nothing to show";
      return false;
    }
    meshName_ = request_.geometry.empty() ? request_.inputs[0].path : request_.geometry;
    if (!loadMesh(meshName_, &mesh_, error)) return false;
    if (!facesOf(meshName_, mesh_, false, &faces_, error)) return false;
    if (!request_.overlay.empty() && !readOverlay(error)) return false;
    if (request_.color == ColorMeasure::Stretch) stretch_ = std::make_unique<StretchColors>(mesh_);
    if (request_.color == ColorMeasure::Tear && !tearColors(mesh_, overlay_, &tear_, error)) {
      *error = "--overlay " + request_.overlay + ": " + *error;
      return false;
    }
    for (const ViewInput& input : request_.inputs) {
      InputFrames frames;
      if (!(input.cache ? readCache(input, &frames, error) : readObj(input, &frames, error)))
        return false;
      bounds_.add(frames.points.bytes);
      if (stretch_) frames.colors = stretch_->colorFrames(frames.points.bytes, frames.count);
      inputs_.push_back(std::move(frames));
    }
    return true;
  }

  void layOut(Site* site, ViewSummary* summary) const {
    for (const SiteEntry& entry : siteLayout(shapeOf(request_))) {
      const Blob bytes = part(entry);
      site->add(entry.name, bytes.bytes, bytes.owner);
    }
    summary->colors = colorNote();
    summary->vertices = mesh_.vertexCount();
    summary->triangles = faces_->triangles.size() / 3;
    summary->frames = 0;
    for (const InputFrames& input : inputs_) summary->frames += input.count;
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
    }
    return {};
  }

  // The first input is the geometry when none is given: read once.
  bool loadMesh(const std::string& path, Mesh* mesh, std::string* error) {
    meshio::ObjFile file;
    if (!meshio::loadObj(path, /*withLayout=*/false, &file, error)) return false;
    *mesh = std::move(file.mesh);
    return true;
  }

  bool readOverlay(std::string* error) {
    const Mesh& cage = overlay_;
    if (!loadMesh(request_.overlay, &overlay_, error)) return false;
    if (!facesOf(request_.overlay, cage, true, &overlayFaces_, error)) return false;
    if (!floatPoints(request_.overlay, cage, &overlayPoints_, error)) return false;
    bounds_.add(overlayPoints_.bytes);
    return true;
  }

  bool readObj(const ViewInput& input, InputFrames* frames, std::string* error) {
    Mesh read;
    const bool isMesh = request_.geometry.empty() && &input == &request_.inputs[0];
    if (!isMesh && !loadMesh(input.path, &read, error)) return false;
    const Mesh& mesh = isMesh ? mesh_ : read;
    if (mesh.vertexCount() != mesh_.vertexCount()) {
      *error = input.path + ": " + plural(mesh.vertexCount(), "vertex", "vertices") + " for the " +
               plural(mesh_.vertexCount(), "vertex", "vertices") + " of " + meshName_;
      return false;
    }
    if (mesh.faceCounts != mesh_.faceCounts || mesh.faceVertices != mesh_.faceVertices) {
      *error = input.path + ": its faces are not those of " + meshName_ +
               "; every frame of a view has the same faces";
      return false;
    }
    if (!floatPoints(input.path, mesh, &frames->points, error)) return false;
    frames->count = 1;
    frames->numbers = {input.frame};
    return true;
  }

  bool readCache(const ViewInput& input, InputFrames* frames, std::string* error) {
    meshio::PointCache cache;
    std::string bytes;
    if (!meshio::loadPointCache(input.path, input.format, &cache, error, &bytes)) return false;
    if (!meshio::checkCachePoints(input.path, cache, mesh_.vertexCount(), meshName_, error))
      return false;
    if (request_.ownFrameNumbers) {
      std::string why;
      if (!meshio::cacheFrames(cache, meshio::kDefaultFps, &frames->numbers, &why)) {
        *error = input.path + ": " + why;
        return false;
      }
    }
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

  nlohmann::json scene() const {
    nlohmann::json frames = nlohmann::json::array();
    int position = 0;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const InputFrames& input = inputs_[i];
      const std::size_t frameBytes = meshio::cacheFrameBytes(mesh_.vertexCount());
      for (std::size_t k = 0; k < input.count; ++k) {
        ++position;
        nlohmann::json frame = {
            {"number", request_.ownFrameNumbers ? input.numbers[k] : position},
            {"label", baseName(request_.inputs[i].path)},
            {"points", {{"file", framesFileName(i)}, {"offset", k * frameBytes}}}};
        if (stretch_)
          frame["color"] = {{"file", colorsFileName(i)}, {"offset", k * mesh_.vertexCount() * 3}};
        if (request_.color == ColorMeasure::Tear)
          frame["color"] = {{"file", colorsFileName(0)}, {"offset", 0}};
        frames.push_back(std::move(frame));
      }
    }
    nlohmann::json scene = {
        {"title", baseName(request_.inputs[0].path)},
        {"vertices", mesh_.vertexCount()},
        {"triangles", faces_->triangles.size() / 3},
        {"bounds",
         {{bounds_.lo[0], bounds_.lo[1], bounds_.lo[2]},
          {bounds_.hi[0], bounds_.hi[1], bounds_.hi[2]}}},
        {"frames", std::move(frames)},
        {"overlay", nullptr},
        {"color", nullptr},
    };
    if (stretch_) scene["color"] = StretchColors::legend();
    if (request_.color == ColorMeasure::Tear) scene["color"] = tearLegend();
    if (overlayFaces_)
      scene["overlay"] = {{"label", baseName(request_.overlay)},
                          {"points", overlayFaces_->vertexCount},
                          {"triangles", overlayFaces_->triangles.size() / 3},
                          {"edges", overlayFaces_->edges.size() / 2}};
    return scene;
  }

  // What the colours say, for the run's summary.
  std::string colorNote() const {
    if (stretch_) {
      char worst[32];
      std::snprintf(worst, sizeof worst, "%.3g", stretch_->worst());
      return std::string("worst edge stretch ") + worst + " (frame " +
             std::to_string(frameNumber(stretch_->worstFrame())) + ")";
    }
    if (request_.color == ColorMeasure::Tear)
      return "tear risk: " + plural(tear_.flagged, "vertex", "vertices") + " flagged, " +
             std::to_string(tear_.degenerate) + " bound to triangles of zero area";
    return "";
  }

  // The number of the view's frame at `position` (from 0).
  int frameNumber(std::size_t position) const {
    std::size_t at = position;
    for (const InputFrames& input : inputs_) {
      if (at < input.count && request_.ownFrameNumbers) return input.numbers[at];
      if (at < input.count) break;
      at -= input.count;
    }
    return static_cast<int>(position + 1);
  }

  const ViewRequest& request_;
  std::string meshName_;
  Mesh mesh_;
  std::shared_ptr<const preview::PreviewTopology> faces_;
  Mesh overlay_;
  std::shared_ptr<const preview::PreviewTopology> overlayFaces_;
  std::unique_ptr<StretchColors> stretch_;
  TearColors tear_;
  Blob overlayPoints_;
  std::vector<InputFrames> inputs_;
  Bounds bounds_;
};

}  // namespace

SiteShape shapeOf(const ViewRequest& request) {
  return {request.inputs.size(), !request.overlay.empty(), request.color};
}

bool buildView(const ViewRequest& request, Site* site, ViewSummary* summary, std::string* error) {
  ViewReader reader(request);
  if (!reader.read(error)) return false;
  reader.layOut(site, summary);
  return true;
}

}  // namespace skerrow::viewer
