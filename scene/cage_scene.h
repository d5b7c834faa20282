#pragma once
// A loose cage: a sphere inside a coarse box, the box twisted and
// stretched. Its vertices follow cage triangles that lie far from them, so
// neighbouring vertices that follow different triangles pull apart: the
// scene the tear measures are tried on.

#include <vector>

#include "mesh/mesh.h"

namespace skerrow::scene {

using skerrow::Mesh;

// A closed box of side `size` centred on the origin, each side `cells` x
// `cells` quads, wound to face outwards; the sides share their border
// vertices.
Mesh boxCage(int cells, double size);

// A sphere of `radius` about the origin: `rings` rings of latitude (2 or
// more) of `sides` vertices each, joined by quads, and one vertex at each
// pole joined to its ring by triangles; wound to face outwards.
Mesh sphere(int rings, int sides, double radius);

// A twist about the y axis of `twist` radians per unit of height (turning
// +x towards +z above y = 0), then a stretch along y by `stretch` about
// y = 0.
void twistAndStretch(const std::vector<double>& rest, double twist, double stretch,
                     std::vector<double>* posed);

struct LooseCageScene {
  Mesh cage;  // a box of side 2, 3 x 3 quads a side
  Mesh body;  // a sphere inside it
  double twist = 0.4;
  double stretch = 1.2;
};

// The sphere has `rings` rings of 2 * rings vertices.
LooseCageScene looseCageScene(int rings = 40);

}  // namespace skerrow::scene
