#include "session/bind_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/procedural_scene.h"
#include "session/points.h"

namespace skerrow::session {
namespace {

MMatrix translation(double x, double y, double z) {
  const double rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
  return toMatrix(rows);
}

// A grid of 2 x 1 unit quads in the xz plane; points above and beside it.
TEST(FindBindingTest, EveryVertexLandsOnItsClosestTriangleInTheSpaceTheNodeBindsIn) {
  const Mesh grid = scene::grid(2, 1, 1.0);
  const std::vector<double> geometry = {0.2, 0.5, 0.7, 1.6, -0.3, 0.4,
                                        3.0, 0.0, 0.5, 0.5, 2.0,  -1.0};
  // The expected landing points, and the quad (0 or 1) under each.
  const double landing[4][3] = {{0.2, 0, 0.7}, {1.6, 0, 0.4}, {2, 0, 0.5}, {0.5, 0, 0}};
  const int quad[4] = {0, 1, 1, 0};
  const struct {
    MMatrix rest, query;
    double shift[3];  // of the rest driver and the query points alike
  } spaces[] = {{MMatrix(), MMatrix(), {0, 0, 0}},
                {translation(5, 1, 0), translation(5, 1, 0), {5, 1, 0}}};
  for (const auto& space : spaces) {
    tear::Binding b;
    std::string error;
    ASSERT_TRUE(findBinding(grid, space.rest, geometry, space.query, &b, &error)) << error;
    ASSERT_EQ(b.vertexCount(), 4u);
    ASSERT_EQ(b.driverPoints.size(), grid.points.size());
    for (std::size_t i = 0; i < grid.points.size(); ++i)
      EXPECT_DOUBLE_EQ(b.driverPoints[i], grid.points[i] + space.shift[i % 3]);
    for (int v = 0; v < 4; ++v) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(b.points[3 * v + k], geometry[3 * v + k] + space.shift[k]);
        EXPECT_NEAR(b.landing[3 * v + k], landing[v][k] + space.shift[k], 1e-6) << "vertex " << v;
      }
      // Two triangles per quad, numbered in polygon order; the corners are
      // the quad's.
      EXPECT_EQ(b.triangles[v] / 2, quad[v]) << "vertex " << v;
      for (int k = 0; k < 3; ++k) {
        const int corner = b.corners[3 * v + k];
        const int* face = grid.faceVertices.data() + 4 * quad[v];
        EXPECT_TRUE(corner == face[0] || corner == face[1] || corner == face[2] ||
                    corner == face[3])
            << "vertex " << v;
      }
    }
  }
}

TEST(FindBindingTest, TheHostRefusingTheRestDriverIsAnError) {
  Mesh bad = scene::grid(1, 1, 1.0);
  bad.faceVertices[2] = 9;  // no such vertex
  tear::Binding b;
  std::string error;
  EXPECT_FALSE(findBinding(bad, MMatrix(), {0, 0, 0}, MMatrix(), &b, &error));
  EXPECT_EQ(error.rfind("the host refuses the rest driver: ", 0), 0u) << error;
}

TEST(FindDegenerateBindingTest, CountsTheVerticesOnZeroAreaTrianglesAndTheTriangles) {
  // The grid and a triangle of three points on one line above it at y = 1.
  Mesh rest = scene::grid(2, 1, 1.0);
  const int first = static_cast<int>(rest.vertexCount());
  rest.points.insert(rest.points.end(), {0.1, 1, 0.1, 0.2, 1, 0.2, 0.3, 1, 0.3});
  rest.faceCounts.push_back(3);
  rest.faceVertices.insert(rest.faceVertices.end(), {first, first + 1, first + 2});
  const std::vector<double> geometry = {0.2, 1.1, 0.2, 0.2, 1.05, 0.2, 1.5, 0.1, 0.5};
  DegenerateBinding found;
  std::string error;
  ASSERT_TRUE(findDegenerateBinding(rest, MMatrix(), geometry, MMatrix(), &found, &error)) << error;
  EXPECT_EQ(found.vertices, 2u);
  EXPECT_EQ(found.triangles, 1u);
  ASSERT_TRUE(findDegenerateBinding(scene::grid(2, 1, 1.0), MMatrix(), geometry, MMatrix(), &found,
                                    &error));
  EXPECT_EQ(found.vertices, 0u);
  EXPECT_EQ(found.triangles, 0u);
}

}  // namespace
}  // namespace skerrow::session
