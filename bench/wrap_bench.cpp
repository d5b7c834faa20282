// The program's frame loop end to end on files in memory-backed storage
// (/dev/shm): a plain 1,000,000-vertex v/f geometry in a 10,240-vertex cage.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_io.h"
#include "frame_loop.h"
#include "frame_outputs.h"
#include "host_session.h"
#include "obj_io.h"
#include "point_cache.h"

namespace {

using namespace skerrow::app;

constexpr int kGeometryRings = 1000;  // x 1000 segments: 1,000,000 vertices
constexpr int kCageRings = 80;        // x 128 segments: 10,240 vertices
constexpr double kLength = 8.0;

// A closed tube of quads around the y axis, rippled a little so that it is
// no plain cylinder.
ObjMesh tube(int rings, int segments, double radius) {
  ObjMesh mesh;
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
ObjMesh bent(ObjMesh mesh) {
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    double* p = &mesh.points[3 * i];
    const double angle = 0.8 * p[1] / kLength;
    const double x = p[0], y = p[1];
    p[0] = x * std::cos(angle) - y * std::sin(angle);
    p[1] = x * std::sin(angle) + y * std::cos(angle);
  }
  return mesh;
}

std::string objText(const ObjMesh& mesh) {
  std::string text;
  ObjLayout::forMesh(mesh, "skerrow benchmark").write(mesh.points.data(), &text);
  return text;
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
    const ObjMesh cage = tube(kCageRings, 128, 1.0);
    rest = dir + "/rest.obj";
    driver = dir + "/driver.obj";
    geometry = dir + "/geometry.obj";
    std::string why;
    const std::string geometryText = objText(tube(kGeometryRings, 1000, 0.9));
    geometryBytes = geometryText.size();
    if (!writeFileAtomic(rest, objText(cage), &why) ||
        !writeFileAtomic(driver, objText(bent(cage)), &why) ||
        !writeFileAtomic(geometry, geometryText, &why))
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

// A bound session on the scene, as a run has it after its first frame.
struct BoundRun {
  ObjFile rest, geometry;
  std::unique_ptr<DeformerSession> session;
  Console console{true};
  FrameLoop loop;

  explicit BoundRun(const WrapFiles& files)
      : rest(parseOrThrow(files.rest, false)), geometry(parseOrThrow(files.geometry, true)) {
    std::string error;
    session = DeformerSession::open(SKERROW_PLUGIN_PATH, &error);
    if (!session || !session->connectMesh("rest_affector_mesh", rest.mesh, MMatrix(), &error) ||
        !session->setBool("autoLoadRest_Positions", false, &error))
      throw std::runtime_error(error);
    loop.frames = {1};
    loop.driverTopology = &rest.mesh;
    loop.geometry = &geometry.mesh.points;
    loop.describe = [](std::size_t) { return std::string("frame"); };
    loop.loadDriver = [&files](int, std::size_t, std::vector<double>* points, std::string*) {
      *points = parseOrThrow(files.driver, false).mesh.points;
      return true;
    };
  }

  // Runs `frames` frames (the same driver file each time) and gives the
  // time per frame.
  double run(benchmark::State& state, int frames = 1) {
    loop.frames.clear();
    for (int f = 1; f <= frames; ++f) loop.frames.push_back(f);
    const auto start = std::chrono::steady_clock::now();
    FrameLoopReport report;
    if (runFrameLoop(*session, loop, console, &report) != 0 ||
        report.written != static_cast<std::size_t>(frames))
      state.SkipWithError("a frame failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
  }
};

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
    ObjFrameFiles obj(writer);
    run.loop.write = [&](const FrameView& frame, std::string* why) {
      return obj.write(out, frame.frame, *frame.deformed, why);
    };
    run.run(state);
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
  ObjFrameFiles obj(writer);
  const auto name = [&](int frame) {
    return files.dir + "/frame." + std::to_string(frame) + ".obj";
  };
  run.loop.prepare = [&](const FrameView& frame, std::string*) {
    obj.prepare(*frame.deformed, frame.slot);
    return true;
  };
  run.loop.write = [&](const FrameView& frame, std::string* why) {
    return obj.write(name(frame.frame), frame.frame, frame.slot, why);
  };
  run.run(state);  // binds
  for (auto _ : state) {
    state.SetIterationTime(run.run(state, kRunFrames));
    for (int f = 1; f <= kRunFrames; ++f) std::remove(name(f).c_str());
  }
  run.run(state);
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
  std::vector<int> frames(kRunFrames + 1);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int>(i + 1);
  CacheHeader header;
  std::string error;
  if (!makeCacheHeader(CacheFormat::Pc2, vertices, frames, kDefaultFps, &header, &error))
    throw std::runtime_error(error);
  std::unique_ptr<CacheFile> cache;
  run.loop.prepare = [&](const FrameView& frame, std::string* why) {
    return cache->prepare(*frame.deformed, frame.slot, why);
  };
  run.loop.write = [&](const FrameView& frame, std::string* why) {
    return cache->write(frame.slot, why);
  };
  const std::string path = files.dir + "/frames.pc2";
  cache = std::make_unique<CacheFile>();
  if (!cache->open(path, header, &error)) throw std::runtime_error(error);
  run.run(state);  // binds
  for (auto _ : state) {
    state.SetIterationTime(run.run(state, kRunFrames));
    // A fresh cache for the next run; not timed.
    cache = std::make_unique<CacheFile>();
    if (!cache->open(path, header, &error)) throw std::runtime_error(error);
    run.run(state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cacheFrameBytes(vertices)));
}
BENCHMARK(BM_WrapCacheFrame)
    ->Name("wrap/frame_pc2/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
