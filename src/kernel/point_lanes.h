#pragma once
// Moving points between double-precision (x, y, z[, w]) records and the
// kernel's float streams, four points at a time. The plug-in's baseline
// instruction set (SSE2) is all they use, so callers need no dispatch.
//
// The conversions round and widen exactly as a scalar cast does: each double
// becomes the nearest float under the thread's rounding mode, and each float
// widens exactly. Only the four points' own x, y and z are read.

#include <emmintrin.h>
#include <xmmintrin.h>

namespace skerrow {

// Rounds the x, y and z of four points to float and stores point j's at
// x[j], y[j] and z[j]. Each point is the address of its x, with y and z
// following it.
inline void roundFourPoints(const double* p0, const double* p1, const double* p2, const double* p3,
                            float* x, float* y, float* z) {
  const auto rounded = [](const double* p) {
    // (x, y) and (z, 0) rounded, then joined as (x, y, z, 0).
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(p)), _mm_cvtpd_ps(_mm_load_sd(p + 2)));
  };
  __m128 a = rounded(p0);
  __m128 b = rounded(p1);
  __m128 c = rounded(p2);
  __m128 d = rounded(p3);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  _mm_storeu_ps(x, a);
  _mm_storeu_ps(y, b);
  _mm_storeu_ps(z, c);
}

// Widens x[j], y[j] and z[j] of four points and stores them at q_j as
// (x, y, z, w) with w = 1. With kStream the stores bypass the cache, for
// points that are not read again soon; every q_j must then be 16-byte aligned,
// and the caller fences (_mm_sfence) before another thread reads them.
template <bool kStream>
inline void widenFourPoints(const float* x, const float* y, const float* z, double* q0, double* q1,
                            double* q2, double* q3) {
  const auto put = [](double* q, __m128d v) {
    if (kStream) {
      _mm_stream_pd(q, v);
    } else {
      _mm_storeu_pd(q, v);
    }
  };
  const __m128 xs = _mm_loadu_ps(x);
  const __m128 ys = _mm_loadu_ps(y);
  const __m128 zs = _mm_loadu_ps(z);
  const __m128 xy01 = _mm_unpacklo_ps(xs, ys);  // x0 y0 x1 y1
  const __m128 xy23 = _mm_unpackhi_ps(xs, ys);  // x2 y2 x3 y3
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d z01 = _mm_cvtps_pd(zs);
  const __m128d z23 = _mm_cvtps_pd(_mm_movehl_ps(zs, zs));
  put(q0, _mm_cvtps_pd(xy01));
  put(q0 + 2, _mm_unpacklo_pd(z01, one));
  put(q1, _mm_cvtps_pd(_mm_movehl_ps(xy01, xy01)));
  put(q1 + 2, _mm_unpackhi_pd(z01, one));
  put(q2, _mm_cvtps_pd(xy23));
  put(q2 + 2, _mm_unpacklo_pd(z23, one));
  put(q3, _mm_cvtps_pd(_mm_movehl_ps(xy23, xy23)));
  put(q3 + 2, _mm_unpackhi_pd(z23, one));
}

}  // namespace skerrow
