// The bind pass on the procedural tube scene: 1,000,000 geometry vertices
// inside a driver cage of 10,000, on every core.
//
//   bind/<vertices>           the whole bind pass (bindPass)
//   bind/bvh/<vertices>       building the closest-point tree on the rest driver
//   bind/closest/<vertices>   the parallel closest-point loop
//   bind/corners/<vertices>   the serial corner lookup
//   bind/frames/<vertices>    the parallel rest-frame encoding
//   bind/mend/<vertices>      binding the vertices closest to a zero-area
//                             triangle to the closest other one, on the
//                             cage with a flat triangle inside it at every
//                             tenth of its vertices
//
// Each runs the node's own code: a probe node derived from the deformer, its
// code linked in, runs one step per evaluation and times only that step. The
// host hands it a real data block and geometry iterator. Times are that
// step's wall-clock time.

#include <benchmark/benchmark.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>
// The benchmark program is no plug-in: it carries no API version.
#define MNoVersionString
#include <maya/MFnPlugin.h>
#include <maya/MItGeometry.h>
#include <maya/MMeshIntersector.h>
#include <skhost/runtime.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "session/node_names.h"
#include "skerrow_deformer_node.h"

namespace {

using skerrow_bench::kDriverVertices;
using skerrow_bench::kGeometryVertices;

enum class Step { Whole, Bvh, Closest, Corners, Frames, Mend };

// Runs `step` of the bind pass at each evaluation. What the step needs from
// the steps before it is built once, on the first evaluation, untimed.
class BindProbe : public SkerrowDeformer {
 public:
  static Step step;
  static double seconds;  // of the last timed step
  static MStatus status;
  static int64_t mended;  // vertices the last mend bound anew

  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                 unsigned int multiIndex) override {
    using Clock = std::chrono::steady_clock;
    if (step == Step::Whole) {
      const auto start = Clock::now();
      status = bindPass(block, iter, true, worldMatrix, multiIndex);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      return status;
    }
    if (!prepared_) {
      status = prepare(block, iter, worldMatrix, multiIndex);
      if (!status) return status;
      prepared_ = true;
    }
    MObject restMesh = block.inputValue(restAffectorMeshAttr).asMesh();
    const MMatrix restMatrix = block.inputValue(restAffectorMeshAttr).geometryTransformMatrix();
    if (step == Step::Mend) bindTable = unmended_;  // untimed
    const auto start = Clock::now();
    switch (step) {
      case Step::Whole:
        break;
      case Step::Bvh: {
        MMeshIntersector intersector;
        status = intersector.create(restMesh, restMatrix);
        break;
      }
      case Step::Closest:
        findClosestPoints(inputPoints_, intersector_, bindTable);
        break;
      case Step::Corners:
        status = lookUpCorners(*restMeshFn_, bindTable, largestCorner);
        break;
      case Step::Frames:
        encodeRestFrames(restPoints_, inputPoints_, block, multiIndex);
        break;
      case Step::Mend:
        mended = bindOffZeroAreaTriangles(inputPoints_, *restMeshFn_, restPoints_, bindTable,
                                          largestCorner);
        break;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status;
  }

 private:
  // A whole bind, plus the pass's locals kept for the steps to reuse.
  MStatus prepare(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                  unsigned int multiIndex) {
    MStatus result = bindPass(block, iter, true, worldMatrix, multiIndex);
    if (!result) return result;
    result = readRestPoints(block, restPoints_);
    if (!result) return result;
    iter.allPositions(inputPoints_, MSpace::kObject);
    for (unsigned int i = 0; i < inputPoints_.length(); ++i)
      inputPoints_[i] = inputPoints_[i] * worldMatrix;
    MObject restMesh = block.inputValue(restAffectorMeshAttr).asMesh();
    restMeshFn_ = std::make_unique<MFnMesh>(restMesh);
    result = intersector_.create(restMesh,
                                 block.inputValue(restAffectorMeshAttr).geometryTransformMatrix());
    if (!result) return result;
    // The binding as the closest-point query leaves it, before any mend.
    unmended_.resize(inputPoints_.length());
    findClosestPoints(inputPoints_, intersector_, unmended_);
    int32_t largest = -1;
    return lookUpCorners(*restMeshFn_, unmended_, largest);
  }

  bool prepared_ = false;
  MPointArray restPoints_;
  MPointArray inputPoints_;
  MMeshIntersector intersector_;
  std::unique_ptr<MFnMesh> restMeshFn_;
  std::vector<BindRecord> unmended_;
};

Step BindProbe::step = Step::Whole;
double BindProbe::seconds = 0.0;
MStatus BindProbe::status;
int64_t BindProbe::mended = 0;

// The bench cage with, at every tenth of its vertices, a triangle of three
// corners in one, moved towards the tube's axis onto the geometry's
// surface (radius 0.9), so that many vertices are closest to one.
MObject cageWithFlatTriangles() {
  static const MObject mesh = [] {
    skerrow::Mesh cage = skerrow::scene::tubeScene(kGeometryVertices, kDriverVertices).driver;
    const std::size_t n = cage.vertexCount();
    for (std::size_t v = 0; v < n; v += 10) {
      const int first = static_cast<int>(cage.vertexCount());
      const double rho = std::hypot(cage.points[3 * v], cage.points[3 * v + 2]);
      const double onto = rho > 0.0 ? 0.9 / rho : 0.0;
      const double x = cage.points[3 * v] * onto, y = cage.points[3 * v + 1],
                   z = cage.points[3 * v + 2] * onto;
      for (int k = 0; k < 3; ++k) cage.points.insert(cage.points.end(), {x, y, z});
      cage.faceCounts.push_back(3);
      cage.faceVertices.insert(cage.faceVertices.end(), {first, first + 1, first + 2});
    }
    return skerrow_test::makeMesh(cage);
  }();
  return mesh;
}

void* createProbe() { return new BindProbe(); }

MStatus loadProbe(MObject object) {
  MFnPlugin plugin(object, "skerrow bench", "1");
  return plugin.registerNode("skerrowBindProbe", MTypeId(0x7A0001), createProbe,
                             SkerrowDeformer::initialize, MPxNode::kDeformerNode);
}

MStatus unloadProbe(MObject object) {
  MFnPlugin plugin(object);
  return plugin.deregisterNode(MTypeId(0x7A0001));
}

void bindStep(benchmark::State& state, Step step) {
  std::string error;
  std::unique_ptr<skhost::Plugin> plugin =
      skhost::Plugin::loadLinked("skerrowBindProbe", loadProbe, unloadProbe, &error);
  if (!plugin) {
    state.SkipWithError(error.c_str());
    return;
  }
  {
    const skerrow_bench::BenchScene& s = skerrow_bench::benchScene();
    std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowBindProbe", &error);
    const MObject rest = step == Step::Mend ? cageWithFlatTriangles() : s.rest;
    node->setMesh(skerrow::session::kRestDriver, rest);
    node->setMesh(skerrow::session::kDriver, rest);
    node->setWeights(0, s.weights);
    MPointArray positions = s.geometry;
    BindProbe::step = step;
    for (auto _ : state) {
      if (!node->deform(positions, MMatrix::identity, 0)) {
        state.SkipWithError("the bind step failed");
        break;
      }
      state.SetIterationTime(BindProbe::seconds);
    }
    state.counters["vertices"] = static_cast<double>(s.geometry.length());
    state.counters["driver_vertices"] = kDriverVertices;
    if (step == Step::Mend) state.counters["mended"] = static_cast<double>(BindProbe::mended);
  }
  plugin->unload();
}

[[maybe_unused]] const bool registered = [] {
  const std::string n = std::to_string(kGeometryVertices);
  const std::pair<const char*, Step> steps[] = {
      {"bind/", Step::Whole},           {"bind/bvh/", Step::Bvh},
      {"bind/closest/", Step::Closest}, {"bind/corners/", Step::Corners},
      {"bind/frames/", Step::Frames},   {"bind/mend/", Step::Mend}};
  for (const auto& [prefix, step] : steps) {
    benchmark::RegisterBenchmark((prefix + n).c_str(), bindStep, step)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
