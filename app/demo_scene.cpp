/*
 * Builds the demo scene with the shared scene library and repacks its two meshes as ObjMesh, the
 * form the program's OBJ code takes. Posing goes straight to the library.
 */
#include "demo_scene.h"

#include <utility>

namespace skerrow::app {

namespace {

// Moves the arrays instead of copying them, so the source mesh must not be used afterwards.
ObjMesh toObjMesh(scene::Mesh&& mesh) {
  ObjMesh out;
  out.points = std::move(mesh.points);
  out.faceCounts = std::move(mesh.faceCounts);
  out.faceVertices = std::move(mesh.faceVertices);
  return out;
}

}  // namespace

DemoScene makeDemoScene(const DemoSizes& sizes) {
  scene::DemoScene built = scene::demoScene(sizes);
  DemoScene demo;
  demo.length = built.length;
  demo.cageRadius = built.cageRadius;
  demo.denseRadius = built.denseRadius;
  demo.cage = toObjMesh(std::move(built.cage));
  demo.dense = toObjMesh(std::move(built.dense));
  return demo;
}

void poseDemoPoints(const DemoScene& demo, double progress, const std::vector<double>& rest,
                    std::vector<double>* posed) {
  scene::poseDemo(demo.length, progress, rest, posed);
}

}  // namespace skerrow::app
