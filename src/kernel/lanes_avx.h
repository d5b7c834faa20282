// Eight float lanes held in one 256-bit AVX register.
//
// Included inside the namespace of an AVX build, after <immintrin.h>, so that
// each build gets its own copy. addMul and mulSub are fused only when the
// build has FMA; the remainder mask uses 256-bit integer compares only when
// it has AVX2.

struct Lanes {
  __m256 v;

  static Lanes splat(float x) { return {_mm256_set1_ps(x)}; }
  static Lanes load(const float* p) { return {_mm256_loadu_ps(p)}; }
};

inline void store(float* p, Lanes a) { _mm256_storeu_ps(p, a.v); }

inline Lanes operator+(Lanes a, Lanes b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Lanes operator/(Lanes a, Lanes b) { return {_mm256_div_ps(a.v, b.v)}; }
inline Lanes sqrt(Lanes a) { return {_mm256_sqrt_ps(a.v)}; }

// c + a * b
inline Lanes addMul(Lanes c, Lanes a, Lanes b) {
#if defined(__FMA__)
  return {_mm256_fmadd_ps(a.v, b.v, c.v)};
#else
  return c + a * b;
#endif
}

// a * b - c
inline Lanes mulSub(Lanes a, Lanes b, Lanes c) {
#if defined(__FMA__)
  return {_mm256_fmsub_ps(a.v, b.v, c.v)};
#else
  return a * b - c;
#endif
}

// All-ones lanes where a > b; false for NaN. Written as a vector comparison
// rather than _mm256_cmp_ps: GCC rewrites blendv as a sign test of 32-bit
// integer lanes, which AVX without AVX2 can only do lane by lane, unless it
// can see that the mask is a float comparison.
inline Lanes greaterThan(Lanes a, Lanes b) { return {reinterpret_cast<__m256>(a.v > b.v)}; }

// a where the mask is set, b elsewhere.
inline Lanes select(Lanes mask, Lanes a, Lanes b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }

// Active lanes of the remainder step. Masked loads and stores never touch an
// inactive lane's address, so they cannot fault past the end of a stream.
struct RemainderMask {
  __m256i bits;
};

inline RemainderMask remainderMask(int32_t index, int32_t end) {
#if defined(__AVX2__)
  const __m256i lane =
      _mm256_add_epi32(_mm256_set1_epi32(index), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return {_mm256_cmpgt_epi32(_mm256_set1_epi32(end), lane)};
#else
  // AVX has no 256-bit integer compare: compare the halves.
  const __m128i first = _mm_set1_epi32(index);
  const __m128i limit = _mm_set1_epi32(end);
  const __m128i lo = _mm_cmpgt_epi32(limit, _mm_add_epi32(first, _mm_setr_epi32(0, 1, 2, 3)));
  const __m128i hi = _mm_cmpgt_epi32(limit, _mm_add_epi32(first, _mm_setr_epi32(4, 5, 6, 7)));
  return {_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1)};
#endif
}

inline Lanes loadMasked(const float* p, const RemainderMask& mask) {
  return {_mm256_maskload_ps(p, mask.bits)};
}

inline void storeMasked(float* p, const RemainderMask& mask, Lanes a) {
  _mm256_maskstore_ps(p, mask.bits, a.v);
}
