#include "tear/edges.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace skerrow::tear {

namespace {

constexpr std::size_t kGrain = 2048;

using Counters = std::unique_ptr<std::atomic<std::uint32_t>[]>;

Counters zeroCounters(std::size_t n) { return Counters(new std::atomic<std::uint32_t>[n]()); }

// Exclusive running sums of `count` (n entries) into `start` (n + 1).
template <typename Count>
void runningSums(std::size_t n, const Count& count, std::vector<std::size_t>* start) {
  start->assign(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) (*start)[v + 1] = (*start)[v] + count(v);
}

template <typename Body>
void forRange(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
}

// The edges' ends, and per vertex how many edges it is the lower end of
// and where they start.
struct Sides {
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> above;
  std::vector<std::size_t> edgeStart;
};

// Without a global sort: each side goes to the bucket of its lower end,
// and the small buckets are sorted on their own, all in parallel.
Sides sidesOf(const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
              std::size_t vertexCount) {
  // Where each polygon's corners start; a count that runs past the
  // corners ends the polygons.
  std::vector<std::size_t> faceStart(1, 0);
  faceStart.reserve(faceCounts.size() + 1);
  for (int count : faceCounts) {
    const std::size_t next = faceStart.back() + static_cast<std::size_t>(std::max(count, 0));
    if (next > faceVertices.size()) break;
    faceStart.push_back(next);
  }
  const std::size_t faces = faceStart.size() - 1;
  const auto forEachSide = [&](std::size_t face, const auto& visit) {
    const std::size_t first = faceStart[face], n = faceStart[face + 1] - first;
    for (std::size_t k = 0; k < n; ++k) {
      const auto a = static_cast<std::uint32_t>(faceVertices[first + k]);
      const auto b = static_cast<std::uint32_t>(faceVertices[first + (k + 1) % n]);
      if (a != b) visit(std::min(a, b), std::max(a, b));
    }
  };

  // Every side in the bucket of its lower end.
  Counters counters = zeroCounters(vertexCount);
  forRange(faces, [&](std::size_t f) {
    forEachSide(f, [&](std::uint32_t lo, std::uint32_t) {
      counters[lo].fetch_add(1, std::memory_order_relaxed);
    });
  });
  std::vector<std::size_t> bucketStart;
  runningSums(
      vertexCount, [&](std::size_t v) { return counters[v].load(); }, &bucketStart);
  std::vector<std::uint32_t> bucket(bucketStart.back());
  forRange(vertexCount, [&](std::size_t v) { counters[v].store(0, std::memory_order_relaxed); });
  forRange(faces, [&](std::size_t f) {
    forEachSide(f, [&](std::uint32_t lo, std::uint32_t hi) {
      bucket[bucketStart[lo] + counters[lo].fetch_add(1, std::memory_order_relaxed)] = hi;
    });
  });
  // Each bucket sorted, once each: the edges of that lower end.
  Sides sides;
  std::vector<std::uint32_t>& above = sides.above;
  above.resize(vertexCount);
  forRange(vertexCount, [&](std::size_t v) {
    const auto begin = bucket.begin() + static_cast<std::ptrdiff_t>(bucketStart[v]);
    const auto end = bucket.begin() + static_cast<std::ptrdiff_t>(bucketStart[v + 1]);
    std::sort(begin, end);
    above[v] = static_cast<std::uint32_t>(std::unique(begin, end) - begin);
  });
  std::vector<std::size_t>& edgeStart = sides.edgeStart;
  runningSums(
      vertexCount, [&](std::size_t v) { return above[v]; }, &edgeStart);
  std::vector<std::uint32_t>& ends = sides.ends;
  ends.resize(2 * edgeStart.back());
  forRange(vertexCount, [&](std::size_t v) {
    for (std::size_t j = 0; j < above[v]; ++j) {
      ends[2 * (edgeStart[v] + j)] = static_cast<std::uint32_t>(v);
      ends[2 * (edgeStart[v] + j) + 1] = bucket[bucketStart[v] + j];
    }
  });
  return sides;
}

}  // namespace

MeshEdges meshEdges(const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
                    std::size_t vertexCount) {
  Sides sides = sidesOf(faceCounts, faceVertices, vertexCount);
  const std::vector<std::uint32_t>& above = sides.above;
  const std::vector<std::size_t>& edgeStart = sides.edgeStart;
  MeshEdges edges;
  edges.vertexCount = vertexCount;
  edges.ends = std::move(sides.ends);
  const std::size_t edgeCount = edges.edgeCount();

  // Each vertex's neighbours: first those below it (the edges it is the
  // higher end of, sorted by edge, which is by the lower end), then those
  // above it (its own edges, in order).
  Counters counters = zeroCounters(vertexCount);
  forRange(edgeCount, [&](std::size_t e) {
    counters[edges.ends[2 * e + 1]].fetch_add(1, std::memory_order_relaxed);
  });
  std::vector<std::uint32_t> below(vertexCount);
  forRange(vertexCount, [&](std::size_t v) { below[v] = counters[v].exchange(0); });
  runningSums(
      vertexCount, [&](std::size_t v) { return std::size_t{below[v]} + above[v]; },
      &edges.neighbourStart);
  edges.neighbours.resize(2 * edgeCount);
  edges.edgeOf.resize(2 * edgeCount);
  forRange(edgeCount, [&](std::size_t e) {
    const std::uint32_t hi = edges.ends[2 * e + 1];
    edges.edgeOf[edges.neighbourStart[hi] + counters[hi].fetch_add(1, std::memory_order_relaxed)] =
        static_cast<std::uint32_t>(e);
  });
  forRange(vertexCount, [&](std::size_t v) {
    const std::size_t first = edges.neighbourStart[v];
    const auto begin = edges.edgeOf.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, begin + below[v]);
    for (std::size_t k = first; k < first + below[v]; ++k)
      edges.neighbours[k] = edges.ends[2 * std::size_t{edges.edgeOf[k]}];
    for (std::size_t j = 0; j < above[v]; ++j) {
      const std::size_t k = first + below[v] + j;
      edges.edgeOf[k] = static_cast<std::uint32_t>(edgeStart[v] + j);
      edges.neighbours[k] = edges.ends[2 * (edgeStart[v] + j) + 1];
    }
  });
  return edges;
}

std::vector<std::uint32_t> edgeEnds(const std::vector<int>& faceCounts,
                                    const std::vector<int>& faceVertices, std::size_t vertexCount) {
  return sidesOf(faceCounts, faceVertices, vertexCount).ends;
}

MeshEdges meshEdges(const Mesh& mesh) {
  return meshEdges(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount());
}

}  // namespace skerrow::tear
