#include "tear/edges.h"

#include <tbb/parallel_sort.h>

#include <algorithm>

namespace skerrow::tear {

MeshEdges meshEdges(const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
                    std::size_t vertexCount) {
  std::vector<std::uint64_t> keys;
  keys.reserve(faceVertices.size());
  std::size_t at = 0;
  for (int count : faceCounts) {
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    if (at + n > faceVertices.size()) break;
    for (std::size_t k = 0; k < n; ++k) {
      const auto a = static_cast<std::uint32_t>(faceVertices[at + k]);
      const auto b = static_cast<std::uint32_t>(faceVertices[at + (k + 1) % n]);
      if (a == b) continue;
      keys.push_back((std::uint64_t{std::min(a, b)} << 32) | std::max(a, b));
    }
    at += n;
  }
  tbb::parallel_sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  MeshEdges edges;
  edges.vertexCount = vertexCount;
  edges.ends.resize(2 * keys.size());
  edges.neighbourStart.assign(vertexCount + 1, 0);
  for (std::size_t e = 0; e < keys.size(); ++e) {
    const auto lo = static_cast<std::uint32_t>(keys[e] >> 32);
    const auto hi = static_cast<std::uint32_t>(keys[e] & 0xFFFFFFFFu);
    edges.ends[2 * e] = lo;
    edges.ends[2 * e + 1] = hi;
    ++edges.neighbourStart[lo + 1];
    ++edges.neighbourStart[hi + 1];
  }
  for (std::size_t v = 0; v < vertexCount; ++v)
    edges.neighbourStart[v + 1] += edges.neighbourStart[v];
  edges.neighbours.resize(2 * keys.size());
  edges.edgeOf.resize(2 * keys.size());
  // Edges come sorted by their lower end, so each vertex first gets the
  // neighbours below it (as the higher end), then those above it: its list
  // ends up sorted without a sort.
  std::vector<std::size_t> cursor(edges.neighbourStart.begin(), edges.neighbourStart.end() - 1);
  for (std::size_t e = 0; e < keys.size(); ++e) {
    const std::uint32_t hi = edges.ends[2 * e + 1];
    edges.neighbours[cursor[hi]] = edges.ends[2 * e];
    edges.edgeOf[cursor[hi]++] = static_cast<std::uint32_t>(e);
  }
  for (std::size_t e = 0; e < keys.size(); ++e) {
    const std::uint32_t lo = edges.ends[2 * e];
    edges.neighbours[cursor[lo]] = edges.ends[2 * e + 1];
    edges.edgeOf[cursor[lo]++] = static_cast<std::uint32_t>(e);
  }
  return edges;
}

MeshEdges meshEdges(const Mesh& mesh) {
  return meshEdges(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount());
}

}  // namespace skerrow::tear
