// The smoother on meshes made by hand: what it must leave as it is (rigid
// motions of any mesh, pieces that move apart, vertices it cannot smooth
// against), and what it must spread (a step between two halves).

#include "smooth/seam_smoother.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "scene/cage_scene.h"
#include "scene/procedural_scene.h"

namespace skerrow::smooth {
namespace {

// The blend is summed in single precision, as the node's own arithmetic
// is: a motion comes back to within a few parts in 1e7 of the grid.
constexpr double kClose = 1e-6;

std::vector<double> smoothed(const Mesh& mesh, const std::vector<double>& pose, double spacing) {
  const SeamSmoother smoother(mesh.points, mesh.faceCounts, mesh.faceVertices, spacing);
  EXPECT_EQ(smoother.vertexCount(), mesh.vertexCount());
  std::vector<double> out;
  smoother.apply(pose, &out);
  return out;
}

double largestGap(const std::vector<double>& a, const std::vector<double>& b) {
  double gap = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::fabs(a[i] - b[i]));
  return gap;
}

// A turn of `angle` about the axis (1, 2, 3), then a move, about the origin.
std::vector<double> rigid(const std::vector<double>& rest, double angle, double move) {
  const double n = std::sqrt(14.0), x = 1 / n, y = 2 / n, z = 3 / n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double r[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                       t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                       t * x * z - s * y, t * y * z + s * x, t * z * z + c};
  std::vector<double> out(rest.size());
  for (std::size_t i = 0; i + 2 < rest.size(); i += 3)
    for (int a = 0; a < 3; ++a)
      out[i + a] = r[3 * a] * rest[i] + r[3 * a + 1] * rest[i + 1] + r[3 * a + 2] * rest[i + 2] +
                   move * (a + 1);
  return out;
}

Mesh scaled(Mesh mesh, double by) {
  for (double& p : mesh.points) p *= by;
  return mesh;
}

// A pentagon, an edge (0-1) that two quads and a triangle share with it,
// the triangle folded back under a quad, and a vertex no polygon names.
Mesh oddMesh() {
  Mesh mesh;
  mesh.points = {0, 0, 0, 1, 0, 0, 1.3, 0.8, 0,   0.5, 1.3,  0,    -0.3, 0.8, 0,
                 0, 0, 1, 1, 0, 1, 0,   -1,  0.2, 0.5, -0.5, -0.7, 5,    5,   5};
  mesh.faceCounts = {5, 4, 4, 3};
  mesh.faceVertices = {0, 1, 2, 3, 4, 0, 1, 6, 5, 1, 0, 7, 8, 0, 1, 8};
  return mesh;
}

struct Shape {
  const char* name;
  std::function<Mesh()> make;
  double spacing;
};

class RigidMotionTest : public ::testing::TestWithParam<Shape> {};

TEST_P(RigidMotionTest, IsLeftAsItIs) {
  const Shape& shape = GetParam();
  const Mesh mesh = shape.make();
  double size = 0.0;
  for (double p : mesh.points) size = std::max(size, std::fabs(p));
  for (const double angle : {0.0, 0.7, 3.1}) {
    const std::vector<double> pose = rigid(mesh.points, angle, 0.3 * size);
    EXPECT_LE(largestGap(smoothed(mesh, pose, shape.spacing), pose), kClose * size)
        << shape.name << ", a turn of " << angle;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RigidMotionTest,
    ::testing::Values(Shape{"OpenTube", [] { return scene::tube(30, 24, 0.6, 4.0); }, 0.5},
                      Shape{"Sphere", [] { return scene::sphere(20, 40, 1.0); }, 0.3},
                      Shape{"FlatGrid", [] { return scene::grid(20, 10, 0.1); }, 0.25},
                      Shape{"OddPolygons", oddMesh, 0.4},
                      // Finer than the keys reach: the grid is made coarser to fit.
                      Shape{"FinerThanTheGrid", [] { return scene::grid(4, 4, 1.0); }, 1e-12},
                      Shape{"CoarserThanTheMesh", [] { return scene::sphere(8, 8, 1.0); }, 100.0},
                      Shape{"Tiny", [] { return scaled(scene::sphere(10, 20, 1.0), 1e-20); },
                            3e-21},
                      Shape{"Huge", [] { return scaled(scene::sphere(10, 20, 1.0), 1e12); }, 3e11},
                      Shape{"OnePoint",
                            [] {
                              Mesh m;
                              m.points = {1, 2, 3, 1, 2, 3, 1, 2, 3};
                              m.faceCounts = {3};
                              m.faceVertices = {0, 1, 2};
                              return m;
                            },
                            0.1},
                      Shape{"OnALine",
                            [] {
                              Mesh m;
                              for (int i = 0; i < 20; ++i)
                                m.points.insert(m.points.end(), {0.1 * i, 0, 0});
                              for (int i = 0; i + 2 < 20; i += 2) {
                                m.faceCounts.push_back(3);
                                m.faceVertices.insert(m.faceVertices.end(), {i, i + 1, i + 2});
                              }
                              return m;
                            },
                            0.35}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(SeamSmootherTest, PiecesThatMoveApartDoNotPullOnEachOther) {
  // Two sheets a hundredth apart, far less than the grid's spacing, joined
  // by no polygon, each turned its own way.
  Mesh mesh = scene::grid(10, 10, 0.1);
  const Mesh other = scene::grid(10, 10, 0.1);
  const int first = static_cast<int>(mesh.vertexCount());
  for (std::size_t i = 0; i < other.points.size(); i += 3)
    mesh.points.insert(mesh.points.end(), {other.points[i], 0.01, other.points[i + 2]});
  for (int v : other.faceVertices) mesh.faceVertices.push_back(v + first);
  mesh.faceCounts.insert(mesh.faceCounts.end(), other.faceCounts.begin(), other.faceCounts.end());
  std::vector<double> pose = rigid(mesh.points, 0.5, 0.2);
  const std::vector<double> second = rigid(mesh.points, -1.0, -0.4);
  std::copy(second.begin() + 3 * first, second.end(), pose.begin() + 3 * first);
  EXPECT_LE(largestGap(smoothed(mesh, pose, 0.3), pose), kClose);
}

TEST(SeamSmootherTest, VerticesWithNothingToSmoothAgainstStayWhereTheNodePutThem) {
  Mesh mesh = scene::grid(6, 6, 0.1);
  const std::size_t lone = mesh.vertexCount();
  mesh.points.insert(mesh.points.end(), {0.3, 0.0, 0.3});  // in no polygon, amid the sheet
  mesh.points.insert(mesh.points.end(), {0.2, 0.0, 0.2});  // in one of corners all itself
  mesh.faceCounts.push_back(3);
  mesh.faceVertices.insert(
      mesh.faceVertices.end(),
      {static_cast<int>(lone + 1), static_cast<int>(lone + 1), static_cast<int>(lone + 1)});
  std::vector<double> pose = rigid(mesh.points, 0.4, 0.1);
  for (std::size_t v = lone; v < lone + 2; ++v)
    for (int a = 0; a < 3; ++a) pose[3 * v + a] = 7.0 + static_cast<double>(v + a);
  const std::vector<double> out = smoothed(mesh, pose, 0.25);
  for (std::size_t i = 3 * lone; i < pose.size(); ++i) EXPECT_EQ(out[i], pose[i]);
  EXPECT_LE(largestGap(out, pose), kClose);  // and the sheet does not feel them
}

TEST(SeamSmootherTest, AStepBetweenTwoHalvesIsSpreadOverTheGridAndKeepsItsMean) {
  // A sheet whose far half the node put 0.05 higher: a seam.
  const Mesh mesh = scene::grid(80, 10, 0.025);
  std::vector<double> pose = mesh.points;
  for (std::size_t i = 0; i < pose.size(); i += 3)
    if (pose[i] >= 1.0) pose[i + 1] += 0.05;
  const double spacing = 0.4;
  const std::vector<double> out = smoothed(mesh, pose, spacing);
  double steepest = 0.0, sumIn = 0.0, sumOut = 0.0;
  for (std::size_t i = 0; i < pose.size(); i += 3) {
    sumIn += pose[i + 1];
    sumOut += out[i + 1];
    // Far from the seam the halves stay where they were.
    if (std::fabs(pose[i] - 1.0) > 2 * spacing) {
      EXPECT_NEAR(out[i + 1], pose[i + 1], kClose);
    }
    if (i >= 3 && pose[i + 2] == pose[i - 1])
      steepest = std::max(steepest, std::fabs(out[i + 1] - out[i - 2]) / 0.025);
  }
  // The step of 0.05 between two vertices is a slope of 2 there; spread over
  // twice the spacing it is about 0.05 / 0.8.
  EXPECT_LT(steepest, 0.2);
  EXPECT_NEAR(sumOut, sumIn, 1e-9 * mesh.vertexCount());
}

TEST(SeamSmootherTest, SmoothsInPlaceAsIntoAnotherBuffer) {
  Mesh mesh = scene::sphere(12, 24, 1.0);
  mesh.points.insert(mesh.points.end(), {3.0, 0.0, 0.0});  // in no polygon
  std::vector<double> pose = rigid(mesh.points, 0.3, 0.1);
  for (std::size_t i = 0; i < pose.size(); i += 7) pose[i] += 0.02;  // something to smooth
  const SeamSmoother smoother(mesh.points, mesh.faceCounts, mesh.faceVertices, 0.4);
  std::vector<double> apart(pose.size());
  smoother.apply(pose.data(), apart.data());
  smoother.apply(pose.data(), pose.data());
  EXPECT_EQ(pose, apart);
}

TEST(SeamSmootherTest, FacesNamingVerticesBeyondTheMeshAreIgnored) {
  Mesh mesh = scene::grid(3, 3, 0.1);
  mesh.faceCounts.push_back(3);
  mesh.faceVertices.insert(mesh.faceVertices.end(), {0, -4, 1000});
  const std::vector<double> pose = rigid(mesh.points, 1.0, 0.0);
  EXPECT_LE(largestGap(smoothed(mesh, pose, 0.2), pose), kClose);
}

TEST(SeamSmootherTest, StrengthAndSpacing) {
  EXPECT_EQ(checkStrength(kDefaultStrength), "");
  for (const double bad : {0.0, -1.0, kMinStrength / 2, kMaxStrength * 2, std::nan(""), HUGE_VAL})
    EXPECT_NE(checkStrength(bad), "") << bad;
  // A unit square's sides, and a zero-length side that does not count.
  const std::vector<double> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  EXPECT_DOUBLE_EQ(gridSpacing(square, {4}, {0, 1, 2, 3}, 2.0), 2.0 * 1.25);
  EXPECT_DOUBLE_EQ(gridSpacing(square, {3, 3}, {0, 1, 1, 1, 2, 2}, 1.0), 1.25);
  EXPECT_EQ(gridSpacing({0, 0, 0, 0, 0, 0, 0, 0, 0}, {3}, {0, 1, 2}, 1.0), 0.0);
  EXPECT_EQ(gridSpacing({}, {}, {}, 1.0), 0.0);
}

}  // namespace
}  // namespace skerrow::smooth
