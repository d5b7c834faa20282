#pragma once
// Procedural meshes and their motions, for the demo, the tests and the
// benchmarks: tubes that stand in for limbs and their cages, grids, and a
// bend-and-twist pose. No host types, so that the program, the test
// helpers and the benchmarks build the very same geometry.

#include <cstddef>
#include <functional>
#include <vector>

#include "mesh/mesh.h"

namespace skerrow::scene {

using skerrow::Mesh;

// The radius of a tube at height y and angle (radians) around its axis.
using TubeRadius = std::function<double(double y, double angle)>;

// Appends a tube around the y axis: `rings` rings (2 or more) of `sides`
// vertices from y = y0 to y = y1, joined by quads. Its vertex ids start at
// the mesh's vertex count before the call, ring by ring; side s of a ring
// lies at angle 2 pi s / sides.
void addTube(Mesh* mesh, int rings, int sides, double y0, double y1, const TubeRadius& radius);

// Closes the tube whose first vertex is `first` with one polygon at each
// end, both wound to face outwards.
void capTube(Mesh* mesh, int first, int rings, int sides);

// An open tube of constant radius from y = 0 to y = length; one ring (at
// y = 0) when `rings` is 1.
Mesh tube(int rings, int sides, double radius, double length);

// columns x rows quads in the xz plane (y = 0) over [0, columns * cell] x
// [0, rows * cell]; vertex id = row * (columns + 1) + column.
Mesh grid(int columns, int rows, double cell);

// Moves points (x, y, z each) of a shape along the y axis from 0 to
// `length`: a twist about that axis, turning +x towards +z, of `twist`
// radians over the length, then a bend of `bend` radians over it about an
// axis parallel to z, which makes the y axis an arc in the xy plane curving
// towards +x. Cross-sections move rigidly.
void bendAndTwist(const std::vector<double>& rest, double length, double bend, double twist,
                  std::vector<double>* posed);

// ---- The demo --------------------------------------------------------------

struct DemoSizes {
  int cageRings = 41;  // rings of the cage along its axis
  int cageSides = 24;  // vertices per cage ring
  int denseRings = 500;
  int denseSides = 500;
  // The tube lies 0.52 to 0.68 from the axis: a cage of 0.75 fits it, while
  // one of kLooseDemoCageRadius leaves a third of its radius between them,
  // which the binding's offsets carry, and so tears.
  double cageRadius = 0.75;
};

inline constexpr double kLooseDemoCageRadius = 1.0;

// A coarse capped cage and a dense rippled tube inside it.
struct DemoScene {
  double length = 8.0;  // the tube's axis runs from y = 0 to y = length
  double cageRadius = 0.75;
  double denseRadius = 0.6;  // mean radius of the dense tube
  Mesh cage;                 // quads along the side, one polygon per end cap
  Mesh dense;                // quads; open at both ends
};

DemoScene demoScene(const DemoSizes& sizes = {});

// How far the animation has got at `frame` of `frames`: 0 at rest, 1 at the
// last frame, easing in and out.
double demoProgress(int frame, int frames);

// The demo's pose at `progress` of a scene `length` long: a twist of up to
// half a turn, then a bend of up to 120 degrees.
void poseDemo(double length, double progress, const std::vector<double>& rest,
              std::vector<double>* posed);

// ---- Benchmark scenes ------------------------------------------------------

// A driver cage of about `driverVertices` vertices (radius 1) and a denser
// tube of about `geometryVertices` vertices just inside it (radius 0.9), both
// open, along y from 0 to `length`.
struct TubeScene {
  Mesh driver;
  Mesh geometry;
  double length = 10.0;
};
TubeScene tubeScene(int geometryVertices, int driverVertices);

}  // namespace skerrow::scene
