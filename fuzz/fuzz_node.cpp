// A whole node from any bytes: a rest driver, a current driver and a
// geometry of any sizes, with special coordinates (not a number, infinite,
// huge, tiny), degenerate and repeated triangles and ids out of range, bound
// and evaluated through the host runtime. Every evaluation must return a
// status, and a successful one must leave one point per vertex with w = 1.
#include <fuzzer/FuzzedDataProvider.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "session/node_names.h"

namespace {

using skerrow::session::kAutoRebind;
using skerrow::session::kDriver;
using skerrow::session::kEnvelope;
using skerrow::session::kNodeType;
using skerrow::session::kRestDriver;
using skerrow::session::kUseTransform;

// Set once by LLVMFuzzerInitialize, which libFuzzer calls before the first input, and kept between
// inputs, so each one pays for a node but not for a load.
std::unique_ptr<skhost::Plugin> plugin;

// Half the draws pick a special value, the rest a multiple of 1/8 from -8 to 8, which a float
// holds exactly: 33 gives 4.125. Once the input bytes run out, the provider returns false and the
// lowest value, so every further coordinate is -8.
double coordinate(FuzzedDataProvider& in) {
  static const double special[] = {0.0,
                                   1.0,
                                   -1.0,
                                   0.5,
                                   1e-30,
                                   -1e-300,
                                   1e30,
                                   -1e300,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min(),
                                   16777217.0};
  if (in.ConsumeBool()) return in.PickValueInArray(special);
  return static_cast<double>(in.ConsumeIntegralInRange<int>(-64, 64)) / 8.0;
}

MPointArray points(FuzzedDataProvider& in, int count) {
  MPointArray p;
  for (int i = 0; i < count; ++i) {
    // Separate declarators fix the order of the draws as x, y, z; as arguments of one call their
    // order would be unspecified, and a saved input could replay differently.
    const double x = coordinate(in), y = coordinate(in), z = coordinate(in);
    p.append(MPoint(x, y, z));
  }
  return p;
}

MObject mesh(FuzzedDataProvider& in, const MPointArray& p) {
  std::vector<int> counts, ids;
  const int polygons = in.ConsumeIntegralInRange<int>(0, 24);
  const int n = static_cast<int>(p.length());
  for (int f = 0; f < polygons; ++f) {
    const int corners = in.ConsumeIntegralInRange<int>(2, 7);  // 2 is refused
    counts.push_back(corners);
    // Both ends are out of range on purpose: with 8 points the valid ids are 0 to 7, and -1 and 8
    // can be drawn too.
    for (int k = 0; k < corners; ++k) ids.push_back(in.ConsumeIntegralInRange<int>(-1, n));
  }
  MMatrix world;
  // Only three columns are drawn; the last keeps its identity values, so the mesh's matrix stays
  // affine.
  if (in.ConsumeBool())
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) world[r][c] = coordinate(in);
  return skhost::createMesh(p, counts, ids, world);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Set before the load, so that messages from loading are dropped as well.
  skhost::setScriptOutput([](skhost::MessageKind, const std::string&) {});
  std::string error;
  plugin = skhost::Plugin::load(SKERROW_PLUGIN_PATH, &error);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // A fresh node for each input keeps one input's settings from shaping the result of the next.
  auto node = skhost::Node::create(kNodeType);
  if (!node) std::abort();

  const int restCount = in.ConsumeIntegralInRange<int>(0, 40);
  const MPointArray restPoints = points(in, restCount);
  node->setMesh(kRestDriver, in.ConsumeBool() ? mesh(in, restPoints) : MObject());
  // An equal point count is forced half the time, since two independent draws from 0 to 40 would
  // seldom match.
  const int currentCount = in.ConsumeBool() ? restCount : in.ConsumeIntegralInRange<int>(0, 40);
  const MPointArray currentPoints = points(in, currentCount);
  node->setMesh(kDriver, in.ConsumeBool() ? mesh(in, currentPoints) : MObject());

  node->setBool(kUseTransform, in.ConsumeBool());
  node->setBool(kAutoRebind, in.ConsumeBool());
  node->setFloat(kEnvelope, static_cast<float>(coordinate(in)));
  MMatrix world;
  // All four columns are drawn here, unlike in mesh(), so the geometry's matrix may be projective
  // or singular.
  if (in.ConsumeBool())
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) world[r][c] = coordinate(in);

  const int evaluations = in.ConsumeIntegralInRange<int>(1, 3);
  // Drivers and settings stay fixed while the geometry's size changes, so a later round can meet
  // whatever the node kept from an earlier one.
  for (int e = 0; e < evaluations; ++e) {
    const int geometryCount = in.ConsumeIntegralInRange<int>(0, 200);
    MPointArray geometry = points(in, geometryCount);
    if (in.ConsumeBool()) {
      // Up to two weights more than there are points, or fewer, so the list need not fit the
      // geometry.
      std::vector<float> weights(in.ConsumeIntegralInRange<int>(0, geometryCount + 2));
      for (float& w : weights) w = static_cast<float>(coordinate(in));
      node->setWeights(0, weights);
    }
    const MStatus status = node->deform(geometry, world, 0);
    // The point count must hold even when the evaluation failed; w is looked at only after
    // success, and x, y and z are not judged, as they may rightly be infinite or not a number.
    if (geometry.length() != static_cast<unsigned>(geometryCount)) std::abort();
    if (status)
      for (unsigned i = 0; i < geometry.length(); ++i)
        if (geometry[i].w != 1.0 && geometryCount > 0) {
          // Written back by the node: every point carries w = 1.
          std::abort();
        }
  }
  return 0;
}
