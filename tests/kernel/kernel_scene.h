#pragma once

// Structure-of-arrays inputs for the kernel tests, a scalar reference of the
// kernel's arithmetic, and the list of builds the tests run on.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/kernel_target.h"

namespace skerrow::test {

// The 18 input streams, in the kernel's parameter order.
enum Stream : int {
  kCorner0X,
  kCorner0Y,
  kCorner0Z,
  kCorner1X,
  kCorner1Y,
  kCorner1Z,
  kCorner2X,
  kCorner2Y,
  kCorner2Z,
  kLocalX,
  kLocalY,
  kLocalZ,
  kBindX,
  kBindY,
  kBindZ,
  kVertexWeight,
  kBaryU,
  kBaryV,
  kInputStreams
};

struct Float3 {
  float x;
  float y;
  float z;
};

// One vertex's inputs.
struct Vertex {
  Float3 corner0;
  Float3 corner1;
  Float3 corner2;
  Float3 local;
  Float3 bind;
  float weight;
  float u;
  float v;
};

// Pointers to the streams of one call: base pointers of whole arrays.
struct StreamPointers {
  std::array<const float*, kInputStreams> in;
  std::array<float*, 3> out;
};

void callKernel(KernelFunction kernel, const StreamPointers& streams, const float* transform,
                float envelope, int32_t begin, int32_t end);

class Scene {
 public:
  explicit Scene(int32_t size);

  int32_t size() const { return size_; }
  Vertex vertex(int32_t i) const;
  void setVertex(int32_t i, const Vertex& vertex);
  float& input(Stream stream, int32_t i) { return in_[stream][i]; }
  Float3 output(int32_t i) const { return {out_[0][i], out_[1][i], out_[2][i]}; }
  void fillOutputs(float value);
  StreamPointers pointers();

  void run(KernelFunction kernel, const float* transform, float envelope, int32_t begin,
           int32_t end) {
    callKernel(kernel, pointers(), transform, envelope, begin, end);
  }

 private:
  int32_t size_;
  std::array<std::vector<float>, kInputStreams> in_;
  std::array<std::vector<float>, 3> out_;
};

// Coordinates of random scenes stay within a few times this.
constexpr float kSceneScale = 64.0f;

// Well-shaped random triangles (edges of at least a tenth of the scene scale,
// at least 30 degrees apart), barycentric coordinates inside the triangle,
// rest-frame offsets up to a quarter of the scene scale, weights in [0, 1].
Scene randomScene(int32_t size, uint32_t seed);

// A rotation about a slanted axis followed by a translation, as a 12-float
// block.
std::array<float, 12> randomTransform(uint32_t seed);

// The kernel's arithmetic for one vertex, in scalar floats and in the written
// order. With `fused`, every product the AVX2 build fuses is fused here too.
Float3 referenceVertex(const Vertex& vertex, const float* transform, float envelope, bool fused);

// A build to test: one of the four, or the dispatcher.
struct KernelVariant {
  std::string name;
  bool dispatched;
  KernelBuild build;  // for the dispatcher: the build its probe selects

  KernelFunction function() const;
  bool fused() const { return build == KernelBuild::Avx2; }
};

std::vector<KernelVariant> allKernelVariants();

inline void PrintTo(const KernelVariant& variant, std::ostream* os) { *os << variant.name; }

bool sameBits(float a, float b);

}  // namespace skerrow::test
