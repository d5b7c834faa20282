/*
 * Builds a closed box and a sphere as flat point and polygon lists, and a pose that twists and
 * stretches such points. Both builders number vertices in the order they append them and then name
 * those ids in the polygons, so the point loops and the face loops must change together. The
 * combined scene holds both meshes at rest; its twist and stretch are only amounts, which the
 * caller applies.
 */
#include "scene/cage_scene.h"

#include <cmath>

namespace skerrow::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// cells must be at least 1, as it divides the lattice indices. With 3 cells, 4 x 4 x 4 lattice
// points less the 2 x 2 x 2 inner ones leave 56 vertices, under 6 x 9 = 54 quads.
Mesh boxCage(int cells, double size) {
  Mesh mesh;
  const int n = cells;
  const int side = n + 1;
  // Vertex ids of the lattice points on the box's surface.
  std::vector<int> id(static_cast<std::size_t>(side) * side * side, -1);
  const auto at = [&](int i, int j, int k) -> int& {
    return id[(static_cast<std::size_t>(i) * side + j) * side + k];
  };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k) {
        // Inner points keep the id -1. The face loops never look them up, since one of their
        // indices is always 0 or n.
        if (i != 0 && i != n && j != 0 && j != n && k != 0 && k != n) continue;
        at(i, j, k) = static_cast<int>(mesh.vertexCount());
        // Index 0 to n maps to -size/2 to size/2: for size 2 and 3 cells, -1, -1/3, 1/3 and 1.
        mesh.points.insert(mesh.points.end(), {size * (static_cast<double>(i) / n - 0.5),
                                               size * (static_cast<double>(j) / n - 0.5),
                                               size * (static_cast<double>(k) / n - 0.5)});
      }
  for (int axis = 0; axis < 3; ++axis) {
    for (int level : {0, n}) {
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          // Corners in the plane of the two other axes, in turn; their
          // order faces +axis, so the low side's is reversed.
          const int uv[4][2] = {{a, b}, {a + 1, b}, {a + 1, b + 1}, {a, b + 1}};
          int quad[4];
          for (int c = 0; c < 4; ++c) {
            int lattice[3];
            lattice[axis] = level;
            // Taking the other axes cyclically keeps the corner order right-handed: for axis y, a
            // runs along z and b along x, and z cross x is +y.
            lattice[(axis + 1) % 3] = uv[c][0];
            lattice[(axis + 2) % 3] = uv[c][1];
            quad[c] = at(lattice[0], lattice[1], lattice[2]);
          }
          mesh.faceCounts.push_back(4);
          if (level == n)
            mesh.faceVertices.insert(mesh.faceVertices.end(), quad, quad + 4);
          else
            mesh.faceVertices.insert(mesh.faceVertices.end(), {quad[3], quad[2], quad[1], quad[0]});
        }
    }
  }
  return mesh;
}

Mesh sphere(int rings, int sides, double radius) {
  Mesh mesh;
  // Ring r (0 at the top) at latitude angle pi (r + 1) / (rings + 1).
  for (int r = 0; r < rings; ++r) {
    // The + 1 on both sides keeps the rings off the poles: 3 rings lie at 45, 90 and 135 degrees.
    const double polar = kPi * (r + 1) / (rings + 1);
    for (int s = 0; s < sides; ++s) {
      const double angle = 2.0 * kPi * s / sides;
      mesh.points.insert(mesh.points.end(),
                         {radius * std::sin(polar) * std::cos(angle), radius * std::cos(polar),
                          radius * std::sin(polar) * std::sin(angle)});
    }
  }
  // The poles follow all ring vertices: with 40 rings of 80, the top is 3200 and the bottom 3201.
  const int top = static_cast<int>(mesh.vertexCount());
  mesh.points.insert(mesh.points.end(), {0.0, radius, 0.0, 0.0, -radius, 0.0});
  const int bottom = top + 1;
  for (int s = 0; s < sides; ++s) {
    const int next = (s + 1) % sides;
    mesh.faceCounts.push_back(3);
    // Angles run from +x to +z, clockwise seen from above, so next goes before s to face up; the
    // bottom triangles use the opposite order.
    mesh.faceVertices.insert(mesh.faceVertices.end(), {top, next, s});
    for (int r = 0; r + 1 < rings; ++r) {
      const int a = r * sides + s, b = r * sides + next;
      mesh.faceCounts.push_back(4);
      mesh.faceVertices.insert(mesh.faceVertices.end(), {a, b, b + sides, a + sides});
    }
    const int last = (rings - 1) * sides;
    mesh.faceCounts.push_back(3);
    mesh.faceVertices.insert(mesh.faceVertices.end(), {bottom, last + s, last + next});
  }
  return mesh;
}

void twistAndStretch(const std::vector<double>& rest, double twist, double stretch,
                     std::vector<double>* posed) {
  posed->resize(rest.size());
  for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
    const double x = rest[i], y = rest[i + 1], z = rest[i + 2];
    // Uses the height at rest, so stretching does not alter the twist: with 0.4 and 1.2, a point
    // at y = 1 turns 0.4 radians and ends at y = 1.2.
    const double turn = twist * y;
    (*posed)[i] = x * std::cos(turn) - z * std::sin(turn);
    (*posed)[i + 1] = y * stretch;
    (*posed)[i + 2] = x * std::sin(turn) + z * std::cos(turn);
  }
}

LooseCageScene looseCageScene(int rings) {
  LooseCageScene scene;
  scene.cage = boxCage(3, 2.0);
  scene.body = sphere(rings, 2 * rings, 0.8);
  return scene;
}

}  // namespace skerrow::scene
