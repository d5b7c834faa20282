/*
 * Checks mesh data and geometry iteration as skhost provides them behind Maya's class names. The
 * mesh tests build an object with createMesh, attach an MFnMesh to it and read back points and
 * triangles. The iterator tests drive MItGeometry in two forms: over an MPointArray that it
 * changes in place, and over a constant input with a separate packed array of doubles as output.
 * In the packed form reads come from the input until the first write and from the output
 * afterwards, and finish fills an output that was never written.
 */
#include <gtest/gtest.h>
#include <maya/MFnMesh.h>
#include <maya/MItGeometry.h>
#include <skhost/runtime.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// Vertex i lies at (i, 2i, 3i), so points(4) ends at (3, 6, 9). Past vertex 0 the three
// coordinates differ, which makes a swapped axis or a shifted index visible.
MPointArray points(int n) {
  MPointArray p;
  for (int i = 0; i < n; ++i) p.append(MPoint(i, 2 * i, 3 * i));
  return p;
}

TEST(MeshData, CreationChecksEveryPolygon) {
  struct Case {
    const char* what;
    std::vector<int> counts;
    std::vector<int> ids;
    bool ok;
    const char* errorPart;
  };
  // Each case is built on five points, so valid ids run from 0 to 4. Apart from the last two
  // cases, the ids number exactly the sum of the counts, so a failing case has one thing wrong:
  // "one corner" passes 3 + 1 = 4 ids, all in range.
  const std::vector<Case> cases = {
      {"triangle and quad", {3, 4}, {0, 1, 2, 0, 1, 2, 3}, true, ""},
      {"no polygon at all", {}, {}, true, ""},
      {"two corners", {2}, {0, 1}, false, "polygon 0 has 2 corners; a polygon needs at least 3"},
      {"one corner", {3, 1}, {0, 1, 2, 0}, false, "polygon 1 has 1 corner; a polygon needs"},
      {"id past the end", {3}, {0, 1, 5}, false, "names vertex 5"},
      {"negative id", {3}, {0, -1, 2}, false, "names vertex -1"},
      {"too few ids", {3, 3}, {0, 1, 2, 3}, false, "more corners"},
      {"too many ids", {3}, {0, 1, 2, 3}, false, "more ids"},
  };
  for (const Case& c : cases) {
    MStatus status;
    std::string error;
    MObject mesh =
        skhost::createMesh(points(5), c.counts, c.ids, MMatrix::identity, &status, &error);
    EXPECT_EQ(bool(status), c.ok) << c.what;
    EXPECT_EQ(mesh.isNull(), !c.ok) << c.what;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(MeshData, FunctionSetAttachesOnlyToMeshes) {
  MStatus status;
  MFnMesh none(MObject::kNullObj, &status);
  EXPECT_FALSE(status);
  MPointArray out;
  EXPECT_FALSE(none.getPoints(out));

  MObject mesh = skhost::createMesh(points(3), {3}, {0, 1, 2});
  MFnMesh fn(mesh, &status);
  EXPECT_TRUE(status);
  EXPECT_EQ(fn.numVertices(), 3);
  EXPECT_EQ(fn.numPolygons(), 1);
}

TEST(MeshData, PointsInObjectAndWorldSpace) {
  // The test sets single entries and relies on a new MMatrix being the identity. Points are row
  // vectors, so the translation sits in row 3: vertex 2 at (2, 4, 6) is placed at (4, 4, 16).
  MMatrix world;
  world[0][0] = 2;   // scale x
  world[3][2] = 10;  // move z
  MObject mesh = skhost::createMesh(points(3), {3}, {0, 1, 2}, world);
  MFnMesh fn(mesh);
  MPointArray object, placed;
  ASSERT_TRUE(fn.getPoints(object, MSpace::kObject));
  ASSERT_TRUE(fn.getPoints(placed, MSpace::kWorld));
  ASSERT_EQ(placed.length(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(object[i], MPoint(i, 2 * i, 3 * i));
    EXPECT_EQ(placed[i], MPoint(2 * i, 2 * i, 3 * i + 10.0));
  }
}

TEST(MeshData, PolygonTrianglesFanFromTheFirstCorner) {
  MObject mesh = skhost::createMesh(points(9), {3, 5}, {8, 7, 6, 0, 1, 2, 3, 4});
  MFnMesh fn(mesh);
  struct Case {
    int polygon, triangle;
    bool ok;
    std::array<int, 3> ids;
  };
  // Triangle t takes corners 0, t + 1 and t + 2 of its polygon, so n corners give n - 2 triangles:
  // the pentagon has 0 to 2, and 3 must fail. The descending ids of polygon 0 tell mesh vertex ids
  // apart from corner numbers, and polygon 1 shows that the three ids before its own are skipped.
  for (const Case& c : std::vector<Case>{{0, 0, true, {8, 7, 6}},
                                         {1, 0, true, {0, 1, 2}},
                                         {1, 1, true, {0, 2, 3}},
                                         {1, 2, true, {0, 3, 4}},
                                         {1, 3, false, {}},
                                         {0, 1, false, {}},
                                         {2, 0, false, {}},
                                         {-1, 0, false, {}},
                                         {1, -1, false, {}}}) {
    // No vertex has id -7, so an entry the call leaves unwritten fails the comparison.
    int v[3] = {-7, -7, -7};
    const MStatus status = fn.getPolygonTriangleVertices(c.polygon, c.triangle, v);
    ASSERT_EQ(bool(status), c.ok) << c.polygon << "/" << c.triangle;
    if (c.ok) {
      EXPECT_EQ((std::array<int, 3>{v[0], v[1], v[2]}), c.ids);
    }
  }
}

TEST(GeometryIterator, ReadsAndWritesWholeArrays) {
  MPointArray geometry = points(4);
  MMatrix world;
  world[3][0] = 5;
  MItGeometry it(geometry, world);
  EXPECT_EQ(it.count(), 4);
  MPointArray object, placed;
  it.allPositions(object);
  it.allPositions(placed, MSpace::kWorld);
  EXPECT_EQ(object[3], MPoint(3, 6, 9));
  EXPECT_EQ(placed[3], MPoint(8, 6, 9));

  EXPECT_FALSE(it.setAllPositions(points(3)));  // wrong length
  EXPECT_EQ(geometry[1], MPoint(1, 2, 3));      // and nothing written
  MPointArray moved = points(4);
  moved[2] = MPoint(-1, -1, -1);
  ASSERT_TRUE(it.setAllPositions(moved));
  EXPECT_EQ(geometry[2], MPoint(-1, -1, -1));
  // placed was read before vertex 2 was moved. Writing it back takes x = 8 to 8 - 5 = 3 for the
  // last vertex.
  ASSERT_TRUE(it.setAllPositions(placed, MSpace::kWorld));  // back through the inverse
  EXPECT_EQ(geometry[3], MPoint(3, 6, 9));

  int visited = 0;
  for (it.reset(); !it.isDone(); it.next()) EXPECT_EQ(it.index(), visited++);
  EXPECT_EQ(visited, 4);
}

// Large enough to be copied in parallel ranges.
constexpr int kPacked = 40000;

// The packed output's points, one MPoint each.
std::vector<MPoint> unpacked(const std::vector<double>& xyz) {
  std::vector<MPoint> p;
  // Adding to i rather than subtracting from the unsigned size keeps an empty vector from wrapping
  // round: 2 < 0 ends the loop at once.
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
    p.emplace_back(xyz[i], xyz[i + 1], xyz[i + 2]);
  return p;
}
std::vector<MPoint> asVector(const MPointArray& a) {
  std::vector<MPoint> p;
  for (unsigned int i = 0; i < a.length(); ++i) p.push_back(a[i]);
  return p;
}

TEST(GeometryIterator, APackedOutputTakesWholeWritesAndLeavesTheInputAlone) {
  const MPointArray input = points(kPacked);
  // The input has no negative coordinate, so -7 marks a double that has not been written.
  std::vector<double> out(3 * kPacked, -7.0);
  MMatrix world;
  world[3][0] = 5;
  MItGeometry it(input, out.data(), world);
  EXPECT_EQ(it.count(), kPacked);
  MPointArray placed;
  it.allPositions(placed, MSpace::kWorld);
  EXPECT_EQ(placed[kPacked - 1], MPoint(kPacked - 1 + 5, 2 * (kPacked - 1), 3 * (kPacked - 1)));

  EXPECT_FALSE(it.setAllPositions(points(3)));  // wrong length
  EXPECT_EQ(out[4], -7.0);                      // and nothing written
  placed[7] = MPoint(0, 0, 0);
  ASSERT_TRUE(it.setAllPositions(placed, MSpace::kWorld));  // back through the inverse
  std::vector<MPoint> expected = asVector(input);
  // The world origin written to vertex 7 becomes x = 0 - 5 in object space; the other vertices
  // come back to their input values. The comparison can be exact because the coordinates are small
  // whole numbers.
  expected[7] = MPoint(-5, 0, 0);
  EXPECT_EQ(unpacked(out), expected);
  EXPECT_EQ(asVector(input), asVector(points(kPacked)));

  // What the node reads now is what it wrote.
  MPointArray again;
  it.allPositions(again);
  EXPECT_EQ(again[7], MPoint(-5, 0, 0));
  // The whole-array calls above leave the iterator at vertex 0, so seven steps reach vertex 7.
  for (int i = 0; i < 7; ++i) it.next();
  EXPECT_EQ(it.position(), MPoint(-5, 0, 0));
  it.finish();  // keeps what was written
  EXPECT_EQ(unpacked(out)[7], MPoint(-5, 0, 0));
}

TEST(GeometryIterator, APackedOutputStartsAsTheInput) {
  const MPointArray input = points(kPacked);
  {
    // One point written brings every other point of the input along.
    std::vector<double> out(3 * kPacked, -7.0);
    MItGeometry it(input, out.data(), MMatrix::identity);
    it.next();
    it.next();
    // Nothing has been written yet and the output still holds -7, so this position comes from the
    // input.
    EXPECT_EQ(it.position(), MPoint(2, 4, 6));
    ASSERT_TRUE(it.setPosition(MPoint(1, 1, 1)));
    EXPECT_EQ(it.position(), MPoint(1, 1, 1));
    std::vector<MPoint> expected = asVector(input);
    expected[2] = MPoint(1, 1, 1);
    EXPECT_EQ(unpacked(out), expected);
    EXPECT_EQ(input[2], MPoint(2, 4, 6));
  }
  {
    // Nothing written: finishing gives the input.
    std::vector<double> out(3 * kPacked, -7.0);
    MItGeometry it(input, out.data(), MMatrix::identity);
    MPointArray read;
    it.allPositions(read);
    // Reading alone does not fill the output: a copied vertex 0 would have put 0 here.
    EXPECT_EQ(out[0], -7.0);
    it.finish();
    EXPECT_EQ(unpacked(out), asVector(input));
  }
}

TEST(GeometryIterator, ACountFakedForTestsLastsUntilFaultsAreCleared) {
  MPointArray geometry = points(4);
  MItGeometry it(geometry, MMatrix::identity);
  // The fake is set through a free function after the iterator was built, and still changes what
  // its count returns.
  skhost::fakeGeometryCount(1 << 30);
  EXPECT_EQ(it.count(), 1 << 30);
  MPointArray copied;
  it.allPositions(copied);  // the positions are still the geometry's own
  EXPECT_EQ(copied.length(), 4u);
  EXPECT_EQ(it.count(), 1 << 30);
  skhost::clearFaults();
  EXPECT_EQ(it.count(), 4);
}

}  // namespace
