// The program's frame loop end to end on files in memory-backed storage
// (/dev/shm): a plain 1,000,000-vertex v/f geometry in a 10,240-vertex cage.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/file_plan.h"
#include "files/read_file.h"
#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "run/frame_files.h"
#include "run/frame_loop.h"
#include "session/console.h"
#include "session/deformer.h"

namespace {

using namespace skerrow::files;
using namespace skerrow::meshio;
using namespace skerrow::session;
using namespace skerrow::run;
using skerrow::Mesh;

constexpr int kGeometryRings = 1000;  // x 1000 segments: 1,000,000 vertices
constexpr int kCageRings = 80;        // x 128 segments: 10,240 vertices
constexpr double kLength = 8.0;

// A closed tube of quads around the y axis, rippled a little so that it is
// no plain cylinder.
Mesh tube(int rings, int segments, double radius) {
  Mesh mesh;
  for (int r = 0; r < rings; ++r) {
    const double y = kLength * r / (rings - 1);
    for (int s = 0; s < segments; ++s) {
      const double a = 2.0 * 3.14159265358979323846 * s / segments;
      const double rr = radius * (1.0 + 0.03 * std::sin(7.0 * a + 3.0 * y));
      mesh.points.insert(mesh.points.end(), {rr * std::cos(a), y, rr * std::sin(a)});
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int t = (s + 1) % segments;
      mesh.faceCounts.push_back(4);
      mesh.faceVertices.insert(
          mesh.faceVertices.end(),
          {r * segments + s, r * segments + t, (r + 1) * segments + t, (r + 1) * segments + s});
    }
  return mesh;
}

// Bends the points about the z axis, more towards the far end.
Mesh bent(Mesh mesh) {
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    double* p = &mesh.points[3 * i];
    const double angle = 0.8 * p[1] / kLength;
    const double x = p[0], y = p[1];
    p[0] = x * std::cos(angle) - y * std::sin(angle);
    p[1] = x * std::sin(angle) + y * std::cos(angle);
  }
  return mesh;
}

std::string objText(const Mesh& mesh) {
  std::string text;
  ObjLayout::forMesh(mesh, "skerrow benchmark").write(mesh.points.data(), &text);
  return text;
}

// The benchmark's files, planned one at a time.
PlannedOutput planned(const std::string& path) {
  FilePlan plan;
  return plan.output(plan.addOutput("", path));
}

std::string readOrThrow(const std::string& path) {
  std::string text, why;
  if (!readFile(path, &text, &why)) throw std::runtime_error(path + ": " + why);
  return text;
}

ObjFile parseOrThrow(const std::string& path, bool withLayout) {
  ObjFile file;
  ReadError error;
  if (!readObj(readOrThrow(path), &file, &error, withLayout))
    throw std::runtime_error(error.format(path));
  return file;
}

// The scene's files, written once per program into a fresh /dev/shm folder.
struct WrapFiles {
  std::string dir;
  std::string rest, driver, geometry;
  std::size_t geometryBytes = 0;

  WrapFiles() {
    char pattern[] = "/dev/shm/skerrow-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp in /dev/shm failed");
    dir = pattern;
    const Mesh cage = tube(kCageRings, 128, 1.0);
    rest = dir + "/rest.obj";
    driver = dir + "/driver.obj";
    geometry = dir + "/geometry.obj";
    std::string why;
    const std::string geometryText = objText(tube(kGeometryRings, 1000, 0.9));
    geometryBytes = geometryText.size();
    if (!writeFileAtomic(planned(rest), objText(cage), &why) ||
        !writeFileAtomic(planned(driver), objText(bent(cage)), &why) ||
        !writeFileAtomic(planned(geometry), geometryText, &why))
      throw std::runtime_error(why);
  }
  ~WrapFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const WrapFiles& wrapFiles() {
  static const WrapFiles files;
  return files;
}

// The driver file read again at every frame, as a run reads its frames.
class DriverFile : public DriverFrames {
 public:
  explicit DriverFile(const std::string& path) : path_(path) {}
  bool load(std::size_t, std::vector<double>* points, std::string*) override {
    *points = parseOrThrow(path_, false).mesh.points;
    return true;
  }

 private:
  std::string path_;
};

// A bound node on the scene, as a run has it after its first frame.
struct BoundRun {
  ObjFile rest, geometry;
  std::unique_ptr<DeformerNode> node;
  Console console{true};
  DriverFile driver;
  FrameLoop loop;

  explicit BoundRun(const WrapFiles& files)
      : rest(parseOrThrow(files.rest, false)),
        geometry(parseOrThrow(files.geometry, true)),
        driver(files.driver) {
    std::string error;
    const std::shared_ptr<DeformerPlugin> plugin =
        DeformerPlugin::load(SKERROW_PLUGIN_PATH, &error);
    if (plugin) node = DeformerNode::create(plugin, &error);
    if (!node || !node->connectRest(rest.mesh, MMatrix(), &error) ||
        !node->setAutoRebind(false, &error))
      throw std::runtime_error(error);
    loop.frames = {1};
    loop.driverTopology = &rest.mesh;
    loop.geometry = &geometry.mesh.points;
    loop.source = &driver;
  }

  // Runs `frames` frames (the same driver file each time) into `sink` and
  // gives the time per frame.
  double run(benchmark::State& state, FrameSink* sink, int frames = 1) {
    loop.frames.clear();
    for (int f = 1; f <= frames; ++f) loop.frames.push_back(f);
    loop.sink = sink;
    const auto start = std::chrono::steady_clock::now();
    FrameLoopReport report;
    if (runFrameLoop(*node, loop, console, &report) != LoopFault::None ||
        report.written != static_cast<std::size_t>(frames))
      state.SkipWithError("a frame failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
  }
};

// One OBJ file per frame at `name(frame)`.
std::vector<PlannedOutput> frameFiles(const std::function<std::string(int)>& name, int frames) {
  std::vector<PlannedOutput> outputs;
  for (int f = 1; f <= frames; ++f) outputs.push_back(planned(name(f)));
  return outputs;
}

// Frames per timed run of the loop: a run's first frame has no frame before
// it to overlap with, the others do.
constexpr int kRunFrames = 10;

// The first frame of a run: read every input, bind, evaluate, write.
void BM_WrapFirstFrame(benchmark::State& state) {
  const WrapFiles& files = wrapFiles();
  const std::string out = files.dir + "/first.obj";
  for (auto _ : state) {
    BoundRun run(files);
    const ObjWriter writer(run.geometry, NormalsMode::Rotate);
    ObjFrameFiles obj(writer, {planned(out)}, nullptr);
    run.run(state, &obj);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.geometryBytes));
}
BENCHMARK(BM_WrapFirstFrame)
    ->Name("wrap/first/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A further frame with OBJ output: read the driver, connect, evaluate,
// format and write the file whole, each frame to a file of its own; the
// time per frame of runs of ten.
void BM_WrapFrame(benchmark::State& state) {
  const WrapFiles& files = wrapFiles();
  BoundRun run(files);
  const ObjWriter writer(run.geometry, NormalsMode::Rotate);
  const auto name = [&](int frame) {
    return files.dir + "/frame." + std::to_string(frame) + ".obj";
  };
  ObjFrameFiles first(writer, frameFiles(name, 1), nullptr);
  ObjFrameFiles obj(writer, frameFiles(name, kRunFrames), nullptr);
  run.run(state, &first);  // binds
  for (auto _ : state) {
    state.SetIterationTime(run.run(state, &obj, kRunFrames));
    for (int f = 1; f <= kRunFrames; ++f) std::remove(name(f).c_str());
  }
  run.run(state, &first);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(name(1))));
  std::remove(name(1).c_str());
}
BENCHMARK(BM_WrapFrame)->Name("wrap/frame/1000000")->Unit(benchmark::kMillisecond)->UseManualTime();

// A further frame streamed into a point cache.
void BM_WrapCacheFrame(benchmark::State& state) {
  const WrapFiles& files = wrapFiles();
  BoundRun run(files);
  const std::size_t vertices = run.geometry.mesh.vertexCount();
  const std::string path = files.dir + "/frames.pc2";
  // A fresh cache for each run of frames (and one for the bind), made
  // untimed.
  const auto cacheOf = [&](int frames) {
    std::vector<int> list(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<int>(i + 1);
    CacheHeader header;
    std::string error;
    if (!makeCacheHeader(CacheFormat::Pc2, vertices, list, kDefaultFps, &header, &error))
      throw std::runtime_error(error);
    auto cache = std::make_unique<CacheFile>(planned(path), std::move(header), list, nullptr);
    if (!cache->open(&error)) throw std::runtime_error(error);
    return cache;
  };
  run.run(state, cacheOf(1).get());  // binds
  std::remove(path.c_str());
  for (auto _ : state) {
    std::unique_ptr<CacheFile> cache = cacheOf(kRunFrames);
    state.SetIterationTime(run.run(state, cache.get(), kRunFrames));
    // Untimed: the next cache is then made anew rather than replace this one.
    std::remove(path.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cacheFrameBytes(vertices)));
}
BENCHMARK(BM_WrapCacheFrame)
    ->Name("wrap/frame_pc2/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
