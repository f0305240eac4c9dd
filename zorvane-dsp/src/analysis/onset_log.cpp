#include "zorvane-dsp/src/analysis/onset_log.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "zorvane-dsp/src/lib/cpu_features.h"
#endif

// The vector instances below return 512- and 1024-bit vectors from inlined helpers: no call crosses an ABI.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "zorvane-dsp/src/lib/float_math.h"

namespace zv::dsp {
namespace {

void two_lanes(const float* m, float* out, std::size_t n) noexcept {
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    const f32x2 y = log_f32x2(f32x2{1.0f + 100.0f * m[j], 1.0f + 100.0f * m[j + 1]});
    out[j] = y[0];
    out[j + 1] = y[1];
  }
  for (; j < n; ++j) out[j] = log_f32(1.0f + 100.0f * m[j]);
}

// max(d, 0) without the library call and without a branch on the sign of d, which is as good as random
// here: a NaN or a zero of either sign gives +0, like fmax does in every case the sum can tell apart.
inline float positive_part(float d) noexcept {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(d), _mm_setzero_ps()));
#else
  return d > 0.0f ? d : 0.0f;
#endif
}

float two_lanes_flux(const float* m, float* prev, std::size_t n) noexcept {
  float cur[64];
  float flux = 0.0f;
  for (std::size_t j = 0; j < n; j += 64) {
    const std::size_t len = std::min<std::size_t>(64, n - j);
    two_lanes(m + j, cur, len);
    for (std::size_t k = 0; k < len; ++k) {
      flux += positive_part(cur[k] - prev[j + k]);
      prev[j + k] = cur[k];
    }
  }
  return flux;
}

#if defined(__x86_64__) && defined(__GNUC__)
using f32x8 = float __attribute__((vector_size(32)));
using u32x8 = uint32_t __attribute__((vector_size(32)));
using i32x8 = int32_t __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));
using f32x16 = float __attribute__((vector_size(64)));
using u32x16 = uint32_t __attribute__((vector_size(64)));
using i32x16 = int32_t __attribute__((vector_size(64)));
using f64x16 = double __attribute__((vector_size(128)));

// The vector forms do the same operations as the scalar form, lane by lane, so they give the same bits.

// Whether every argument of the whole groups of eight lies in the fast range, as a frame's always do.
__attribute__((target("avx2"))) bool all_fast(const float* m, std::size_t n) noexcept {
  i32x8 all = ~i32x8{};
  for (std::size_t j = 0; j + 8 <= n; j += 8) {
    f32x8 v;
    std::memcpy(&v, m + j, sizeof v);
    const f32x8 x = 1.0f + 100.0f * v;
    all &= (x >= FLT_MIN) & (x <= FLT_MAX);
  }
  return _mm256_movemask_ps(reinterpret_cast<__m256>(all)) == 0xff;
}

// Sixteen lanes, the double-precision work in four 256-bit quarters: four independent chains of the long
// series in flight, where fewer left the processor waiting on each. No call on this path, so nothing has
// to be kept around one.
__attribute__((target("avx2"), always_inline)) inline f32x16 log16(const float* m) noexcept {
  f32x16 v;
  std::memcpy(&v, m, sizeof v);
  const f32x16 x = 1.0f + 100.0f * v;
  return __builtin_convertvector((float_math_detail::log_of_normal<f32x16, u32x16, i32x16, f64x16>(x)),
                                 f32x16);
}

// Eight lanes with the range checked per group; a group with an argument outside it goes to the scalar
// form.
__attribute__((target("avx2"), always_inline)) inline f32x8 log8_checked(const float* m) noexcept {
  f32x8 v;
  std::memcpy(&v, m, sizeof v);
  const f32x8 x = 1.0f + 100.0f * v;
  const i32x8 normal = (x >= FLT_MIN) & (x <= FLT_MAX);
  if (_mm256_movemask_ps(reinterpret_cast<__m256>(normal)) == 0xff)
    return __builtin_convertvector((float_math_detail::log_of_normal<f32x8, u32x8, i32x8, f64x8>(x)), f32x8);
  f32x8 y;
  for (int k = 0; k < 8; ++k) y[k] = log_f32(x[k]);
  return y;
}

__attribute__((target("avx2"))) void many_lanes(const float* m, float* out, std::size_t n) noexcept {
  std::size_t j = 0;
  if (all_fast(m, n)) {
    for (; j + 16 <= n; j += 16) {
      const f32x16 y = log16(m + j);
      std::memcpy(out + j, &y, sizeof y);
    }
  }
  for (; j + 8 <= n; j += 8) {
    const f32x8 y = log8_checked(m + j);
    std::memcpy(out + j, &y, sizeof y);
  }
  two_lanes(m + j, out + j, n - j);
}

// flux plus the rises max(cur − prev, 0) of a group of bins, in bin order; cur replaces prev.
template <class V>
__attribute__((target("avx2"), always_inline)) inline float add_rises(float flux, V cur,
                                                                      float* prev) noexcept {
  V p;
  std::memcpy(&p, prev, sizeof p);
  const V d = cur - p;
  // As positive_part: a NaN or a zero of either sign gives +0.
  const V rise = d > 0.0f ? d : V{};
  std::memcpy(prev, &cur, sizeof cur);
  for (std::size_t k = 0; k < sizeof(V) / sizeof(float); ++k) flux += rise[k];
  return flux;
}

// The rises are added one by one in bin order, a chain of dependent additions that the logarithms of the
// following bins, which do not wait on it, run beside.
__attribute__((target("avx2"))) float many_lanes_flux(const float* m, float* prev, std::size_t n) noexcept {
  float flux = 0.0f;
  std::size_t j = 0;
  if (all_fast(m, n)) {
    for (; j + 16 <= n; j += 16) {
      flux = add_rises(flux, log16(m + j), prev + j);
    }
  }
  for (; j + 8 <= n; j += 8) {
    flux = add_rises(flux, log8_checked(m + j), prev + j);
  }
  float cur[8];
  two_lanes(m + j, cur, n - j);
  for (std::size_t k = 0; j + k < n; ++k) {
    flux += positive_part(cur[k] - prev[j + k]);
    prev[j + k] = cur[k];
  }
  return flux;
}

using f32x32 = float __attribute__((vector_size(128)));
using u32x32 = uint32_t __attribute__((vector_size(128)));
using i32x32 = int32_t __attribute__((vector_size(128)));
using f64x32 = double __attribute__((vector_size(256)));

// all_fast over groups of sixteen.
__attribute__((target("avx512f"))) bool all_fast_avx512(const float* m, std::size_t n) noexcept {
  const __m512 lo = _mm512_set1_ps(FLT_MIN), hi = _mm512_set1_ps(FLT_MAX);
  const __m512 one = _mm512_set1_ps(1.0f), hundred = _mm512_set1_ps(100.0f);
  __mmask16 all = 0xffff;
  for (std::size_t j = 0; j + 16 <= n; j += 16) {
    const __m512 x = _mm512_add_ps(one, _mm512_mul_ps(hundred, _mm512_loadu_ps(m + j)));
    all &= _mm512_cmp_ps_mask(x, lo, _CMP_GE_OQ) & _mm512_cmp_ps_mask(x, hi, _CMP_LE_OQ);
  }
  return all == 0xffff;
}

// log16 on thirty-two lanes: the double-precision work in four 512-bit quarters.
__attribute__((target("avx512f"), always_inline)) inline f32x32 log32(const float* m) noexcept {
  f32x32 v;
  std::memcpy(&v, m, sizeof v);
  const f32x32 x = 1.0f + 100.0f * v;
  return __builtin_convertvector((float_math_detail::log_of_normal<f32x32, u32x32, i32x32, f64x32>(x)),
                                 f32x32);
}

// The rises of the bins of `lanes`, cur replacing prev; the positive ones are appended to `rises` in bin
// order, which has room for sixteen more values past `count`.
__attribute__((target("avx512f"), always_inline)) inline std::size_t keep_rises(__m512 cur, float* prev,
                                                                                __mmask16 lanes, float* rises,
                                                                                std::size_t count) noexcept {
  const __m512 d = _mm512_sub_ps(cur, _mm512_maskz_loadu_ps(lanes, prev));
  _mm512_mask_storeu_ps(prev, lanes, cur);
  // As positive_part: a NaN or a zero of either sign adds nothing.
  const __mmask16 up = _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_GT_OQ) & lanes;
  _mm512_storeu_ps(rises + count, _mm512_maskz_compress_ps(up, d));
  return count + static_cast<std::size_t>(__builtin_popcount(up));
}

// The sum starts at +0 and every rise is positive or +0, so it is never -0 or NaN, and adding a +0 leaves
// it as it is: only the positive rises enter the chain of dependent additions, which is what bounds this
// loop once the logarithms run sixteen lanes wide. They are collected first so that the chain does not
// wait on the logarithms either.
__attribute__((target("avx512f"))) float many_lanes_flux_avx512(const float* m, float* prev,
                                                                std::size_t n) noexcept {
  constexpr std::size_t kChunk = 1024;  // a 1024-point frame's 513 bins in one
  float rises[kChunk + 16];
  float flux = 0.0f;
  for (std::size_t from = 0; from < n; from += kChunk) {
    const std::size_t len = std::min(kChunk, n - from);
    const float* mc = m + from;
    float* pc = prev + from;
    std::size_t j = 0, count = 0;
    if (all_fast_avx512(mc, len)) {
      for (; j + 32 <= len; j += 32) {
        const f32x32 y = log32(mc + j);
        __m512 lo, hi;
        std::memcpy(&lo, &y, sizeof lo);
        std::memcpy(&hi, reinterpret_cast<const char*>(&y) + sizeof lo, sizeof hi);
        count = keep_rises(lo, pc + j, 0xffff, rises, count);
        count = keep_rises(hi, pc + j + 16, 0xffff, rises, count);
      }
    }
    for (; j + 8 <= len; j += 8) {
      const f32x8 y = log8_checked(mc + j);
      __m512 cur = _mm512_setzero_ps();
      std::memcpy(&cur, &y, sizeof y);
      count = keep_rises(cur, pc + j, 0x00ff, rises, count);
    }
    float cur[8];
    two_lanes(mc + j, cur, len - j);
    for (std::size_t k = 0; j + k < len; ++k) {
      const float d = cur[k] - pc[j + k];
      pc[j + k] = cur[k];
      if (d > 0.0f) rises[count++] = d;
    }
    for (std::size_t k = 0; k < count; ++k) flux += rises[k];
  }
  return flux;
}

#endif

}  // namespace

void onset_log(const float* m, float* out, std::size_t n) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2()) return many_lanes(m, out, n);
#endif
  two_lanes(m, out, n);
}

float onset_log_flux(const float* m, float* prev, std::size_t n, VectorPath path) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (path == VectorPath::best && cpu_has_avx512f()) return many_lanes_flux_avx512(m, prev, n);
  if (path != VectorPath::portable && cpu_has_avx2()) return many_lanes_flux(m, prev, n);
#endif
  (void)path;
  return two_lanes_flux(m, prev, n);
}

}  // namespace zv::dsp
