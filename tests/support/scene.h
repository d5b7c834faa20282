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

// Meshes are the program's own value type; these helpers hand them to the
// host.
using skerrow::Mesh;

// Points (x, y, z each) as host points, and back.
MPointArray pointArray(const std::vector<double>& points);
std::vector<double> coordinates(const MPointArray& points);

// Mesh data for `mesh` placed by `worldMatrix`. Ends the program with a
// message when the host refuses the mesh: a scene that cannot be built is a
// fault of the test, not of the code under test.
MObject makeMesh(const Mesh& mesh, const MMatrix& worldMatrix = MMatrix::identity);

// One polygon through the given points, in order.
Mesh polygonMesh(const std::vector<MPoint>& corners);

// Twists tube-shaped points about the y axis by `twist` radians over
// `length` and bends them about an axis parallel to z by `bend` radians over
// it: a smooth, non-rigid motion like a limb's (skerrow::scene::bendAndTwist).
MPointArray bendAndTwist(const MPointArray& points, double length, double bend, double twist);
// The same motion of a mesh's points; its faces stay.
Mesh bendAndTwist(const Mesh& mesh, double length, double bend, double twist);

// The points carried through `matrix` (row vector times matrix).
MPointArray transformed(const MPointArray& points, const MMatrix& matrix);

// `count` points uniformly spread in the box [lo, hi], the same for the same
// seed on every machine.
MPointArray scatterPoints(int count, const MPoint& lo, const MPoint& hi, uint32_t seed);

// Affine transforms in the host's row-vector convention.
MMatrix translation(double x, double y, double z);
MMatrix rotationX(double radians);
MMatrix rotationY(double radians);
MMatrix rotationZ(double radians);
MMatrix scaling(double x, double y, double z);

}  // namespace skerrow_test
