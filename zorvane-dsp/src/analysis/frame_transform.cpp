#include "zorvane-dsp/src/analysis/frame_transform.h"

#include <bit>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zv::dsp {
namespace {

// The stages from length 8 up to n/2 in full, then the last stage for bins 0..n/2 only. Inline so that
// each caller below compiles it for its own target.
inline __attribute__((always_inline)) void later_stages(float* __restrict re, float* __restrict im,
                                                        std::size_t n, const float* __restrict cos_table,
                                                        const float* __restrict sin_table) noexcept {
  {
    // Length 8: four butterflies per group, written with a constant count so they become one vector.
    const float* __restrict wc = cos_table + 3;
    const float* __restrict ws = sin_table + 3;
    for (std::size_t g = 0; g < n; g += 8) {
      float* __restrict ar = re + g;
      float* __restrict ai = im + g;
      float* __restrict br = re + g + 4;
      float* __restrict bi = im + g + 4;
      for (std::size_t k = 0; k < 4; ++k) {
        const float tr = wc[k] * br[k] - ws[k] * bi[k];
        const float ti = wc[k] * bi[k] + ws[k] * br[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] = ar[k] + tr;
        ai[k] = ai[k] + ti;
      }
    }
  }
  for (std::size_t half = 8; half < n / 2; half <<= 1) {
    const float* __restrict wc = cos_table + half - 1;
    const float* __restrict ws = sin_table + half - 1;
    for (std::size_t g = 0; g < n; g += 2 * half) {
      float* __restrict ar = re + g;
      float* __restrict ai = im + g;
      float* __restrict br = re + g + half;
      float* __restrict bi = im + g + half;
      for (std::size_t k = 0; k < half; ++k) {
        const float tr = wc[k] * br[k] - ws[k] * bi[k];
        const float ti = wc[k] * bi[k] + ws[k] * br[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] = ar[k] + tr;
        ai[k] = ai[k] + ti;
      }
    }
  }

  const std::size_t half = n / 2;
  const float* __restrict wc = cos_table + half - 1;
  const float* __restrict ws = sin_table + half - 1;
  {
    // Bin n/2 is the difference output of the first butterfly.
    const float tr = wc[0] * re[half] - ws[0] * im[half];
    const float ti = wc[0] * im[half] + ws[0] * re[half];
    re[half] = re[0] - tr;
    im[half] = im[0] - ti;
    re[0] = re[0] + tr;
    im[0] = im[0] + ti;
  }
  for (std::size_t k = 1; k < half; ++k) {
    const float br = re[k + half], bi = im[k + half];
    const float tr = wc[k] * br - ws[k] * bi;
    const float ti = wc[k] * bi + ws[k] * br;
    re[k] = re[k] + tr;
    im[k] = im[k] + ti;
  }
}

// glibc's hypotf for finite operands: the square root in double of the sum of the exact squares.
inline float magnitude(float re, float im) noexcept {
  const double x = static_cast<double>(re), y = static_cast<double>(im);
  return static_cast<float>(std::sqrt(x * x + y * y));
}

// IEEE multiplication, addition, square root and rounding are exact to the bit in every vector width.
void later_stages_plain(float* re, float* im, std::size_t n, const float* c, const float* s) noexcept {
  later_stages(re, im, n, c, s);
  std::size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  for (; k + 2 <= n / 2 + 1; k += 2) {
    const __m128d x = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(re + k))));
    const __m128d y = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(im + k))));
    const __m128 m = _mm_cvtpd_ps(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y))));
    _mm_store_sd(reinterpret_cast<double*>(re + k), _mm_castps_pd(m));
  }
#endif
  for (; k <= n / 2; ++k) re[k] = magnitude(re[k], im[k]);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void later_stages_avx2(float* re, float* im, std::size_t n, const float* c,
                                                       const float* s) noexcept {
  later_stages(re, im, n, c, s);
  std::size_t k = 0;
  for (; k + 4 <= n / 2 + 1; k += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(re + k));
    const __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(im + k));
    const __m128 m = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y))));
    _mm_storeu_ps(re + k, m);
  }
  for (; k <= n / 2; ++k) re[k] = magnitude(re[k], im[k]);
}
#endif

using StagesFn = void (*)(float*, float*, std::size_t, const float*, const float*) noexcept;

StagesFn pick_stages() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return later_stages_avx2;
#endif
  return later_stages_plain;
}

}  // namespace

FrameTransform::FrameTransform(std::size_t n) : n_(n) {
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  rev_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0, v = i;
    for (unsigned b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
    rev_[i] = static_cast<std::uint32_t>(r);
  }
  cos_.resize(n - 1);
  sin_.resize(n - 1);
  for (std::size_t l = 2; l <= n; l <<= 1) {
    for (std::size_t k = 0; k < l / 2; ++k) {
      const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(l);
      cos_[l / 2 - 1 + k] = static_cast<float>(std::cos(a));
      sin_[l / 2 - 1 + k] = static_cast<float>(std::sin(a));
    }
  }
}

bool FrameTransform::magnitudes(const float* x, const float* window, float* re, float* im) const noexcept {
  const std::size_t n = n_;
  bool exact = true;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i] * window[i];
    exact &= std::fabs(v) <= kExactLimit;
    re[rev_[i]] = v;
  }
  if (!exact) return false;

  // Stages of length 2 and 4 on all-real input. Length 2 has the twiddle (1, -0): sum and difference,
  // imaginary parts stay zero. Length 4 has (1, -0) for its first butterfly and (c, s) for its second,
  // whose product with a real value is (c·b, s·b).
  const float c1 = cos_[2], s1 = sin_[2];  // stage of length 4 (offset 1), twiddle 1
  for (std::size_t g = 0; g < n; g += 4) {
    const float a0 = re[g] + re[g + 1], a1 = re[g] - re[g + 1];
    const float a2 = re[g + 2] + re[g + 3], a3 = re[g + 2] - re[g + 3];
    const float tr = c1 * a3, ti = s1 * a3;
    re[g] = a0 + a2;
    im[g] = 0.0f;
    re[g + 2] = a0 - a2;
    im[g + 2] = 0.0f;
    re[g + 1] = a1 + tr;
    im[g + 1] = ti;
    re[g + 3] = a1 - tr;
    im[g + 3] = -ti;
  }

  static const StagesFn stages = pick_stages();
  stages(re, im, n, cos_.data(), sin_.data());
  return true;
}

}  // namespace zv::dsp
