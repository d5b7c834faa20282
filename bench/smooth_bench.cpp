// The seam smoother at 1,000,000 geometry vertices on the bind benchmarks'
// tube scene (a 10,000-vertex driver), on every core.
//
//   smooth/<vertices>         one frame smoothed: what --smooth adds to each
//                             frame (compare evaluate/bound/)
//   smooth/setup/<vertices>   the smoother made once per run from the rest
//                             geometry: what --smooth adds to the bind
//                             (compare bind/)
//
// Run with GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as the skerrow program
// runs itself.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_scene.h"
#include "scene/procedural_scene.h"
#include "smooth/seam_smoother.h"

namespace {

using skerrow_bench::kDriverVertices;
using skerrow_bench::kGeometryVertices;
namespace smooth = skerrow::smooth;

struct SmoothScene {
  skerrow::scene::TubeScene tube;
  double spacing = 0.0;
  std::vector<double> posed;  // the geometry bent and twisted
};

const SmoothScene& smoothScene() {
  static const SmoothScene built = [] {
    SmoothScene s;
    s.tube = skerrow::scene::tubeScene(kGeometryVertices, kDriverVertices);
    s.spacing = smooth::gridSpacing(s.tube.driver.points, s.tube.driver.faceCounts,
                                    s.tube.driver.faceVertices, smooth::kDefaultStrength);
    skerrow::scene::bendAndTwist(s.tube.geometry.points, s.tube.length, 0.8, 0.6, &s.posed);
    return s;
  }();
  return built;
}

smooth::SeamSmoother make(const SmoothScene& s) {
  return smooth::SeamSmoother(s.tube.geometry.points, s.tube.geometry.faceCounts,
                              s.tube.geometry.faceVertices, s.spacing);
}

void counters(benchmark::State& state, const SmoothScene& s, const smooth::SeamSmoother& made) {
  state.counters["vertices"] = static_cast<double>(s.tube.geometry.vertexCount());
  state.counters["driver_vertices"] = static_cast<double>(s.tube.driver.vertexCount());
  state.counters["grid_points"] = static_cast<double>(made.gridPointCount());
}

void frame(benchmark::State& state) {
  const SmoothScene& s = smoothScene();
  const smooth::SeamSmoother smoother = make(s);
  std::vector<double> out(s.posed.size());
  for (auto _ : state) {
    smoother.apply(s.posed.data(), out.data());
    benchmark::ClobberMemory();
  }
  counters(state, s, smoother);
}

void setup(benchmark::State& state) {
  const SmoothScene& s = smoothScene();
  for (auto _ : state) benchmark::DoNotOptimize(make(s).gridPointCount());
  counters(state, s, make(s));
}

[[maybe_unused]] const bool registered = [] {
  const std::string n = std::to_string(kGeometryVertices);
  benchmark::RegisterBenchmark(("smooth/" + n).c_str(), frame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("smooth/setup/" + n).c_str(), setup)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
