#pragma once
// Small meshes and caches on disk for the viewer's tests: a unit cube of
// quads, its poses as OBJ files, PC2 and MDD caches, and a cage around it.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "meshio/point_cache.h"
#include "temp_dir.h"

namespace viewer_test {

constexpr std::size_t kCubeVertices = 8;
constexpr const char* kCubeFaces =
    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";

// The cube's corners, scaled by `scale` along x and moved by `shift`.
inline std::vector<float> cubePoints(double shift = 0.0, double scale = 1.0, double size = 1.0) {
  std::vector<float> points;
  for (int k = 0; k < 8; ++k) {
    points.push_back(static_cast<float>((k & 1 ? 0.5 : -0.5) * size * scale + shift));
    points.push_back(static_cast<float>((k & 2 ? 0.5 : -0.5) * size));
    points.push_back(static_cast<float>((k & 4 ? 0.5 : -0.5) * size));
  }
  return points;
}

inline std::string objOf(const std::vector<float>& points, const std::string& faces = kCubeFaces) {
  std::string text;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    char line[96];
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", points[i], points[i + 1], points[i + 2]);
    text += line;
  }
  return text + faces;
}

// A cache of `poses` (kCubeVertices points each), PC2 samples from
// `start`, one frame apart, or MDD frames at `start`, `start` + 1, ...
inline std::string cacheOf(skerrow::meshio::CacheFormat format,
                           const std::vector<std::vector<float>>& poses, int start = 1) {
  skerrow::meshio::PointCache cache;
  cache.format = format;
  cache.pointCount = poses.empty() ? kCubeVertices : poses[0].size() / 3;
  cache.sampleCount = poses.size();
  cache.start = static_cast<float>(start);
  cache.rate = 1.0f;
  for (std::size_t k = 0; k < poses.size(); ++k) {
    cache.times.push_back(static_cast<float>((start + static_cast<double>(k)) / 24.0));
    cache.points.insert(cache.points.end(), poses[k].begin(), poses[k].end());
  }
  return skerrow::meshio::encodePointCache(cache);
}

inline std::string bytesOf(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

}  // namespace viewer_test
