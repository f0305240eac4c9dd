#include "zorvane-dsp/src/analysis/onset_log.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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
#endif

using LogFn = void (*)(const float*, float*, std::size_t) noexcept;
using FluxFn = float (*)(const float*, float*, std::size_t) noexcept;

LogFn pick() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return many_lanes;
#endif
  return two_lanes;
}

FluxFn pick_flux() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return many_lanes_flux;
#endif
  return two_lanes_flux;
}

}  // namespace

void onset_log(const float* m, float* out, std::size_t n) noexcept {
  static const LogFn fn = pick();
  fn(m, out, n);
}

float onset_log_flux(const float* m, float* prev, std::size_t n) noexcept {
  static const FluxFn fn = pick_flux();
  return fn(m, prev, n);
}

}  // namespace zv::dsp
