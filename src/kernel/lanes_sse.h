// Eight float lanes held as two 4-float SSE halves.
//
// Included inside the namespace of an SSE build, after <immintrin.h>, so that
// each build gets its own copy. Lane select uses blendv when the build has
// SSE4.1 and and/and-not/or otherwise; nothing is fused.

struct Lanes {
  __m128 lo;
  __m128 hi;

  static Lanes splat(float x) {
    const __m128 v = _mm_set1_ps(x);
    return {v, v};
  }
  static Lanes load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
};

inline void store(float* p, Lanes v) {
  _mm_storeu_ps(p, v.lo);
  _mm_storeu_ps(p + 4, v.hi);
}

inline Lanes operator+(Lanes a, Lanes b) {
  return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)};
}
inline Lanes operator-(Lanes a, Lanes b) {
  return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)};
}
inline Lanes operator*(Lanes a, Lanes b) {
  return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)};
}
inline Lanes operator/(Lanes a, Lanes b) {
  return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)};
}
inline Lanes sqrt(Lanes a) { return {_mm_sqrt_ps(a.lo), _mm_sqrt_ps(a.hi)}; }

inline Lanes addMul(Lanes c, Lanes a, Lanes b) { return c + a * b; }
inline Lanes mulSub(Lanes a, Lanes b, Lanes c) { return a * b - c; }

// All-ones lanes where a > b; false for NaN.
inline Lanes greaterThan(Lanes a, Lanes b) {
  return {_mm_cmpgt_ps(a.lo, b.lo), _mm_cmpgt_ps(a.hi, b.hi)};
}

// a where the mask is set, b elsewhere.
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
#if defined(__SSE4_1__)
  return {_mm_blendv_ps(b.lo, a.lo, mask.lo), _mm_blendv_ps(b.hi, a.hi, mask.hi)};
#else
  return {_mm_or_ps(_mm_and_ps(mask.lo, a.lo), _mm_andnot_ps(mask.lo, b.lo)),
          _mm_or_ps(_mm_and_ps(mask.hi, a.hi), _mm_andnot_ps(mask.hi, b.hi))};
#endif
}

// Active lanes of the remainder step. Their floats are moved one by one, so
// an inactive lane's address is never touched.
struct RemainderMask {
  bool active[8];
};

inline RemainderMask remainderMask(int32_t index, int32_t end) {
  RemainderMask mask;
  for (int32_t j = 0; j < 8; ++j) mask.active[j] = index + j < end;
  return mask;
}

inline Lanes loadMasked(const float* p, const RemainderMask& mask) {
  alignas(16) float lanes[8] = {};
  for (int32_t j = 0; j < 8; ++j) {
    if (mask.active[j]) lanes[j] = p[j];
  }
  return {_mm_load_ps(lanes), _mm_load_ps(lanes + 4)};
}

inline void storeMasked(float* p, const RemainderMask& mask, Lanes v) {
  alignas(16) float lanes[8];
  _mm_store_ps(lanes, v.lo);
  _mm_store_ps(lanes + 4, v.hi);
  for (int32_t j = 0; j < 8; ++j) {
    if (mask.active[j]) p[j] = lanes[j];
  }
}
