// The stretch and tear measures at 1,000,000 geometry vertices on the
// bind benchmarks' tube scene (a 10,000-vertex driver), on every core.
//
//   tear/edges/<vertices>     the geometry's edges, made once per topology
//   tear/binding/<vertices>   the whole binding through the host's
//                             closest-point query (what `inspect` runs
//                             before the measure; compare bind/closest/)
//   tear/risk/<vertices>      the tear risk, given the edges and the
//                             binding: what the measure adds to a bind
//                             (compare bind/)
//   tear/risk-posed/<vertices>  the same in a pose of the driver, its
//                             triangles' turns measured
//   tear/stretch/<vertices>   one frame of a run's stretch, folded into the
//                             running maximum
//
// Making the edges is mostly first touches of fresh memory: run with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as the skerrow program runs
// itself, to see them as `inspect` pays them.

#include <benchmark/benchmark.h>
#include <maya/MMatrix.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "scene/procedural_scene.h"
#include "session/bind_check.h"
#include "tear/edges.h"
#include "tear/risk.h"
#include "tear/stretch.h"

namespace {

using skerrow_bench::kDriverVertices;
using skerrow_bench::kGeometryVertices;
namespace tear = skerrow::tear;

struct TearScene {
  skerrow::scene::TubeScene tube;
  std::shared_ptr<const tear::MeshEdges> edges;
  tear::Binding binding;
  std::vector<double> posed;        // the geometry bent and twisted
  std::vector<double> posedDriver;  // the driver alike
};

const TearScene& tearScene() {
  static const TearScene built = [] {
    TearScene s;
    s.tube = skerrow::scene::tubeScene(kGeometryVertices, kDriverVertices);
    s.edges = std::make_shared<const tear::MeshEdges>(tear::meshEdges(s.tube.geometry));
    std::string error;
    skerrow::session::findBinding(s.tube.driver, MMatrix(), s.tube.geometry.points, MMatrix(),
                                  &s.binding, &error);
    skerrow::scene::bendAndTwist(s.tube.geometry.points, s.tube.length, 0.8, 0.6, &s.posed);
    skerrow::scene::bendAndTwist(s.tube.driver.points, s.tube.length, 0.8, 0.6, &s.posedDriver);
    return s;
  }();
  return built;
}

void counters(benchmark::State& state, const TearScene& s) {
  state.counters["vertices"] = static_cast<double>(s.tube.geometry.vertexCount());
  state.counters["driver_vertices"] = static_cast<double>(s.tube.driver.vertexCount());
}

void edges(benchmark::State& state) {
  const TearScene& s = tearScene();
  for (auto _ : state) benchmark::DoNotOptimize(tear::meshEdges(s.tube.geometry));
  counters(state, s);
}

void binding(benchmark::State& state) {
  const TearScene& s = tearScene();
  tear::Binding found;
  std::string error;
  for (auto _ : state)
    if (!skerrow::session::findBinding(s.tube.driver, MMatrix(), s.tube.geometry.points, MMatrix(),
                                       &found, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  counters(state, s);
}

void risk(benchmark::State& state) {
  const TearScene& s = tearScene();
  for (auto _ : state) benchmark::DoNotOptimize(tear::tearRisk(*s.edges, s.binding));
  counters(state, s);
}

void riskPosed(benchmark::State& state) {
  const TearScene& s = tearScene();
  for (auto _ : state)
    benchmark::DoNotOptimize(tear::tearRisk(*s.edges, s.binding, &s.posedDriver));
  counters(state, s);
}

void stretch(benchmark::State& state) {
  const TearScene& s = tearScene();
  tear::StretchRecord record(s.edges, s.tube.geometry.points);
  int frame = 0;
  for (auto _ : state) record.add(++frame, s.posed.data());
  benchmark::DoNotOptimize(record.worst());
  counters(state, s);
}

[[maybe_unused]] const bool registered = [] {
  const std::string n = std::to_string(kGeometryVertices);
  const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
      {"tear/edges/", edges},
      {"tear/binding/", binding},
      {"tear/risk/", risk},
      {"tear/risk-posed/", riskPosed},
      {"tear/stretch/", stretch}};
  for (const auto& [prefix, run] : runs)
    benchmark::RegisterBenchmark((prefix + n).c_str(), run)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace
