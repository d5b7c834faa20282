// Whole evaluations of the plug-in, loaded the way the host loads it, on the
// procedural tube scene: 1,000,000 geometry vertices inside a driver cage of
// 10,000, on every core.
//
//   evaluate/bound/<vertices>       bound, autoLoadRest_Positions off: the driver
//                                   read, the deformation pass and the write-back
//   evaluate/rebind/<vertices>      autoLoadRest_Positions on: a bind every time
//   evaluate/write_back/<vertices>  the host's setAllPositions alone, part of
//                                   every evaluation
//   stream/parallel/<bytes>         a parallel copy on every core: the
//                                   machine's streaming bandwidth, to hold the
//                                   evaluation's bytes against
//
// bytes_per_second of evaluate/bound counts the bytes an evaluation touches
// per vertex (kBoundBytesPerVertex); that of stream/parallel counts each
// byte read and each byte written.

#include <benchmark/benchmark.h>
#include <maya/MItGeometry.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "session/node_names.h"

namespace {

using skerrow_bench::kGeometryVertices;

// Per vertex, a bound evaluation reads its binding record (28 bytes) and
// writes then reads the 9 corner floats (72), reads the 9 bind-time floats
// (36), writes then reads the 3 output floats (24), writes the output point
// (32), and the host copies the output points into the geometry (64).
constexpr int64_t kBoundBytesPerVertex = 28 + 72 + 36 + 24 + 32 + 64;

// `rebind`: autoLoadRest_Positions on. Its driver stays in the rest pose,
// so that the geometry, deformed in place and bound again each time, stays
// where it is.
void evaluateScene(benchmark::State& state, bool rebind) {
  std::string error;
  std::unique_ptr<skhost::Plugin> plugin = skhost::Plugin::load(SKERROW_PLUGIN_PATH, &error);
  if (!plugin) {
    state.SkipWithError(error.c_str());
    return;
  }
  {
    const skerrow_bench::BenchScene& s = skerrow_bench::benchScene();
    std::unique_ptr<skhost::Node> node = skhost::Node::create(skerrow::session::kNodeType, &error);
    node->setBool(skerrow::session::kAutoRebind, rebind);
    node->setMesh(skerrow::session::kRestDriver, s.rest);
    node->setMesh(skerrow::session::kDriver, rebind ? s.rest : s.bent);
    node->setWeights(0, s.weights);
    MPointArray positions = s.geometry;
    if (!node->deform(positions, MMatrix::identity, 0)) {  // the first bind
      state.SkipWithError("the evaluation failed");
      return;
    }
    for (auto _ : state) {
      if (!node->deform(positions, MMatrix::identity, 0)) {
        state.SkipWithError("the evaluation failed");
        break;
      }
      benchmark::ClobberMemory();
    }
    if (!rebind) {
      state.SetBytesProcessed(state.iterations() * kBoundBytesPerVertex * kGeometryVertices);
      state.counters["bytes_per_evaluation"] =
          static_cast<double>(kBoundBytesPerVertex) * kGeometryVertices;
    }
  }
  plugin->unload();
}

void writeBack(benchmark::State& state) {
  const skerrow_bench::BenchScene& s = skerrow_bench::benchScene();
  MPointArray positions = s.geometry;
  const MPointArray output = s.geometry;
  MItGeometry iter(positions, MMatrix::identity);
  for (auto _ : state) {
    if (!iter.setAllPositions(output, MSpace::kObject)) {
      state.SkipWithError("setAllPositions failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * int64_t{sizeof(MPoint)} * kGeometryVertices);
}

void parallelStream(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<char> source(bytes, 1), target(bytes, 0);
  constexpr size_t kChunk = 1 << 20;
  const int chunks = static_cast<int>((bytes + kChunk - 1) / kChunk);
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, chunks, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int c = range.begin(); c != range.end(); ++c) {
            const size_t begin = static_cast<size_t>(c) * kChunk;
            const size_t length = std::min(kChunk, bytes - begin);
            std::memcpy(target.data() + begin, source.data() + begin, length);
          }
        },
        tbb::auto_partitioner());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(bytes));
}

[[maybe_unused]] const bool registered = [] {
  const std::string n = std::to_string(kGeometryVertices);
  benchmark::RegisterBenchmark(("evaluate/bound/" + n).c_str(), evaluateScene, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("evaluate/rebind/" + n).c_str(), evaluateScene, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("evaluate/write_back/" + n).c_str(), writeBack)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("stream/parallel", parallelStream)
      ->Arg(int64_t{256} << 20)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
