/*
 * Checks the edge tables built from polygon corner counts and ids against small meshes worked out
 * by hand. One build yields both the flat list of edge ends and the neighbour ranges, so the first
 * test walks the ranges and looks their entries up again in the list.
 */
#include "tear/edges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace skerrow::tear {
namespace {

using Ids = std::vector<std::uint32_t>;

Ids neighboursOf(const MeshEdges& edges, std::size_t v) {
  return Ids(edges.neighbours.begin() + static_cast<std::ptrdiff_t>(edges.neighbourStart[v]),
             edges.neighbours.begin() + static_cast<std::ptrdiff_t>(edges.neighbourStart[v + 1]));
}

TEST(MeshEdgesTest, EachSideOnceAndEachVertexItsNeighboursInOrder) {
  // A quad 0-1-2-3 and a triangle 2-1-4 on its side 1-2; vertex 5 is in no
  // polygon, and the triangle 3-3-0 has one side of one vertex.
  const MeshEdges edges = meshEdges({4, 3, 3}, {0, 1, 2, 3, 2, 1, 4, 3, 3, 0}, 6);
  // The ten polygon sides shrink to six edges: 3-3 is dropped, 1-2 comes twice and 0-3 three
  // times.
  EXPECT_EQ(edges.ends, (Ids{0, 1, 0, 3, 1, 2, 1, 4, 2, 3, 2, 4}));
  EXPECT_EQ(edges.edgeCount(), 6u);
  EXPECT_EQ(edgeEnds({4, 3, 3}, {0, 1, 2, 3, 2, 1, 4, 3, 3, 0}, 6), edges.ends);
  const Ids expected[6] = {{1, 3}, {0, 2, 4}, {1, 3, 4}, {0, 2}, {1, 2}, {}};
  for (std::size_t v = 0; v < 6; ++v) {
    EXPECT_EQ(neighboursOf(edges, v), expected[v]) << "vertex " << v;
    for (std::size_t k = edges.neighbourStart[v]; k < edges.neighbourStart[v + 1]; ++k) {
      const std::uint32_t e = edges.edgeOf[k];
      const std::uint32_t w = edges.neighbours[k];
      // Ends are stored lower id first: v = 2 with w = 1 must lead to edge 2, ends 1 and 2.
      EXPECT_EQ(std::min<std::uint32_t>(v, w), edges.ends[2 * e]);
      EXPECT_EQ(std::max<std::uint32_t>(v, w), edges.ends[2 * e + 1]);
    }
  }
}

TEST(MeshEdgesTest, NoFacesNoEdges) {
  const MeshEdges edges = meshEdges(Mesh{{0, 0, 0, 1, 0, 0}, {}, {}, {}, {}});
  EXPECT_EQ(edges.edgeCount(), 0u);
  EXPECT_EQ(edges.neighbourStart, (std::vector<std::size_t>{0, 0, 0}));
}

}  // namespace
}  // namespace skerrow::tear
