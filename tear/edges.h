#pragma once
// The edges of a mesh, each once, and the edges around each vertex: made
// once per topology, read by every measure of stretch and tear.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh.h"

namespace skerrow::tear {

struct MeshEdges {
  std::size_t vertexCount = 0;
  // Two vertex ids per edge, the lower first, edges in increasing order of
  // (lower, higher).
  std::vector<std::uint32_t> ends;
  // The neighbours of vertex v are neighbours[neighbourStart[v] ..
  // neighbourStart[v + 1]), each the other end of one of v's edges
  // (edgeOf[k] is that edge's index), in increasing order.
  std::vector<std::size_t> neighbourStart;
  std::vector<std::uint32_t> neighbours;
  std::vector<std::uint32_t> edgeOf;

  std::size_t edgeCount() const { return ends.size() / 2; }
};

// Every side of every polygon, once: a polygon's consecutive corners and
// its last and first. Sides whose two corners are one vertex are left out.
// Every id must be below `vertexCount`. In parallel.
MeshEdges meshEdges(const std::vector<int>& faceCounts, const std::vector<int>& faceVertices,
                    std::size_t vertexCount);
MeshEdges meshEdges(const Mesh& mesh);

// The same edges' ends alone (MeshEdges::ends), for what needs no
// neighbours, such as a wireframe.
std::vector<std::uint32_t> edgeEnds(const std::vector<int>& faceCounts,
                                    const std::vector<int>& faceVertices, std::size_t vertexCount);

}  // namespace skerrow::tear
