#pragma once
// The procedural scenes as host meshes, point sets and transforms, for tests
// and benchmarks. The geometry itself comes from the scene library that the
// demo uses too.

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>

#include <cstdint>
#include <vector>

#include "scene/procedural_scene.h"

namespace skerrow_test {

// A polygon mesh as the host runtime takes it: points, the corner count of
// each polygon and the polygons' vertex ids back to back.
struct MeshSpec {
  MPointArray points;
  std::vector<int> polygonCounts;
  std::vector<int> polygonConnects;
};

// A library mesh in host points.
MeshSpec meshSpec(const skerrow::scene::Mesh& mesh);
// Points (x, y, z each) as host points, and back.
MPointArray pointArray(const std::vector<double>& points);
std::vector<double> coordinates(const MPointArray& points);

// Mesh data for `mesh` placed by `worldMatrix`. Ends the program with a
// message when the host refuses the mesh: a scene that cannot be built is a
// fault of the test, not of the code under test.
MObject makeMesh(const MeshSpec& mesh, const MMatrix& worldMatrix = MMatrix::identity);

// One polygon through the given points, in order.
MeshSpec polygonMesh(const std::vector<MPoint>& corners);

// A grid of columns x rows quads in the xz plane (y = 0), spanning
// [0, columns * cell] x [0, rows * cell]; (columns + 1) * (rows + 1) vertices,
// vertex id = row * (columns + 1) + column.
MeshSpec gridMesh(int columns, int rows, double cell = 1.0);

// A closed tube around the y axis: `rings` circles of `segments` vertices
// from y = 0 to y = length, joined by quads; rings * segments vertices,
// vertex id = ring * segments + segment.
MeshSpec tubeMesh(int rings, int segments, double radius, double length);

// Twists the tube-shaped points about the y axis by `twist` radians over
// `length` and bends them about an axis parallel to z by `bend` radians over
// it: a smooth, non-rigid motion like a limb's (skerrow::scene::bendAndTwist).
MPointArray bendAndTwist(const MPointArray& points, double length, double bend, double twist);

// The points carried through `matrix` (row vector times matrix).
MPointArray transformed(const MPointArray& points, const MMatrix& matrix);

// `count` points uniformly spread in the box [lo, hi], the same for the same
// seed on every machine.
MPointArray scatterPoints(int count, const MPoint& lo, const MPoint& hi, uint32_t seed);

// The benchmarks' tube scene (skerrow::scene::tubeScene) in host points.
struct TubeScene {
  MeshSpec driver;
  MeshSpec geometry;
  double length = 0.0;
};
TubeScene makeTubeScene(int geometryVertices, int driverVertices);

// Affine transforms in the host's row-vector convention.
MMatrix translation(double x, double y, double z);
MMatrix rotationX(double radians);
MMatrix rotationY(double radians);
MMatrix rotationZ(double radians);
MMatrix scaling(double x, double y, double z);

}  // namespace skerrow_test
