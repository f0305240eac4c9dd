#include "zorvane-dsp/src/analysis/frame_transform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "zorvane-dsp/src/lib/avx2_transpose.h"
#include "zorvane-dsp/src/lib/cpu_features.h"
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

// The stage of length 2h on the pairs (a, b) and (c, d), then the stage of length 4h on (a, c) and (b, d),
// for a = g + j, b = a + h, c = a + 2h, d = a + 3h: two stages per pass over the data. Every butterfly
// sees the inputs it sees stage by stage, so the bits are the same, at half the loads and stores.
inline __attribute__((always_inline)) void radix4_pass(float* __restrict re, float* __restrict im,
                                                       std::size_t n, std::size_t h,
                                                       const float* __restrict cos_table,
                                                       const float* __restrict sin_table) noexcept {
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

// The stages from length 8 on, two per pass; the last pass keeps only bins 0..n/2. Inline so that each
// caller below compiles it for its own target.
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
  for (; 4 * h < n; h *= 4) radix4_pass(re, im, n, h, cos_table, sin_table);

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
// butterfly() on eight lanes.
__attribute__((target("avx2"), always_inline)) inline void butterfly8(__m256& ar, __m256& ai, __m256& br,
                                                                      __m256& bi, __m256 wc,
                                                                      __m256 ws) noexcept {
  const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(wc, br), _mm256_mul_ps(ws, bi));
  const __m256 ti = _mm256_add_ps(_mm256_mul_ps(wc, bi), _mm256_mul_ps(ws, br));
  br = _mm256_sub_ps(ar, tr);
  bi = _mm256_sub_ps(ai, ti);
  ar = _mm256_add_ps(ar, tr);
  ai = _mm256_add_ps(ai, ti);
}

// The window, the bit-reversal permutation and the stages of length 2, 4 and 8, for n = N·N with
// N = 2^b, b >= 3, without a gather (slow on some processors). Position i = r·N + c goes to
// rev(i) = rev_b(c)·N + rev_b(r): a transpose with rows and columns reversed. So eight contiguous values
// x[r_t·N + c0 + u], u < 8, of the eight rows r_t = rev_b(C + t) hold, lane by lane, the bit-reversed
// values C + t of row rev_b(c0 + u): each lane holds a whole group of eight, on which the three stages
// run lane-wise, and an 8 x 8 transpose turns the results into the runs to store. The same products and
// sums as the scalar form. Answers false, with nothing of use stored, when a value is NaN or beyond
// `limit_bits` in magnitude.
__attribute__((target("avx2"))) bool front_avx2(const float* x, float* re, float* im, std::size_t n,
                                                const std::uint32_t* rev_row, const float* window,
                                                const float* cos_table, const float* sin_table,
                                                std::uint32_t limit_bits) noexcept {
  const std::size_t N = static_cast<std::size_t>(1) << (std::countr_zero(n) / 2);
  // Stage of length 4 (offset 1): twiddle 1 of it; on all-real input length 2 is sum and difference and
  // length 4's first twiddle (1, -0) leaves the imaginary parts zero.
  const __m256 vc1 = _mm256_set1_ps(cos_table[2]), vs1 = _mm256_set1_ps(sin_table[2]);
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
  const __m256i magnitude_bits = _mm256_set1_epi32(0x7fffffff),
                limit = _mm256_set1_epi32(static_cast<int>(limit_bits));
  __m256i wild = _mm256_setzero_si256();
  for (std::size_t C = 0; C < N; C += 8) {
    for (std::size_t c0 = 0; c0 < N; c0 += 8) {
      __m256 v[8];
      for (std::size_t t = 0; t < 8; ++t) {
        const std::size_t at = rev_row[C + t] * N + c0;
        const __m256 xs = _mm256_loadu_ps(x + at);
        // NaN and infinities have the largest magnitude bits, so one integer comparison finds them too.
        wild = _mm256_or_si256(
            wild, _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(xs), magnitude_bits), limit));
        v[t] = _mm256_mul_ps(xs, _mm256_loadu_ps(window + at));
      }
      __m256 r[8], i[8];
      for (std::size_t g = 0; g < 8; g += 4) {
        const __m256 a0 = _mm256_add_ps(v[g], v[g + 1]), a1 = _mm256_sub_ps(v[g], v[g + 1]);
        const __m256 a2 = _mm256_add_ps(v[g + 2], v[g + 3]), a3 = _mm256_sub_ps(v[g + 2], v[g + 3]);
        const __m256 tr = _mm256_mul_ps(vc1, a3), ti = _mm256_mul_ps(vs1, a3);
        r[g] = _mm256_add_ps(a0, a2);
        r[g + 1] = _mm256_add_ps(a1, tr);
        r[g + 2] = _mm256_sub_ps(a0, a2);
        r[g + 3] = _mm256_sub_ps(a1, tr);
        i[g] = zero;
        i[g + 1] = ti;
        i[g + 2] = zero;
        i[g + 3] = _mm256_xor_ps(ti, sign);
      }
      for (std::size_t k = 0; k < 4; ++k)  // stage of length 8 (offset 3)
        butterfly8(r[k], i[k], r[k + 4], i[k + 4], _mm256_set1_ps(cos_table[3 + k]),
                   _mm256_set1_ps(sin_table[3 + k]));
      transpose8_avx2(r);
      transpose8_avx2(i);
      for (std::size_t u = 0; u < 8; ++u) {
        const std::size_t to = rev_row[c0 + u] * N + C;
        _mm256_storeu_ps(re + to, r[u]);
        _mm256_storeu_ps(im + to, i[u]);
      }
    }
  }
  return _mm256_testz_si256(wild, wild);
}

// magnitude() of four lanes.
__attribute__((target("avx2"), always_inline)) inline __m128 magnitude4(__m128 re, __m128 im) noexcept {
  const __m256d x = _mm256_cvtps_pd(re), y = _mm256_cvtps_pd(im);
  return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y))));
}

// magnitude() of eight lanes.
__attribute__((target("avx2"), always_inline)) inline __m256 magnitude8(__m256 re, __m256 im) noexcept {
  return _mm256_set_m128(magnitude4(_mm256_extractf128_ps(re, 1), _mm256_extractf128_ps(im, 1)),
                         magnitude4(_mm256_castps256_ps128(re), _mm256_castps256_ps128(im)));
}

// The stages after the front, on a square size (whose stage count after three is odd): two per pass from
// length 16 on, then the last one alone, computing only the sums of bins first..last (last <= n/2) and
// their magnitudes straight away. Bin n/2 is the difference output of the first butterfly.
__attribute__((target("avx2"))) void square_stages_avx2(float* re, float* im, std::size_t n,
                                                        const float* cos_table, const float* sin_table,
                                                        std::size_t first, std::size_t last) noexcept {
  std::size_t h = 8;
  for (; 4 * h <= n / 2; h *= 4) radix4_pass(re, im, n, h, cos_table, sin_table);
  // Now 2h = n: X[k] = E[k] + w_k·O[k] with E the first half, O the second.
  const float* c = cos_table + h - 1;
  const float* s = sin_table + h - 1;
  float top = 0.0f;
  if (last == h) {
    float ar = re[0], ai = im[0], br = re[h], bi = im[h];
    butterfly(ar, ai, br, bi, c[0], s[0]);
    top = magnitude(br, bi);
  }
  const std::size_t end = std::min(last + 1, h);
  std::size_t k = first;
  for (; k + 8 <= end; k += 8) {
    __m256 ar = _mm256_loadu_ps(re + k), ai = _mm256_loadu_ps(im + k);
    __m256 br = _mm256_loadu_ps(re + h + k), bi = _mm256_loadu_ps(im + h + k);
    const __m256 wc = _mm256_loadu_ps(c + k), ws = _mm256_loadu_ps(s + k);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(wc, br), _mm256_mul_ps(ws, bi));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(wc, bi), _mm256_mul_ps(ws, br));
    _mm256_storeu_ps(re + k, magnitude8(_mm256_add_ps(ar, tr), _mm256_add_ps(ai, ti)));
  }
  for (; k < end; ++k) {
    float ar = re[k], ai = im[k], br = re[h + k], bi = im[h + k];
    butterfly(ar, ai, br, bi, c[k], s[k]);
    re[k] = magnitude(ar, ai);
  }
  if (last == h) re[h] = top;
}

// GCC 12 defines _mm512_undefined_* as a self-initialised variable, which the 512-bit shuffles,
// conversions and square roots below pass on: its warnings say nothing about this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// butterfly() on sixteen lanes.
__attribute__((target("avx512f"), always_inline)) inline void butterfly16(__m512& ar, __m512& ai, __m512& br,
                                                                          __m512& bi, __m512 wc,
                                                                          __m512 ws) noexcept {
  const __m512 tr = _mm512_sub_ps(_mm512_mul_ps(wc, br), _mm512_mul_ps(ws, bi));
  const __m512 ti = _mm512_add_ps(_mm512_mul_ps(wc, bi), _mm512_mul_ps(ws, br));
  br = _mm512_sub_ps(ar, tr);
  bi = _mm512_sub_ps(ai, ti);
  ar = _mm512_add_ps(ar, tr);
  ai = _mm512_add_ps(ai, ti);
}

// front_avx2 sixteen columns at a time, for N >= 16: lanes 0..7 and 8..15 of the eight rows are two
// blocks of eight groups, run through the three stages together. Transposed 128-bit lane by 128-bit lane
// as transpose8_avx2 does, one two-source permutation then puts together column u of both blocks, which
// go to their own rows.
__attribute__((target("avx512f"))) bool front_avx512(const float* x, float* re, float* im, std::size_t n,
                                                     const std::uint32_t* rev_row, const float* window,
                                                     const float* cos_table, const float* sin_table,
                                                     std::uint32_t limit_bits) noexcept {
  const std::size_t N = static_cast<std::size_t>(1) << (std::countr_zero(n) / 2);
  const __m512 vc1 = _mm512_set1_ps(cos_table[2]), vs1 = _mm512_set1_ps(sin_table[2]);
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  const __m512 zero = _mm512_setzero_ps();
  const __m512i magnitude_bits = _mm512_set1_epi32(0x7fffffff),
                limit = _mm512_set1_epi32(static_cast<int>(limit_bits));
  // Lanes of [p q]: 128-bit lanes 0 of p and of q, then lanes 2 of p and of q (and 1, 3 for the other).
  const __m512i pick_even = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i pick_odd = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  __mmask16 wild = 0;
  for (std::size_t C = 0; C < N; C += 8) {
    for (std::size_t c0 = 0; c0 < N; c0 += 16) {
      __m512 v[8];
      for (std::size_t t = 0; t < 8; ++t) {
        const std::size_t at = rev_row[C + t] * N + c0;
        const __m512 xs = _mm512_loadu_ps(x + at);
        wild |= _mm512_cmpgt_epi32_mask(_mm512_and_si512(_mm512_castps_si512(xs), magnitude_bits), limit);
        v[t] = _mm512_mul_ps(xs, _mm512_loadu_ps(window + at));
      }
      __m512 r[8], i[8];
      for (std::size_t g = 0; g < 8; g += 4) {
        const __m512 a0 = _mm512_add_ps(v[g], v[g + 1]), a1 = _mm512_sub_ps(v[g], v[g + 1]);
        const __m512 a2 = _mm512_add_ps(v[g + 2], v[g + 3]), a3 = _mm512_sub_ps(v[g + 2], v[g + 3]);
        const __m512 tr = _mm512_mul_ps(vc1, a3), ti = _mm512_mul_ps(vs1, a3);
        r[g] = _mm512_add_ps(a0, a2);
        r[g + 1] = _mm512_add_ps(a1, tr);
        r[g + 2] = _mm512_sub_ps(a0, a2);
        r[g + 3] = _mm512_sub_ps(a1, tr);
        i[g] = zero;
        i[g + 1] = ti;
        i[g + 2] = zero;
        i[g + 3] = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(ti), sign));
      }
      for (std::size_t k = 0; k < 4; ++k)  // stage of length 8 (offset 3)
        butterfly16(r[k], i[k], r[k + 4], i[k + 4], _mm512_set1_ps(cos_table[3 + k]),
                    _mm512_set1_ps(sin_table[3 + k]));
      for (__m512* w : {r, i}) {
        const __m512 t0 = _mm512_unpacklo_ps(w[0], w[1]), t1 = _mm512_unpackhi_ps(w[0], w[1]);
        const __m512 t2 = _mm512_unpacklo_ps(w[2], w[3]), t3 = _mm512_unpackhi_ps(w[2], w[3]);
        const __m512 t4 = _mm512_unpacklo_ps(w[4], w[5]), t5 = _mm512_unpackhi_ps(w[4], w[5]);
        const __m512 t6 = _mm512_unpacklo_ps(w[6], w[7]), t7 = _mm512_unpackhi_ps(w[6], w[7]);
        const __m512 u0 = _mm512_shuffle_ps(t0, t2, 0x44), u1 = _mm512_shuffle_ps(t0, t2, 0xee);
        const __m512 u2 = _mm512_shuffle_ps(t1, t3, 0x44), u3 = _mm512_shuffle_ps(t1, t3, 0xee);
        const __m512 u4 = _mm512_shuffle_ps(t4, t6, 0x44), u5 = _mm512_shuffle_ps(t4, t6, 0xee);
        const __m512 u6 = _mm512_shuffle_ps(t5, t7, 0x44), u7 = _mm512_shuffle_ps(t5, t7, 0xee);
        w[0] = _mm512_permutex2var_ps(u0, pick_even, u4);
        w[1] = _mm512_permutex2var_ps(u1, pick_even, u5);
        w[2] = _mm512_permutex2var_ps(u2, pick_even, u6);
        w[3] = _mm512_permutex2var_ps(u3, pick_even, u7);
        w[4] = _mm512_permutex2var_ps(u0, pick_odd, u4);
        w[5] = _mm512_permutex2var_ps(u1, pick_odd, u5);
        w[6] = _mm512_permutex2var_ps(u2, pick_odd, u6);
        w[7] = _mm512_permutex2var_ps(u3, pick_odd, u7);
      }
      for (std::size_t u = 0; u < 8; ++u) {
        const std::size_t lo = rev_row[c0 + u] * N + C, hi = rev_row[c0 + 8 + u] * N + C;
        _mm256_storeu_ps(re + lo, _mm512_castps512_ps256(r[u]));
        _mm256_storeu_ps(im + lo, _mm512_castps512_ps256(i[u]));
        _mm256_storeu_ps(re + hi, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(r[u]), 1)));
        _mm256_storeu_ps(im + hi, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(i[u]), 1)));
      }
    }
  }
  return wild == 0;
}

// magnitude() of eight lanes, the double-precision work in one 512-bit register.
__attribute__((target("avx512f"), always_inline)) inline __m256 magnitude8_wide(__m256 re,
                                                                                __m256 im) noexcept {
  const __m512d x = _mm512_cvtps_pd(re), y = _mm512_cvtps_pd(im);
  return _mm512_cvtpd_ps(_mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y))));
}

// magnitude() of sixteen lanes.
__attribute__((target("avx512f"), always_inline)) inline __m512 magnitude16(__m512 re, __m512 im) noexcept {
  const __m256 lo = magnitude8_wide(_mm512_castps512_ps256(re), _mm512_castps512_ps256(im));
  const __m256 hi = magnitude8_wide(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(re), 1)),
                                    _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(im), 1)));
  return _mm512_castpd_ps(
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
}

// radix4_pass for h = 8: a group of 32 values is two registers, [a b] and [c d]. Rearranged into [a c]
// and [b d], one sixteen-lane butterfly does the stage of length 16 on both pairs with its twiddles
// twice; rearranged into [a b] and [c d] again, one does the stage of length 32, whose sixteen twiddles
// are contiguous. The same butterflies on the same values as radix4_pass.
__attribute__((target("avx512f"))) void radix4_pass_h8_avx512(float* re, float* im, std::size_t n,
                                                              const float* cos_table,
                                                              const float* sin_table) noexcept {
  // The twiddles of length 16 (offset 7) in both halves, those of length 32 (offset 15) in order.
  const __m512 w1c =
      _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(_mm256_loadu_ps(cos_table + 7))));
  const __m512 w1s =
      _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(_mm256_loadu_ps(sin_table + 7))));
  const __m512 w2c = _mm512_loadu_ps(cos_table + 15), w2s = _mm512_loadu_ps(sin_table + 15);
  constexpr int kLow = 0x44, kHigh = 0xee;  // 256-bit halves: the low ones of both, the high ones of both
  for (std::size_t g = 0; g < n; g += 32) {
    const __m512 xr = _mm512_loadu_ps(re + g), yr = _mm512_loadu_ps(re + g + 16);
    const __m512 xi = _mm512_loadu_ps(im + g), yi = _mm512_loadu_ps(im + g + 16);
    __m512 acr = _mm512_shuffle_f32x4(xr, yr, kLow), bdr = _mm512_shuffle_f32x4(xr, yr, kHigh);
    __m512 aci = _mm512_shuffle_f32x4(xi, yi, kLow), bdi = _mm512_shuffle_f32x4(xi, yi, kHigh);
    butterfly16(acr, aci, bdr, bdi, w1c, w1s);
    __m512 abr = _mm512_shuffle_f32x4(acr, bdr, kLow), cdr = _mm512_shuffle_f32x4(acr, bdr, kHigh);
    __m512 abi = _mm512_shuffle_f32x4(aci, bdi, kLow), cdi = _mm512_shuffle_f32x4(aci, bdi, kHigh);
    butterfly16(abr, abi, cdr, cdi, w2c, w2s);
    _mm512_storeu_ps(re + g, abr), _mm512_storeu_ps(re + g + 16, cdr);
    _mm512_storeu_ps(im + g, abi), _mm512_storeu_ps(im + g + 16, cdi);
  }
}

// radix4_pass on sixteen lanes, for h a multiple of 16.
__attribute__((target("avx512f"))) void radix4_pass_avx512(float* re, float* im, std::size_t n, std::size_t h,
                                                           const float* cos_table,
                                                           const float* sin_table) noexcept {
  const float* c1 = cos_table + h - 1;
  const float* s1 = sin_table + h - 1;
  const float* c2 = cos_table + 2 * h - 1;
  const float* s2 = sin_table + 2 * h - 1;
  for (std::size_t g = 0; g < n; g += 4 * h) {
    float* r = re + g;
    float* i = im + g;
    for (std::size_t j = 0; j < h; j += 16) {
      __m512 ar = _mm512_loadu_ps(r + j), ai = _mm512_loadu_ps(i + j);
      __m512 br = _mm512_loadu_ps(r + h + j), bi = _mm512_loadu_ps(i + h + j);
      __m512 cr = _mm512_loadu_ps(r + 2 * h + j), ci = _mm512_loadu_ps(i + 2 * h + j);
      __m512 dr = _mm512_loadu_ps(r + 3 * h + j), di = _mm512_loadu_ps(i + 3 * h + j);
      const __m512 w1c = _mm512_loadu_ps(c1 + j), w1s = _mm512_loadu_ps(s1 + j);
      butterfly16(ar, ai, br, bi, w1c, w1s);
      butterfly16(cr, ci, dr, di, w1c, w1s);
      butterfly16(ar, ai, cr, ci, _mm512_loadu_ps(c2 + j), _mm512_loadu_ps(s2 + j));
      butterfly16(br, bi, dr, di, _mm512_loadu_ps(c2 + h + j), _mm512_loadu_ps(s2 + h + j));
      _mm512_storeu_ps(r + j, ar), _mm512_storeu_ps(i + j, ai);
      _mm512_storeu_ps(r + h + j, br), _mm512_storeu_ps(i + h + j, bi);
      _mm512_storeu_ps(r + 2 * h + j, cr), _mm512_storeu_ps(i + 2 * h + j, ci);
      _mm512_storeu_ps(r + 3 * h + j, dr), _mm512_storeu_ps(i + 3 * h + j, di);
    }
  }
}

// square_stages_avx2 with sixteen lanes.
__attribute__((target("avx512f"))) void square_stages_avx512(float* re, float* im, std::size_t n,
                                                             const float* cos_table, const float* sin_table,
                                                             std::size_t first, std::size_t last) noexcept {
  radix4_pass_h8_avx512(re, im, n, cos_table, sin_table);
  std::size_t h = 32;
  for (; 4 * h <= n / 2; h *= 4) radix4_pass_avx512(re, im, n, h, cos_table, sin_table);
  const float* c = cos_table + h - 1;
  const float* s = sin_table + h - 1;
  float top = 0.0f;
  if (last == h) {
    float ar = re[0], ai = im[0], br = re[h], bi = im[h];
    butterfly(ar, ai, br, bi, c[0], s[0]);
    top = magnitude(br, bi);
  }
  const std::size_t end = std::min(last + 1, h);
  std::size_t k = first;
  for (; k + 16 <= end; k += 16) {
    const __m512 ar = _mm512_loadu_ps(re + k), ai = _mm512_loadu_ps(im + k);
    const __m512 br = _mm512_loadu_ps(re + h + k), bi = _mm512_loadu_ps(im + h + k);
    const __m512 wc = _mm512_loadu_ps(c + k), ws = _mm512_loadu_ps(s + k);
    const __m512 tr = _mm512_sub_ps(_mm512_mul_ps(wc, br), _mm512_mul_ps(ws, bi));
    const __m512 ti = _mm512_add_ps(_mm512_mul_ps(wc, bi), _mm512_mul_ps(ws, br));
    _mm512_storeu_ps(re + k, magnitude16(_mm512_add_ps(ar, tr), _mm512_add_ps(ai, ti)));
  }
  for (; k < end; ++k) {
    float ar = re[k], ai = im[k], br = re[h + k], bi = im[h + k];
    butterfly(ar, ai, br, bi, c[k], s[k]);
    re[k] = magnitude(ar, ai);
  }
  if (last == h) re[h] = top;
}
#pragma GCC diagnostic pop

#endif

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
  window_.assign(window.begin(), window.end());
  if (bits % 2 == 0 && bits >= 6) {
    const unsigned half = bits / 2;
    rev_row_.resize(std::size_t{1} << half);
    for (std::size_t i = 0; i < rev_row_.size(); ++i) rev_row_[i] = rev_[i << half];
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

bool FrameTransform::magnitudes(const float* x, float* re, float* im, VectorPath path) const noexcept {
  return magnitudes(x, re, im, 0, n_ / 2, path);
}

bool FrameTransform::magnitudes(const float* x, float* re, float* im, std::size_t first, std::size_t last,
                                VectorPath path) const noexcept {
  const std::size_t n = n_;
  if (n == 0) return false;
  last = std::min(last, n / 2);
  first = std::min(first, last);
  constexpr std::uint32_t kLimitBits = std::bit_cast<std::uint32_t>(kExactLimit);
#if defined(__x86_64__) && defined(__GNUC__)
  const bool avx2 = path != VectorPath::portable && cpu_has_avx2();
  const bool avx512 = path == VectorPath::best && cpu_has_avx512f();
  if (avx2 && !rev_row_.empty()) {
    const bool finite = avx512 && n >= 256 ? front_avx512(x, re, im, n, rev_row_.data(), window_.data(),
                                                          cos_.data(), sin_.data(), kLimitBits)
                                           : front_avx2(x, re, im, n, rev_row_.data(), window_.data(),
                                                        cos_.data(), sin_.data(), kLimitBits);
    if (!finite) return false;
    if (avx512)
      square_stages_avx512(re, im, n, cos_.data(), sin_.data(), first, last);
    else
      square_stages_avx2(re, im, n, cos_.data(), sin_.data(), first, last);
    return true;
  }
#else
  (void)path;
#endif
  // NaN and infinities have the largest magnitude bits, so one integer comparison finds them too.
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

#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) {
    later_stages_avx2(re, im, n, cos_.data(), sin_.data());
    return true;
  }
#endif
  later_stages_plain(re, im, n, cos_.data(), sin_.data());
  return true;
}

}  // namespace zv::dsp
