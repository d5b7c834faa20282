// Preview pictures at the size of a dense render mesh: the demo's tube at
// 1,000,000 vertices, bent, with its cage drawn over it, into one 512 x 512
// tile. The faces are made ready once, as a run does for all its frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo_scene.h"
#include "preview.h"

namespace {

using skerrow::app::PreviewImage;
using skerrow::app::PreviewLayout;
using skerrow::app::PreviewShape;
using skerrow::app::PreviewTile;
using skerrow::app::PreviewTopology;

const skerrow::app::DemoScene& scene() {
  static const skerrow::app::DemoScene built = [] {
    skerrow::app::DemoSizes sizes;
    sizes.denseRings = 1000;
    sizes.denseSides = 1000;
    return skerrow::app::makeDemoScene(sizes);
  }();
  return built;
}

PreviewTile bentTile() {
  const auto& s = scene();
  std::vector<double> dense, cage;
  skerrow::app::poseDemoPoints(s, 0.6, s.dense.points, &dense);
  skerrow::app::poseDemoPoints(s, 0.6, s.cage.points, &cage);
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
  if (tiles[0].mesh.topology->vertexCount != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the scene is not the size the name says");
    return;
  }
  PreviewLayout layout;
  layout.tileWidth = 512;
  layout.tileHeight = 512;
  layout.camera = skerrow::app::PreviewCamera::Iso;
  PreviewImage image;
  std::string error;
  for (auto _ : state) {
    if (!skerrow::app::renderPreview(tiles, layout, &image, &error)) {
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
  const auto& s = scene();
  for (auto _ : state) {
    auto topology = PreviewTopology::fromFaces(s.dense.faceCounts, s.dense.faceVertices,
                                               s.dense.vertexCount(), false);
    benchmark::DoNotOptimize(topology.get());
  }
}
BENCHMARK(BM_PreviewTopology)
    ->Name("preview/topology")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
