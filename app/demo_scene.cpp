#include "demo_scene.h"

#include <utility>

namespace skerrow::app {

namespace {

ObjMesh toObjMesh(scene::Mesh&& mesh) {
  ObjMesh out;
  out.points = std::move(mesh.points);
  out.faceCounts = std::move(mesh.faceCounts);
  out.faceVertices = std::move(mesh.faceVertices);
  return out;
}

// The library's scene with the dimensions the pose needs, without meshes.
scene::DemoScene dimensionsOf(const DemoScene& demo) {
  scene::DemoScene s;
  s.length = demo.length;
  s.cageRadius = demo.cageRadius;
  s.denseRadius = demo.denseRadius;
  return s;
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

double demoProgress(int frame, int frames) { return scene::demoProgress(frame, frames); }

void poseDemoPoints(const DemoScene& demo, double progress, const std::vector<double>& rest,
                    std::vector<double>* posed) {
  scene::poseDemo(dimensionsOf(demo), progress, rest, posed);
}

}  // namespace skerrow::app
