/*
 * Tests the closest-point search of MMeshIntersector against answers found by other means. Each
 * test describes its geometry as a Mesh, has makeMesh turn it into a host object, hands that to
 * create() and then calls getClosestPoint(). Random surfaces are compared with a brute-force pass
 * over the triangles, while small hand-made meshes settle ties, reach, placement and input that is
 * degenerate, huge, empty or not a number. The thread tests compare results with those of a serial
 * run. Fixed seeds keep the random input the same from run to run.
 */
#include <gtest/gtest.h>
#include <maya/MFnMesh.h>
#include <maya/MMeshIntersector.h>
#include <skhost/runtime.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// The corners of all polygons stand end to end in ids, and counts says how many belong to each.
// Counts of 3 and 4 mean that ids 0 to 2 form the first polygon and ids 3 to 6 the second.
struct Mesh {
  MPointArray points;
  std::vector<int> counts;
  std::vector<int> ids;
};

// Reference distance from p to triangle (a, b, c), by another route than the
// host's: the plane projection when it falls inside, otherwise the edges.
double referenceDistance(const MPoint& p, const MPoint& a, const MPoint& b, const MPoint& c) {
  auto segment = [&](const MPoint& s, const MPoint& t) {
    const MVector st = t - s;
    const double len2 = st * st;
    // k is where p projects onto the line, 0 at s and 1 at t; the clamp below keeps it on the
    // segment. Equal ends would divide by zero, so k is then 0 and the distance is that to s.
    double k = len2 > 0 ? ((p - s) * st) / len2 : 0.0;
    k = std::min(1.0, std::max(0.0, k));
    return (p - (s + st * k)).length();
  };
  double best = std::min({segment(a, b), segment(b, c), segment(c, a)});
  const MVector e1 = b - a, e2 = c - a, ap = p - a;
  const double d11 = e1 * e1, d12 = e1 * e2, d22 = e2 * e2;
  const double det = d11 * d22 - d12 * d12;
  // det is the squared length of the cross product of e1 and e2, zero when the corners are
  // collinear or coincide. Such a triangle has no plane to project onto, and its edges already
  // give the answer.
  if (det > 1e-300) {
    const double r1 = ap * e1, r2 = ap * e2;
    // Solves for the projection of p as a + e1 * s + e2 * t. With a at the origin, b at (1, 0, 0),
    // c at (0, 0, 1) and p at (0.25, 2, 0.25), det is 1 and s and t are both 0.25. Their sum is
    // below 1, so the projection lies inside and the distance is 2.
    const double s = (d22 * r1 - d12 * r2) / det, t = (d11 * r2 - d12 * r1) / det;
    if (s >= 0 && t >= 0 && s + t <= 1) best = std::min(best, (p - (a + e1 * s + e2 * t)).length());
  }
  return best;
}

MObject makeMesh(const Mesh& m, const MMatrix& world = MMatrix::identity) {
  MStatus status;
  std::string error;
  MObject mesh = skhost::createMesh(m.points, m.counts, m.ids, world, &status, &error);
  // A fatal assertion needs a function returning void, so a failure is only recorded here and the
  // mesh is returned regardless.
  EXPECT_TRUE(status) << error;
  return mesh;
}

// A bumpy grid of quads, split into triangles or not, with some polygons
// reversed and a few degenerate ones mixed in.
Mesh randomSurface(std::mt19937& rng, int n, bool quads) {
  std::uniform_real_distribution<double> bump(-0.3, 0.3);
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.points.append(MPoint(i, bump(rng), j));
  // Points are stored row by row with n + 1 to a row, so on a grid of 12 the point at i = 1, j = 2
  // has index 27.
  auto id = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int q[4] = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
      if (quads) {
        m.counts.push_back(4);
        m.ids.insert(m.ids.end(), q, q + 4);
      } else {
        // Both triangles keep the diagonal from q[0] to q[2], the same cut that triangles() makes
        // through a quad.
        m.counts.insert(m.counts.end(), {3, 3});
        m.ids.insert(m.ids.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
      }
    }
  // Zero-area triangles: a repeated corner and three collinear corners.
  m.counts.insert(m.counts.end(), {3, 3});
  // These corners reach index 2 in both directions, so n must be at least 2.
  m.ids.insert(m.ids.end(), {id(1, 1), id(1, 1), id(2, 2), id(0, 0), id(1, 0), id(2, 0)});
  return m;
}

// Splits each polygon into a fan around its first corner: a quad 0, 1, 2, 3 gives 0, 1, 2 and 0,
// 2, 3. The quads of a bumpy grid are not flat, so the reference distances only match if the host
// cuts along the same diagonal.
std::vector<std::array<int, 3>> triangles(const Mesh& m) {
  std::vector<std::array<int, 3>> out;
  size_t corner = 0;
  for (int count : m.counts) {
    for (int k = 0; k + 2 < count; ++k)
      out.push_back({m.ids[corner], m.ids[corner + k + 1], m.ids[corner + k + 2]});
    corner += count;
  }
  return out;
}

class ClosestPoint : public ::testing::TestWithParam<bool> {};

TEST_P(ClosestPoint, MatchesAnIndependentSearchOnRandomSurfaces) {
  std::mt19937 rng(7);
  const Mesh m = randomSurface(rng, 12, GetParam());
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh));
  MFnMesh fn(mesh);
  const auto tris = triangles(m);
  // The grid spans 0 to 12, so queries fall over it and up to 4 units beyond its border. Halving
  // the height gives -2 to 8, which puts them on both sides of the surface.
  std::uniform_real_distribution<double> coord(-4.0, 16.0);
  for (int q = 0; q < 2000; ++q) {
    const MPoint p(coord(rng), coord(rng) * 0.5, coord(rng));
    double expected = std::numeric_limits<double>::infinity();
    for (const auto& t : tris)
      expected =
          std::min(expected, referenceDistance(p, m.points[t[0]], m.points[t[1]], m.points[t[2]]));
    MPointOnMesh hit;
    ASSERT_TRUE(intersector.getClosestPoint(p, hit));
    // u weighs the first of these vertices, w the second and 1 - u - w the third, so the order in
    // which they are returned matters.
    int v[3];
    ASSERT_TRUE(fn.getPolygonTriangleVertices(hit.faceIndex(), hit.triangleIndex(), v));
    float u, w;
    hit.getBarycentricCoords(u, w);
    // The coordinates must rebuild a point at the closest distance on the
    // very triangle the ids name.
    const MPoint fromU(
        m.points[v[0]].x * u + m.points[v[1]].x * w + m.points[v[2]].x * (1 - u - w),
        m.points[v[0]].y * u + m.points[v[1]].y * w + m.points[v[2]].y * (1 - u - w),
        m.points[v[0]].z * u + m.points[v[1]].z * w + m.points[v[2]].z * (1 - u - w));
    // The coordinates are floats, hence the looser bound here than for hit.point() below. The
    // factor 1 + expected makes the bound absolute near the surface and relative far from it.
    EXPECT_NEAR(p.distanceTo(fromU), expected, 1e-5 * (1 + expected)) << "query " << q;
    EXPECT_NEAR(p.distanceTo(hit.point()), expected, 1e-9 * (1 + expected));
    // Float rounding may push a point on an edge just outside the triangle, so a tiny overshoot is
    // accepted.
    EXPECT_GE(u, -1e-6f);
    EXPECT_GE(w, -1e-6f);
    EXPECT_LE(u + w, 1.0f + 1e-6f);
  }
}

INSTANTIATE_TEST_SUITE_P(TrianglesAndQuads, ClosestPoint, ::testing::Bool());

TEST(ClosestPointTies, LowestFaceThenTriangleWins) {
  // A fan of faces around one shared vertex, listed so that the lowest face
  // index is not the first one in space; a point straight above the shared
  // vertex is equally close to all of them.
  Mesh m;
  m.points.append(MPoint(0, 0, 0));
  const int spokes = 8;
  for (int k = 0; k < spokes; ++k) {
    const double a = 2 * M_PI * k / spokes;
    m.points.append(MPoint(std::cos(a), 0, std::sin(a)));
  }
  // Going backwards makes face 0 the last spoke, with vertices 8, 1 and 0; the modulo closes the
  // fan by leading from the last rim point to the first.
  for (int k = spokes - 1; k >= 0; --k) {
    m.counts.push_back(3);
    m.ids.insert(m.ids.end(), {1 + k, 1 + (k + 1) % spokes, 0});
  }
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh));
  // At each height the nearest point is the shared vertex, so the eight faces tie and only the
  // index rule can decide.
  for (const double h : {0.5, 3.0, 1e6}) {
    MPointOnMesh hit;
    ASSERT_TRUE(intersector.getClosestPoint(MPoint(0, h, 0), hit));
    EXPECT_EQ(hit.faceIndex(), 0) << h;
    EXPECT_EQ(hit.triangleIndex(), 0);
  }
  // Within one polygon the lowest triangle wins: a quad split along its
  // diagonal, queried above a point of the diagonal.
  Mesh quad;
  for (auto p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 0, 1), MPoint(0, 0, 1)})
    quad.points.append(p);
  quad.counts = {4};
  quad.ids = {0, 1, 2, 3};
  MObject quadMesh = makeMesh(quad);
  MMeshIntersector quadIntersector;
  ASSERT_TRUE(quadIntersector.create(quadMesh));
  MPointOnMesh hit;
  ASSERT_TRUE(quadIntersector.getClosestPoint(MPoint(1, 2, 1), hit));  // corner 2, in both
  EXPECT_EQ(hit.faceIndex(), 0);
  EXPECT_EQ(hit.triangleIndex(), 0);
}

TEST(ClosestPointThreads, ConcurrentQueriesGiveTheSerialAnswers) {
  std::mt19937 rng(11);
  const Mesh m = randomSurface(rng, 30, false);
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh));
  std::uniform_real_distribution<double> coord(-2.0, 32.0);
  std::vector<MPoint> queries(20000);
  for (auto& p : queries) p = MPoint(coord(rng), coord(rng) - 16, coord(rng));
  std::vector<MPointOnMesh> serial(queries.size()), parallel(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) intersector.getClosestPoint(queries[i], serial[i]);
  // One intersector serves all tasks at once, while each task writes only to its own slot of the
  // result.
  tbb::parallel_for(size_t(0), queries.size(),
                    [&](size_t i) { intersector.getClosestPoint(queries[i], parallel[i]); });
  for (size_t i = 0; i < queries.size(); ++i) {
    float u1, v1, u2, v2;
    serial[i].getBarycentricCoords(u1, v1);
    parallel[i].getBarycentricCoords(u2, v2);
    ASSERT_EQ(serial[i].faceIndex(), parallel[i].faceIndex()) << i;
    ASSERT_EQ(serial[i].triangleIndex(), parallel[i].triangleIndex());
    // Compared exactly, not within a tolerance: the same query must take the same path to its
    // answer whatever else is running.
    ASSERT_EQ(u1, u2);
    ASSERT_EQ(v1, v2);
  }
}

// As several deformers bind at once: intersectors built, queried and
// dropped on several threads, some on one shared mesh.
TEST(ClosestPointThreads, IntersectorsBuiltOnSeveralThreadsAnswerAsOneBuiltAlone) {
  std::mt19937 rng(12);
  std::vector<MObject> meshes;
  // Three surfaces with grids of 12, 16 and 20, the middle one made of quads.
  for (int k = 0; k < 3; ++k) meshes.push_back(makeMesh(randomSurface(rng, 12 + 4 * k, k == 1)));
  const MPoint query(5.5, 1.0, 7.25);
  // Builds an intersector of its own on every call and drops it on return. The ids are stored as
  // doubles beside the coordinates so that a whole answer compares with one ==.
  auto answer = [&query](MObject mesh) {
    MMeshIntersector intersector;
    EXPECT_TRUE(intersector.create(mesh));
    MPointOnMesh hit;
    intersector.getClosestPoint(query, hit);
    float u = 0, v = 0;
    hit.getBarycentricCoords(u, v);
    return std::array<double, 4>{double(hit.faceIndex()), double(hit.triangleIndex()), u, v};
  };
  std::vector<std::array<double, 4>> alone;
  for (const MObject& mesh : meshes) alone.push_back(answer(mesh));

  constexpr int kThreads = 6, kBuilds = 8;
  std::vector<std::array<double, 4>> found(kThreads * kBuilds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each build has its own slot, so the threads need no lock: thread 2, build 3 writes slot 19
      // and uses mesh 2. Threads 0 and 3 go through the meshes in step, so they can meet on the
      // same one.
      for (int b = 0; b < kBuilds; ++b) found[t * kBuilds + b] = answer(meshes[(t + b) % 3]);
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int b = 0; b < kBuilds; ++b)
      EXPECT_EQ(found[t * kBuilds + b], alone[(t + b) % 3]) << "thread " << t << ", build " << b;
}

TEST(ClosestPointEdgeCases, DegenerateTrianglesGiveFiniteAnswers) {
  Mesh m;
  for (auto p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(2, 0, 0), MPoint(5, 5, 5)})
    m.points.append(p);
  m.counts = {3, 3, 3};
  m.ids = {0, 1, 2, 3, 3, 3, 0, 0, 1};  // collinear, a single point, two equal corners
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coord(-3.0, 8.0);
  for (int q = 0; q < 500; ++q) {
    const MPoint p(coord(rng), coord(rng), coord(rng));
    MPointOnMesh hit;
    ASSERT_TRUE(intersector.getClosestPoint(p, hit));
    float u, v;
    hit.getBarycentricCoords(u, v);
    // A triangle without area invites a division by zero, both in the coordinates and when its
    // normal is scaled to unit length.
    ASSERT_TRUE(std::isfinite(u) && std::isfinite(v));
    ASSERT_TRUE(std::isfinite(hit.point().x) && std::isfinite(hit.normal().x));
    // The third triangle needs no term of its own: its corners 0 and 1 span a part of the segment
    // from 0 to 2 that the first one covers.
    const double expected = std::min(
        {referenceDistance(p, m.points[0], m.points[1], m.points[2]), p.distanceTo(m.points[3])});
    EXPECT_NEAR(p.distanceTo(hit.point()), expected, 1e-9);
  }
}

TEST(ClosestPointEdgeCases, FarAndHugeCoordinatesAreStillFound) {
  Mesh m;
  for (auto p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(0, 0, 1), MPoint(1e20, 0, 0),
                 MPoint(1e20, 1, 0), MPoint(1e20, 0, 1)})
    m.points.append(p);
  m.counts = {3, 3};
  m.ids = {0, 1, 2, 3, 4, 5};
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh));
  struct Case {
    MPoint query;
    int face;
  };
  // At 1e20 squared distances no longer fit a float, and at 1e300 not even a double. From 9e19 the
  // far face is 1e19 away and the near one 9e19. From -1e300 the gap between the faces vanishes in
  // rounding, so they tie and the lower index wins.
  for (const Case& c : {Case{MPoint(0.2, 1e7, 0.2), 0}, Case{MPoint(1e20, 0.5, 0.2), 1},
                        Case{MPoint(9e19, 0, 0), 1}, Case{MPoint(-1e300, 0, 0), 0}}) {
    MPointOnMesh hit;
    ASSERT_TRUE(intersector.getClosestPoint(c.query, hit)) << c.query.x;
    EXPECT_EQ(hit.faceIndex(), c.face) << c.query.x;
  }
}

TEST(ClosestPointEdgeCases, ReachNotANumberAndPlacement) {
  Mesh m;
  for (auto p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(0, 0, 1)}) m.points.append(p);
  m.counts = {3};
  m.ids = {0, 1, 2};
  // The matrix places the mesh 10 up; queries are in that space.
  MMatrix up;
  // Row 3 holds the translation, and a default matrix is the identity, so this moves the mesh
  // along y and nothing else.
  up[3][1] = 10;
  MObject mesh = makeMesh(m);
  MMeshIntersector intersector;
  ASSERT_TRUE(intersector.create(mesh, up));
  MPointOnMesh hit;
  ASSERT_TRUE(intersector.getClosestPoint(MPoint(0.25, 12, 0.25), hit));
  EXPECT_DOUBLE_EQ(hit.point().y, 10.0);
  // Squared because the normal may point up or down depending on the winding; either way it must
  // be vertical and of unit length.
  EXPECT_DOUBLE_EQ(hit.normal().y * hit.normal().y, 1.0);
  // The query is 2 above the surface at y = 10. A reach of 1 finds nothing, while a reach of
  // exactly 2 still counts as a hit.
  EXPECT_FALSE(intersector.getClosestPoint(MPoint(0.25, 12, 0.25), hit, 1.0));
  EXPECT_TRUE(intersector.getClosestPoint(MPoint(0.25, 12, 0.25), hit, 2.0));

  MPointOnMesh nanHit;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with a not-a-number distance are false, so no triangle can win. A fresh hit object
  // is used so that the ids checked below cannot be left over from the queries above.
  EXPECT_FALSE(intersector.getClosestPoint(MPoint(nan, 0, 0), nanHit));
  EXPECT_EQ(nanHit.faceIndex(), 0);  // still names a real triangle
  EXPECT_EQ(nanHit.triangleIndex(), 0);
}

TEST(ClosestPointEdgeCases, CreateRefusesWhatIsNoMeshOrHasNoPolygon) {
  // The same object goes through all three create calls, which also shows that a refused mesh does
  // not keep it from being built later.
  MMeshIntersector intersector;
  MObject null;
  EXPECT_FALSE(intersector.create(null));
  EXPECT_FALSE(intersector.isCreated());
  Mesh noPolygons;
  noPolygons.points.append(MPoint(1, 2, 3));
  MObject mesh = makeMesh(noPolygons);
  EXPECT_FALSE(intersector.create(mesh));
  MPointOnMesh hit;
  // After a refused create a query must fail cleanly instead of searching a structure that was not
  // built.
  EXPECT_FALSE(intersector.getClosestPoint(MPoint(), hit));

  // A mesh whose every corner is not a number builds, but finds nothing.
  Mesh broken;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 3; ++i) broken.points.append(MPoint(nan, 0, i));
  broken.counts = {3};
  broken.ids = {0, 1, 2};
  MObject brokenMesh = makeMesh(broken);
  ASSERT_TRUE(intersector.create(brokenMesh));
  EXPECT_FALSE(intersector.getClosestPoint(MPoint(), hit));
}

}  // namespace
