// The deformation arithmetic, written once for every build.
//
// Included inside a build's own namespace after that build's lane pack
// (lanes_sse.h or lanes_avx.h), so nothing here is shared between instruction
// sets and the linker can never merge an inline function of one build into
// another. It includes nothing and is ISA-neutral: it only uses the pack's
// splat/load/store, loadMasked/storeMasked/remainderMask, + - * /, sqrt,
// greaterThan, select, addMul(c, a, b) = c + a*b and mulSub(a, b, c) = a*b - c.
//
// Every formula keeps its written order and parentheses. addMul and mulSub
// take their operands in that order too, so the unfused builds round exactly
// as written; where the pack fuses them, each product is fused with the sum
// or difference that consumes it.

struct Streams {
  const float* corner0X;
  const float* corner0Y;
  const float* corner0Z;
  const float* corner1X;
  const float* corner1Y;
  const float* corner1Z;
  const float* corner2X;
  const float* corner2Y;
  const float* corner2Z;
  const float* localX;
  const float* localY;
  const float* localZ;
  const float* bindX;
  const float* bindY;
  const float* bindZ;
  const float* vertexWeight;
  const float* baryU;
  const float* baryV;
  float* outX;
  float* outY;
  float* outZ;
};

template <class V>
struct Vec3 {
  V x;
  V y;
  V z;
};

template <class V>
inline Vec3<V> operator-(const Vec3<V>& a, const Vec3<V>& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <class V>
inline Vec3<V> cross(const Vec3<V>& a, const Vec3<V>& b) {
  return {mulSub(a.y, b.z, a.z * b.y), mulSub(a.z, b.x, a.x * b.z), mulSub(a.x, b.y, a.y * b.x)};
}

// The vector scaled to unit length. A zero-length vector has scale 0 and a
// NaN length scale NaN, so a degenerate triangle yields a zero axis rather
// than infinities.
template <class V>
inline Vec3<V> unitAxis(const Vec3<V>& a) {
  const V length = sqrt(addMul(addMul(a.x * a.x, a.y, a.y), a.z, a.z));
  const V scale = select(greaterThan(length, V::splat(0.0f)), V::splat(1.0f) / length, length);
  return {a.x * scale, a.y * scale, a.z * scale};
}

// The affine block's twelve floats, splatted; empty when there is none.
// (Overloads rather than a compile-time if: the plug-in is C++14.)
template <class V, bool kTransform>
struct TransformRows;

template <class V>
struct TransformRows<V, true> {
  explicit TransformRows(const float* transform) {
    for (int r = 0; r < 12; ++r) rows[r] = V::splat(transform[r]);
  }
  V rows[12];
};

template <class V>
struct TransformRows<V, false> {
  explicit TransformRows(const float*) {}
};

template <class V>
inline Vec3<V> placed(const Vec3<V>& out, const TransformRows<V, false>&) {
  return out;
}

template <class V>
inline Vec3<V> placed(const Vec3<V>& out, const TransformRows<V, true>& transform) {
  const V* f = transform.rows;
  return {addMul(addMul(f[0] * out.x, f[1], out.y), f[2], out.z) + f[3],
          addMul(addMul(f[4] * out.x, f[5], out.y), f[6], out.z) + f[7],
          addMul(addMul(f[8] * out.x, f[9], out.y), f[10], out.z) + f[11]};
}

// Values shared by every vertex of a call, splatted once.
template <class V, bool kTransform>
struct Uniforms {
  explicit Uniforms(float envelope, const float* transform)
      : envelope(V::splat(envelope)), transform(transform) {}
  V envelope;
  TransformRows<V, kTransform> transform;
};

// Deforms the eight vertices whose streams `load` reads. `load` is given a
// stream's base pointer and returns that stream's eight lanes for this step.
template <class V, bool kTransform, class Load>
inline Vec3<V> deformLanes(const Streams& s, const Uniforms<V, kTransform>& uniforms,
                           const Load& load) {
  const Vec3<V> c0 = {load(s.corner0X), load(s.corner0Y), load(s.corner0Z)};
  const Vec3<V> c1 = {load(s.corner1X), load(s.corner1Y), load(s.corner1Z)};
  const Vec3<V> c2 = {load(s.corner2X), load(s.corner2Y), load(s.corner2Z)};
  const V u = load(s.baryU);
  const V v = load(s.baryV);

  const Vec3<V> e1 = c1 - c0;
  const Vec3<V> e2 = c2 - c0;
  const Vec3<V> n = cross(e1, e2);
  const Vec3<V> b = cross(e1, n);
  const Vec3<V> a1 = unitAxis(b);
  const Vec3<V> a2 = unitAxis(n);
  const Vec3<V> a3 = unitAxis(e1);

  // Corner 0 takes u, corner 1 v and corner 2 the rest.
  const V w = (V::splat(1.0f) - u) - v;
  const Vec3<V> p = {addMul(addMul(u * c0.x, v, c1.x), w, c2.x),
                     addMul(addMul(u * c0.y, v, c1.y), w, c2.y),
                     addMul(addMul(u * c0.z, v, c1.z), w, c2.z)};

  const V lx = load(s.localX);
  const V ly = load(s.localY);
  const V lz = load(s.localZ);
  const Vec3<V> pos = {p.x + addMul(addMul(lx * a1.x, ly, a2.x), lz, a3.x),
                       p.y + addMul(addMul(lx * a1.y, ly, a2.y), lz, a3.y),
                       p.z + addMul(addMul(lx * a1.z, ly, a2.z), lz, a3.z)};

  // k is not clamped: weights or envelopes beyond [0, 1] extrapolate.
  const V k = load(s.vertexWeight) * uniforms.envelope;
  const V rest = V::splat(1.0f) - k;
  const Vec3<V> out = {addMul(k * pos.x, rest, load(s.bindX)),
                       addMul(k * pos.y, rest, load(s.bindY)),
                       addMul(k * pos.z, rest, load(s.bindZ))};
  return placed(out, uniforms.transform);
}

// Full steps of eight from begin without peeling, then at most one masked
// step; a lane's result does not depend on which kind of step computed it.
template <class V, bool kTransform>
inline void deformRange(const Streams& s, const float* transform, float envelope, int32_t begin,
                        int32_t end) {
  const Uniforms<V, kTransform> uniforms(envelope, transform);
  const int32_t count = end - begin;
  const int32_t fullEnd = begin + count / 8 * 8;
  int32_t i = begin;
  for (; i < fullEnd; i += 8) {
    const Vec3<V> out =
        deformLanes(s, uniforms, [i](const float* stream) { return V::load(stream + i); });
    store(s.outX + i, out.x);
    store(s.outY + i, out.y);
    store(s.outZ + i, out.z);
  }
  if (i < end) {
    const RemainderMask mask = remainderMask(i, end);
    const Vec3<V> out = deformLanes(
        s, uniforms, [i, &mask](const float* stream) { return loadMasked(stream + i, mask); });
    storeMasked(s.outX + i, mask, out.x);
    storeMasked(s.outY + i, mask, out.y);
    storeMasked(s.outZ + i, mask, out.z);
  }
}

void deformKernel(const float* corner0X, const float* corner0Y, const float* corner0Z,
                  const float* corner1X, const float* corner1Y, const float* corner1Z,
                  const float* corner2X, const float* corner2Y, const float* corner2Z,
                  const float* localX, const float* localY, const float* localZ, const float* bindX,
                  const float* bindY, const float* bindZ, const float* vertexWeight,
                  const float* baryU, const float* baryV, const float* inverseTransform,
                  float envelope, int32_t begin, int32_t end, float* outX, float* outY,
                  float* outZ) {
  const Streams s = {corner0X, corner0Y,     corner0Z, corner1X, corner1Y, corner1Z, corner2X,
                     corner2Y, corner2Z,     localX,   localY,   localZ,   bindX,    bindY,
                     bindZ,    vertexWeight, baryU,    baryV,    outX,     outY,     outZ};
  if (inverseTransform != nullptr) {
    deformRange<Lanes, true>(s, inverseTransform, envelope, begin, end);
  } else {
    deformRange<Lanes, false>(s, inverseTransform, envelope, begin, end);
  }
}
