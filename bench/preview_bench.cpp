// Preview pictures at the size of a dense render mesh: the demo's tube at
// 1,000,000 vertices, bent, with its cage drawn over it, into one 512 x 512
// tile. The faces are made ready once, as a run does for all its frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "preview/preview.h"
#include "scene/procedural_scene.h"

namespace {

using skerrow::preview::PreviewImage;
using skerrow::preview::PreviewLayout;
using skerrow::preview::PreviewShape;
using skerrow::preview::PreviewTile;
using skerrow::preview::PreviewTopology;

// Built once, on the first call, and shared by both benchmarks, which call it ahead of their timed
// loops.
const skerrow::scene::DemoScene& scene() {
  static const skerrow::scene::DemoScene built = [] {
    skerrow::scene::DemoSizes sizes;
    sizes.denseRings = 1000;
    sizes.denseSides = 1000;
    return skerrow::scene::demoScene(sizes);
  }();
  return built;
}

// Tube and cage are posed with the same length and the same amount, 0.6, so the cage still fits
// around the bent tube. Both topologies are made here, which keeps that work out of the render
// timing.
PreviewTile bentTile() {
  const auto& s = scene();
  std::vector<double> dense, cage;
  skerrow::scene::poseDemo(s.length, 0.6, s.dense.points, &dense);
  skerrow::scene::poseDemo(s.length, 0.6, s.cage.points, &cage);
  PreviewTile tile;
  tile.label = "frame 12";
  tile.mesh =
      PreviewShape::fromPoints(PreviewTopology::fromFaces(s.dense.faceCounts, s.dense.faceVertices,
                                                          s.dense.vertexCount(), false),
                               dense.data());
  tile.overlay =
      PreviewShape::fromPoints(PreviewTopology::fromFaces(s.cage.faceCounts, s.cage.faceVertices,
                                                          s.cage.vertexCount(), true),
                               cage.data());
  return tile;
}

void BM_PreviewRender(benchmark::State& state) {
  const std::vector<PreviewTile> tiles = {bentTile()};
  // The argument does not set the mesh size; it only labels the run. This check stops the
  // benchmark if the sizes in scene() and the registered 1000000 drift apart.
  if (tiles[0].mesh.topology->vertexCount != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the scene is not the size the name says");
    return;
  }
  PreviewLayout layout;
  layout.tileWidth = 512;
  layout.tileHeight = 512;
  layout.camera = skerrow::preview::PreviewCamera::Iso;
  // One image serves every iteration, so a render after the first starts with the previous
  // picture's storage.
  PreviewImage image;
  std::string error;
  for (auto _ : state) {
    if (!skerrow::preview::renderPreview(tiles, layout, &image, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(image.rgb.data());
  }
}
BENCHMARK(BM_PreviewRender)
    ->Name("preview/render")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The once-per-run part: triangles and the triangles around each vertex.
void BM_PreviewTopology(benchmark::State& state) {
  // Fetched before the loop, so that only fromFaces on the dense tube is timed.
  const auto& s = scene();
  for (auto _ : state) {
    // The result is dropped at the end of each iteration, so releasing it counts towards the time
    // too.
    auto topology = PreviewTopology::fromFaces(s.dense.faceCounts, s.dense.faceVertices,
                                               s.dense.vertexCount(), false);
    benchmark::DoNotOptimize(topology.get());
  }
}
// The argument is never read by the function; it just adds the vertex count to the reported name.
BENCHMARK(BM_PreviewTopology)
    ->Name("preview/topology")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
