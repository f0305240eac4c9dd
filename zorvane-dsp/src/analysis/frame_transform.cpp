#include "zorvane-dsp/src/analysis/frame_transform.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zv::dsp {
namespace {

// One butterfly in the transform's own operation order: t = w·b; a = a + t; b = a − t.
inline __attribute__((always_inline)) void butterfly(float& ar, float& ai, float& br, float& bi, float wc,
                                                     float ws) noexcept {
  const float tr = wc * br - ws * bi;
  const float ti = wc * bi + ws * br;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// The stages from length 8 on, two per pass over the data: the stage of length 2h on the pairs (a, b)
// and (c, d), then the stage of length 4h on (a, c) and (b, d), for a = g + j, b = a + h, c = a + 2h,
// d = a + 3h. Every butterfly sees the inputs it sees stage by stage, so the bits are the same, at half
// the loads and stores. The last pass keeps only bins 0..n/2. Inline so that each caller below compiles
// it for its own target.
inline __attribute__((always_inline)) void later_stages(float* __restrict re, float* __restrict im,
                                                        std::size_t n, const float* __restrict cos_table,
                                                        const float* __restrict sin_table) noexcept {
  std::size_t h = 4;
  if (std::countr_zero(n) % 2 == 1) {
    // An odd number of stages: length 8 on its own, four butterflies per group.
    for (std::size_t g = 0; g < n; g += 8)
      for (std::size_t k = 0; k < 4; ++k)
        butterfly(re[g + k], im[g + k], re[g + k + 4], im[g + k + 4], cos_table[3 + k], sin_table[3 + k]);
    h = 8;
  }
  for (; 4 * h < n; h *= 4) {
    const float* __restrict c1 = cos_table + h - 1;
    const float* __restrict s1 = sin_table + h - 1;
    const float* __restrict c2 = cos_table + 2 * h - 1;
    const float* __restrict s2 = sin_table + 2 * h - 1;
    for (std::size_t g = 0; g < n; g += 4 * h) {
      float* __restrict r0 = re + g;
      float* __restrict r1 = re + g + h;
      float* __restrict r2 = re + g + 2 * h;
      float* __restrict r3 = re + g + 3 * h;
      float* __restrict i0 = im + g;
      float* __restrict i1 = im + g + h;
      float* __restrict i2 = im + g + 2 * h;
      float* __restrict i3 = im + g + 3 * h;
      // The four runs of h values never overlap: without this the vectoriser gives up on them.
#pragma GCC ivdep
      for (std::size_t j = 0; j < h; ++j) {
        float ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
        float cr = r2[j], ci = i2[j], dr = r3[j], di = i3[j];
        butterfly(ar, ai, br, bi, c1[j], s1[j]);
        butterfly(cr, ci, dr, di, c1[j], s1[j]);
        butterfly(ar, ai, cr, ci, c2[j], s2[j]);
        butterfly(br, bi, dr, di, c2[j + h], s2[j + h]);
        r0[j] = ar, i0[j] = ai, r1[j] = br, i1[j] = bi;
        r2[j] = cr, i2[j] = ci, r3[j] = dr, i3[j] = di;
      }
    }
  }

  // The last two stages (4h = n): bins j and j + h from the sums; bin n/2 = 2h is the difference
  // output of the first (a, c) butterfly, the other differences are bins above n/2.
  const float* __restrict c1 = cos_table + h - 1;
  const float* __restrict s1 = sin_table + h - 1;
  const float* __restrict c2 = cos_table + 2 * h - 1;
  const float* __restrict s2 = sin_table + 2 * h - 1;
  {
    float ar = re[0], ai = im[0], br = re[h], bi = im[h];
    float cr = re[2 * h], ci = im[2 * h], dr = re[3 * h], di = im[3 * h];
    butterfly(ar, ai, br, bi, c1[0], s1[0]);
    butterfly(cr, ci, dr, di, c1[0], s1[0]);
    butterfly(ar, ai, cr, ci, c2[0], s2[0]);
    butterfly(br, bi, dr, di, c2[h], s2[h]);
    re[0] = ar, im[0] = ai, re[h] = br, im[h] = bi, re[2 * h] = cr, im[2 * h] = ci;
  }
  float* __restrict r0 = re;
  float* __restrict r1 = re + h;
  float* __restrict r2 = re + 2 * h;
  float* __restrict r3 = re + 3 * h;
  float* __restrict i0 = im;
  float* __restrict i1 = im + h;
  float* __restrict i2 = im + 2 * h;
  float* __restrict i3 = im + 3 * h;
#pragma GCC ivdep
  for (std::size_t j = 1; j < h; ++j) {
    float ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
    float cr = r2[j], ci = i2[j], dr = r3[j], di = i3[j];
    butterfly(ar, ai, br, bi, c1[j], s1[j]);
    butterfly(cr, ci, dr, di, c1[j], s1[j]);
    const float tr = c2[j] * cr - s2[j] * ci;
    const float ti = c2[j] * ci + s2[j] * cr;
    const float ur = c2[j + h] * dr - s2[j + h] * di;
    const float ui = c2[j + h] * di + s2[j + h] * dr;
    r0[j] = ar + tr, i0[j] = ai + ti;
    r1[j] = br + ur, i1[j] = bi + ui;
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

#if defined(__x86_64__) && defined(__GNUC__)
// The window, the permutation and the stages of length 2 and 4 for eight groups of four at a time: idx
// and w hold, for q = 0..3, the runs rev(4j + q) and window[rev(4j + q)] over j < n/4. The same
// products and sums as the scalar form, then a transpose back to the order of the groups.
__attribute__((target("avx2"))) inline __m256 windowed8(const float* x, const std::uint32_t* idx,
                                                        const float* w) noexcept {
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx));
  return _mm256_mul_ps(_mm256_mask_i32gather_ps(_mm256_setzero_ps(), x, at, all, 4), _mm256_loadu_ps(w));
}

// Lanes k of the four vectors are the four values of group k: stores them group after group.
__attribute__((target("avx2"))) inline void store_groups(float* out, __m256 v0, __m256 v1, __m256 v2,
                                                         __m256 v3) noexcept {
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
  const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
  _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// The window, the permutation and the stages of length 2 and 4 for eight groups of four at a time: idx
// and w hold, for q = 0..3, the runs rev(4j + q) and window[rev(4j + q)] over j < n/4. The same
// products and sums as the scalar form, then a transpose back to the order of the groups.
__attribute__((target("avx2"))) void front_avx2(const float* x, float* re, float* im, std::size_t n,
                                                const std::uint32_t* idx, const float* w, float c1,
                                                float s1) noexcept {
  const std::size_t quarter = n / 4;
  const __m256 vc1 = _mm256_set1_ps(c1), vs1 = _mm256_set1_ps(s1), sign = _mm256_set1_ps(-0.0f);
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t j = 0; j < quarter; j += 8) {
    const __m256 x0 = windowed8(x, idx + j, w + j);
    const __m256 x1 = windowed8(x, idx + quarter + j, w + quarter + j);
    const __m256 x2 = windowed8(x, idx + 2 * quarter + j, w + 2 * quarter + j);
    const __m256 x3 = windowed8(x, idx + 3 * quarter + j, w + 3 * quarter + j);
    const __m256 a0 = _mm256_add_ps(x0, x1), a1 = _mm256_sub_ps(x0, x1);
    const __m256 a2 = _mm256_add_ps(x2, x3), a3 = _mm256_sub_ps(x2, x3);
    const __m256 tr = _mm256_mul_ps(vc1, a3), ti = _mm256_mul_ps(vs1, a3);
    store_groups(re + 4 * j, _mm256_add_ps(a0, a2), _mm256_add_ps(a1, tr), _mm256_sub_ps(a0, a2),
                 _mm256_sub_ps(a1, tr));
    store_groups(im + 4 * j, zero, ti, zero, _mm256_xor_ps(ti, sign));
  }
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

FrameTransform::FrameTransform(std::span<const float> window) : n_(window.size()) {
  const std::size_t n = n_;
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  rev_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0, v = i;
    for (unsigned b = 0; b < bits; ++b, v >>= 1) r = (r << 1) | (v & 1);
    rev_[i] = static_cast<std::uint32_t>(r);
  }
  window_at_rev_.resize(n);
  for (std::size_t i = 0; i < n; ++i) window_at_rev_[i] = window[rev_[i]];
  group_rev_.resize(n);
  group_window_.resize(n);
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t j = 0; j < n / 4; ++j) {
      group_rev_[q * (n / 4) + j] = rev_[4 * j + q];
      group_window_[q * (n / 4) + j] = window_at_rev_[4 * j + q];
    }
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

bool FrameTransform::magnitudes(const float* x, float* re, float* im) const noexcept {
  const std::size_t n = n_;
  if (n == 0) return false;
  // NaN and infinities have the largest magnitude bits, so one integer comparison finds them too.
  constexpr std::uint32_t kLimitBits = std::bit_cast<std::uint32_t>(kExactLimit);
  std::uint32_t wild = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    wild |= static_cast<std::uint32_t>((bits & 0x7fffffffu) > kLimitBits);
  }
  if (wild) return false;

  // Window, bit-reversal permutation and the stages of length 2 and 4, four values at a time. On
  // all-real input, length 2 has the twiddle (1, -0): sum and difference, imaginary parts stay zero;
  // length 4 has (1, -0) for its first butterfly and (c, s) for its second, whose product with a real
  // value is (c·b, s·b).
  const float c1 = cos_[2], s1 = sin_[2];  // stage of length 4 (offset 1), twiddle 1
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && n % 32 == 0) {
    front_avx2(x, re, im, n, group_rev_.data(), group_window_.data(), c1, s1);
    static const StagesFn stages = pick_stages();
    stages(re, im, n, cos_.data(), sin_.data());
    return true;
  }
#endif
  const float* w = window_at_rev_.data();
  for (std::size_t g = 0; g < n; g += 4) {
    const float x0 = x[rev_[g]] * w[g], x1 = x[rev_[g + 1]] * w[g + 1];
    const float x2 = x[rev_[g + 2]] * w[g + 2], x3 = x[rev_[g + 3]] * w[g + 3];
    const float a0 = x0 + x1, a1 = x0 - x1, a2 = x2 + x3, a3 = x2 - x3;
    const float tr = c1 * a3, ti = s1 * a3;
    re[g] = a0 + a2;
    im[g] = 0.0f;
    re[g + 1] = a1 + tr;
    im[g + 1] = ti;
    re[g + 2] = a0 - a2;
    im[g + 2] = 0.0f;
    re[g + 3] = a1 - tr;
    im[g + 3] = -ti;
  }

  static const StagesFn stages = pick_stages();
  stages(re, im, n, cos_.data(), sin_.data());
  return true;
}

}  // namespace zv::dsp
