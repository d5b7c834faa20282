/*
 * Supplies the kernel tests with input data, a scalar reference result and a bitwise comparison.
 * randomScene draws vertices in double, rounds them to float and stores them in a Scene, whose
 * pointers callKernel spreads over the kernel's argument list. referenceVertex computes the same
 * deformation for one vertex in float, with or without fused multiply-adds, so that results can be
 * compared bit for bit. Equal seeds give equal scenes, which lets a test run two kernels on the
 * same input.
 */
#include "kernel_scene.h"

#include <cmath>
#include <cstring>
#include <random>

namespace skerrow::test {

// The eighteen input pointers share one type, so a swapped pair would still compile and show only
// as wrong output.
void callKernel(KernelFunction kernel, const StreamPointers& s, const float* transform,
                float envelope, int32_t begin, int32_t end) {
  kernel(s.in[kCorner0X], s.in[kCorner0Y], s.in[kCorner0Z], s.in[kCorner1X], s.in[kCorner1Y],
         s.in[kCorner1Z], s.in[kCorner2X], s.in[kCorner2Y], s.in[kCorner2Z], s.in[kLocalX],
         s.in[kLocalY], s.in[kLocalZ], s.in[kBindX], s.in[kBindY], s.in[kBindZ],
         s.in[kVertexWeight], s.in[kBaryU], s.in[kBaryV], transform, envelope, begin, end, s.out[0],
         s.out[1], s.out[2]);
}

Scene::Scene(int32_t size) : size_(size) {
  for (auto& stream : in_) stream.assign(size, 0.0f);
  for (auto& stream : out_) stream.assign(size, 0.0f);
}

Vertex Scene::vertex(int32_t i) const {
  const auto at = [&](Stream s) { return in_[s][i]; };
  return {{at(kCorner0X), at(kCorner0Y), at(kCorner0Z)},
          {at(kCorner1X), at(kCorner1Y), at(kCorner1Z)},
          {at(kCorner2X), at(kCorner2Y), at(kCorner2Z)},
          {at(kLocalX), at(kLocalY), at(kLocalZ)},
          {at(kBindX), at(kBindY), at(kBindZ)},
          at(kVertexWeight),
          at(kBaryU),
          at(kBaryV)};
}

// Points are written through first, first + 1 and first + 2, so the X, Y and Z streams of a point
// must stay consecutive in Stream. vertex() names each stream and does not depend on this.
void Scene::setVertex(int32_t i, const Vertex& v) {
  const auto put = [&](Stream first, const Float3& p) {
    in_[first][i] = p.x;
    in_[first + 1][i] = p.y;
    in_[first + 2][i] = p.z;
  };
  put(kCorner0X, v.corner0);
  put(kCorner1X, v.corner1);
  put(kCorner2X, v.corner2);
  put(kLocalX, v.local);
  put(kBindX, v.bind);
  in_[kVertexWeight][i] = v.weight;
  in_[kBaryU][i] = v.u;
  in_[kBaryV][i] = v.v;
}

void Scene::fillOutputs(float value) {
  for (auto& stream : out_) stream.assign(size_, value);
}

// The pointers are borrowed: the scene must outlive them, and threads sharing them must write
// separate vertex ranges.
StreamPointers Scene::pointers() {
  StreamPointers p;
  for (int s = 0; s < kInputStreams; ++s) p.in[s] = in_[s].data();
  for (int k = 0; k < 3; ++k) p.out[k] = out_[k].data();
  return p;
}

namespace {

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec crossOf(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Float3 toFloat(Vec a) {
  return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
}

}  // namespace

// The result depends on the order of the draws. Adding, removing or moving one changes the data
// that follows it for every seed.
Scene randomScene(int32_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  // Points from the cube are kept only inside the unit ball, which leaves no bias toward the
  // cube's corners. The lower bound of 0.1 avoids dividing by a tiny length.
  const auto direction = [&] {
    for (;;) {
      const Vec d = {unit(random), unit(random), unit(random)};
      const double length = std::sqrt(dot(d, d));
      if (length > 0.1 && length <= 1.0) return (1.0 / length) * d;
    }
  };
  const double s = kSceneScale;
  Scene scene(size);
  for (int32_t i = 0; i < size; ++i) {
    const Vec c0 = (s / 2) * Vec{unit(random), unit(random), unit(random)};
    Vec d1 = direction();
    // For unit vectors the length of the cross product is the sine of the angle between them.
    // Redrawing below 0.5 keeps that angle between 30 and 150 degrees, so the triangle never
    // degenerates and its normal is well defined.
    Vec d2 = direction();
    while (std::sqrt(dot(crossOf(d1, d2), crossOf(d1, d2))) < 0.5) d2 = direction();
    const Vec c1 = c0 + (s * (0.1 + 0.3 * fraction(random))) * d1;
    const Vec c2 = c0 + (s * (0.1 + 0.3 * fraction(random))) * d2;
    double u = fraction(random);
    double v = fraction(random);
    // Folds the far half of the unit square back onto the triangle, so the third weight 1 - u - v
    // is not negative: (0.8, 0.7) becomes (0.2, 0.3).
    if (u + v > 1.0) {
      u = 1.0 - u;
      v = 1.0 - v;
    }
    Vertex vertex;
    vertex.corner0 = toFloat(c0);
    vertex.corner1 = toFloat(c1);
    vertex.corner2 = toFloat(c2);
    vertex.local = toFloat((s / 4) * Vec{unit(random), unit(random), unit(random)});
    vertex.bind = toFloat(c0 + (s / 4) * Vec{unit(random), unit(random), unit(random)});
    vertex.weight = static_cast<float>(fraction(random));
    vertex.u = static_cast<float>(u);
    vertex.v = static_cast<float>(v);
    scene.setVertex(i, vertex);
  }
  return scene;
}

// Builds a rotation about a random axis with the axis-angle formula and stores it as three rows of
// four floats, the translation last in each row.
std::array<float, 12> randomTransform(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double angle = 0.3 + unit(random);
  // The fixed 1.0 keeps the length at 1 or more, so the division below is never by a value near
  // zero.
  Vec axis = {0.3 + unit(random), 1.0, 0.5 * unit(random)};
  axis = (1.0 / std::sqrt(dot(axis, axis))) * axis;
  const double c = std::cos(angle), sn = std::sin(angle), t = 1.0 - c;
  const double r[3][3] = {{t * axis.x * axis.x + c, t * axis.x * axis.y - sn * axis.z,
                           t * axis.x * axis.z + sn * axis.y},
                          {t * axis.x * axis.y + sn * axis.z, t * axis.y * axis.y + c,
                           t * axis.y * axis.z - sn * axis.x},
                          {t * axis.x * axis.z - sn * axis.y, t * axis.y * axis.z + sn * axis.x,
                           t * axis.z * axis.z + c}};
  std::array<float, 12> block;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) block[4 * row + col] = static_cast<float>(r[row][col]);
    block[4 * row + 3] = static_cast<float>(kSceneScale / 4 * unit(random));
  }
  return block;
}

namespace {

// c + a * b and a * b - c, each rounded once when fused.
float addMul(bool fused, float c, float a, float b) {
  // The plain branch rounds twice only if the compiler does not contract it into a fused
  // operation, so this file's build flags matter to the comparison.
  return fused ? std::fma(a, b, c) : c + a * b;
}
float mulSub(bool fused, float a, float b, float c) {
  return fused ? std::fma(a, b, -c) : a * b - c;
}

// Only the first product of each component is fused; the second is rounded by itself beforehand.
// Exchanging them would change the low bits.
Float3 cross(bool fused, Float3 a, Float3 b) {
  return {mulSub(fused, a.y, b.z, a.z * b.y), mulSub(fused, a.z, b.x, a.x * b.z),
          mulSub(fused, a.x, b.y, a.y * b.x)};
}

Float3 unitAxis(bool fused, Float3 a) {
  const float length = std::sqrt(addMul(fused, addMul(fused, a.x * a.x, a.y, a.y), a.z, a.z));
  // A zero vector gets scale 0 and stays zero instead of turning into NaN.
  const float scale = length > 0.0f ? 1.0f / length : length;
  return {a.x * scale, a.y * scale, a.z * scale};
}

}  // namespace

// The grouping and order of the operations are part of the result, since the tests compare bits:
// an algebraically equal rewrite can round differently. The axes are e1 x n, the normal n and the
// edge e1, each scaled to unit length.
Float3 referenceVertex(const Vertex& in, const float* f, float envelope, bool fused) {
  const Float3 c0 = in.corner0, c1 = in.corner1, c2 = in.corner2;
  const Float3 e1 = {c1.x - c0.x, c1.y - c0.y, c1.z - c0.z};
  const Float3 e2 = {c2.x - c0.x, c2.y - c0.y, c2.z - c0.z};
  const Float3 n = cross(fused, e1, e2);
  const Float3 b = cross(fused, e1, n);
  const Float3 a1 = unitAxis(fused, b), a2 = unitAxis(fused, n), a3 = unitAxis(fused, e1);
  // u weights corner 0, v corner 1 and w corner 2.
  const float u = in.u, v = in.v, w = (1.0f - u) - v;
  const auto land = [&](float p0, float p1, float p2) {
    return addMul(fused, addMul(fused, u * p0, v, p1), w, p2);
  };
  const Float3 p = {land(c0.x, c1.x, c2.x), land(c0.y, c1.y, c2.y), land(c0.z, c1.z, c2.z)};
  const Float3 l = in.local;
  const auto offset = [&](float x1, float x2, float x3) {
    return addMul(fused, addMul(fused, l.x * x1, l.y, x2), l.z, x3);
  };
  const Float3 pos = {p.x + offset(a1.x, a2.x, a3.x), p.y + offset(a1.y, a2.y, a3.y),
                      p.z + offset(a1.z, a2.z, a3.z)};
  // Blends from the bind position at k = 0 to the deformed one at k = 1. Weight 0.5 with envelope
  // 0.9 gives about 0.45 of the deformed position and 0.55 of the bind position.
  const float k = in.weight * envelope;
  const float rest = 1.0f - k;
  const Float3 out = {addMul(fused, k * pos.x, rest, in.bind.x),
                      addMul(fused, k * pos.y, rest, in.bind.y),
                      addMul(fused, k * pos.z, rest, in.bind.z)};
  if (f == nullptr) return out;
  // Row r reads f[4r] to f[4r + 3]. The translation is added last by a plain addition, even in the
  // fused form.
  const auto row = [&](int r) {
    return addMul(fused, addMul(fused, f[4 * r] * out.x, f[4 * r + 1], out.y), f[4 * r + 2],
                  out.z) +
           f[4 * r + 3];
  };
  return {row(0), row(1), row(2)};
}

KernelFunction KernelVariant::function() const {
  return dispatched ? &deformKernel : kernelBuildFunction(build);
}

// Builds are listed without asking whether this processor supports them, so a caller has to check
// before running one. The dispatch entry records the build that the detected level maps to, which
// holds only while kernelTargetLevel has not been set to another level.
std::vector<KernelVariant> allKernelVariants() {
  std::vector<KernelVariant> variants;
  for (KernelBuild build : kAllKernelBuilds) {
    variants.push_back({kernelBuildName(build), false, build});
  }
  variants.push_back({"dispatch", true, kernelBuildForLevel(detectKernelTargetLevel())});
  return variants;
}

// Stricter than ==: 0.0f and -0.0f differ, while two NaNs with the same bits are equal.
bool sameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace skerrow::test
