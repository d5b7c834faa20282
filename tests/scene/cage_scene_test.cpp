/*
 * Checks the shapes and the pose that the cage scene is made of. A helper measures a mesh's signed
 * volume and pairs up the sides of its polygons, which together show whether a surface is closed
 * and faces outwards. The box and the sphere go through it and are also held to known sizes; the
 * pose is compared with values worked out by hand.
 */
#include "scene/cage_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace skerrow::scene {
namespace {

// The volume the polygons enclose, positive when they face outwards, and
// whether every side is shared by exactly two polygons running it in
// opposite directions (a closed, consistently wound surface).
double enclosedVolume(const Mesh& mesh, bool* closed) {
  // Each polygon is cut into a fan of triangles from its first vertex, and each triangle adds the
  // signed volume of the tetrahedron it forms with the origin. For a closed surface the sum does
  // not depend on where the origin lies.
  double volume = 0.0;
  std::map<std::pair<int, int>, int> sides;
  std::size_t at = 0;
  for (int count : mesh.faceCounts) {
    const int* f = mesh.faceVertices.data() + at;
    const double* o = &mesh.points[3 * f[0]];
    // Sides are counted by direction. The remainder closes the polygon: in a quad, k = 3 pairs the
    // last vertex with the first.
    for (int k = 0; k < count; ++k) ++sides[{f[k], f[(k + 1) % count]}];
    for (int k = 1; k + 1 < count; ++k) {
      const double* a = &mesh.points[3 * f[k]];
      const double* b = &mesh.points[3 * f[k + 1]];
      volume += (o[0] * (a[1] * b[2] - a[2] * b[1]) - o[1] * (a[0] * b[2] - a[2] * b[0]) +
                 o[2] * (a[0] * b[1] - a[1] * b[0])) /
                6.0;
    }
    at += static_cast<std::size_t>(count);
  }
  *closed = true;
  // A count of 2 means two polygons run the side the same way; a missing reverse means an open
  // edge. The reverse side's own count is checked when the loop reaches it.
  for (const auto& [side, count] : sides)
    if (count != 1 || sides.count({side.second, side.first}) != 1) *closed = false;
  return volume;
}

TEST(CageSceneTest, TheBoxAndTheSphereAreClosedAndFaceOutwards) {
  const Mesh box = boxCage(3, 2.0);
  // A 4 x 4 x 4 lattice without its 2 x 2 x 2 inside leaves 64 - 8 = 56 points, and six sides of 3
  // x 3 quads make 54.
  EXPECT_EQ(box.vertexCount(), 56u);
  EXPECT_EQ(box.faceCounts.size(), 54u);
  bool closed = false;
  EXPECT_NEAR(enclosedVolume(box, &closed), 8.0, 1e-9);
  EXPECT_TRUE(closed);

  const Mesh ball = sphere(10, 20, 0.5);
  EXPECT_EQ(ball.vertexCount(), 202u);
  for (std::size_t v = 0; v < ball.vertexCount(); ++v)
    EXPECT_NEAR(std::hypot(ball.points[3 * v], ball.points[3 * v + 1], ball.points[3 * v + 2]), 0.5,
                1e-12);
  const double volume = enclosedVolume(ball, &closed);
  EXPECT_TRUE(closed);
  // The vertices lie on the sphere and the flat faces cut below it, so the volume must stay under
  // the true 0.5236 but above nine tenths of it.
  EXPECT_GT(volume, 0.9 * 4.0 / 3.0 * M_PI * 0.125);
  EXPECT_LT(volume, 4.0 / 3.0 * M_PI * 0.125);
}

TEST(CageSceneTest, TheTwistTurnsByHeightAndTheStretchIsAlongTheAxis) {
  std::vector<double> posed;
  // The angle comes from the height before stretching: the point at y = 2 turns by 0.4 * 2 = 0.8
  // and then rises to 2.4. Below the origin the turn reverses, as the point at y = -1 shows.
  twistAndStretch({1, 0, 0, 1, 2, 0, 0, -1, 1}, 0.4, 1.2, &posed);
  const double expected[] = {
      1, 0, 0, std::cos(0.8), 2.4, std::sin(0.8), -std::sin(-0.4), -1.2, std::cos(-0.4)};
  ASSERT_EQ(posed.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(posed[i], expected[i], 1e-12) << i;
  const LooseCageScene scene = looseCageScene(12);
  EXPECT_EQ(scene.cage.vertexCount(), 56u);
  EXPECT_EQ(scene.body.vertexCount(), 12u * 24 + 2);
}

}  // namespace
}  // namespace skerrow::scene
