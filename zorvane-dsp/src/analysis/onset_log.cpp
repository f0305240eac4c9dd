#include "zorvane-dsp/src/analysis/onset_log.h"

#include <cfloat>

// The four-lane instance below returns 256-bit vectors from inlined helpers: no call crosses an ABI.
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

#if defined(__x86_64__) && defined(__GNUC__)
using f32x4 = float __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));

// Four lanes in 256-bit registers: the same operations as the scalar form, so the same bits; a group with
// an argument outside the fast range goes to the scalar form.
__attribute__((target("avx2"))) void four_lanes(const float* m, float* out, std::size_t n) noexcept {
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    f32x4 x;
    for (int k = 0; k < 4; ++k) x[k] = 1.0f + 100.0f * m[j + k];
    bool fast = true;
    for (int k = 0; k < 4; ++k) fast &= x[k] >= FLT_MIN && x[k] <= FLT_MAX;
    if (fast) {
      const f32x4 y =
          __builtin_convertvector((float_math_detail::log_of_normal<f32x4, u32x4, i32x4, f64x4>(x)), f32x4);
      for (int k = 0; k < 4; ++k) out[j + k] = y[k];
    } else {
      for (int k = 0; k < 4; ++k) out[j + k] = log_f32(x[k]);
    }
  }
  two_lanes(m + j, out + j, n - j);
}
#endif

using LogFn = void (*)(const float*, float*, std::size_t) noexcept;

LogFn pick() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return four_lanes;
#endif
  return two_lanes;
}

}  // namespace

void onset_log(const float* m, float* out, std::size_t n) noexcept {
  static const LogFn fn = pick();
  fn(m, out, n);
}

}  // namespace zv::dsp
