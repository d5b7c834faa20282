#pragma once
// The scene of the bind and evaluation benchmarks: a tube-shaped driver cage
// of about 10,000 vertices, a bent and twisted pose of it, and a dense tube of
// 1,000,000 vertices inside it with painted weights. Built once per program.

#include <maya/MObject.h>
#include <maya/MPointArray.h>

#include <vector>

#include "scene.h"

namespace skerrow_bench {

constexpr int kGeometryVertices = 1000000;
constexpr int kDriverVertices = 10000;

struct BenchScene {
  MObject rest;
  MObject bent;
  MPointArray geometry;
  std::vector<float> weights;
};

inline const BenchScene& benchScene() {
  static const BenchScene built = [] {
    const skerrow::scene::TubeScene tube =
        skerrow::scene::tubeScene(kGeometryVertices, kDriverVertices);
    BenchScene s;
    s.rest = skerrow_test::makeMesh(tube.driver);
    s.bent = skerrow_test::makeMesh(skerrow_test::bendAndTwist(tube.driver, tube.length, 0.8, 0.6));
    s.geometry = skerrow_test::pointArray(tube.geometry.points);
    for (unsigned int i = 0; i < s.geometry.length(); ++i)
      s.weights.push_back(0.5f + 0.5f * static_cast<float>(i % 7) / 7.0f);
    return s;
  }();
  return built;
}

}  // namespace skerrow_bench
