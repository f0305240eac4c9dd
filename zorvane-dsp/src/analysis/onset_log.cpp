#include "zorvane-dsp/src/analysis/onset_log.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zv::dsp {
namespace {

inline float log_arg(float m) noexcept {
  return 1.0f + 100.0f * m;
}

void plain(const float* m, float* out, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) out[j] = std::log(log_arg(m[j]));
}

#if defined(__x86_64__) && defined(__GNUC__)

// 1/c and log(c) for the 16 subintervals, then ln 2 and the polynomial, as glibc 2.36 holds them.
constexpr std::uint64_t kTable[16][2] = {
    {0x3ff661ec79f8f3be, 0xbfd57bf7808caade}, {0x3ff571ed4aaf883d, 0xbfd2bef0a7c06ddb},
    {0x3ff49539f0f010b0, 0xbfd01eae7f513a67}, {0x3ff3c995b0b80385, 0xbfcb31d8a68224e9},
    {0x3ff30d190c8864a5, 0xbfc6574f0ac07758}, {0x3ff25e227b0b8ea0, 0xbfc1aa2bc79c8100},
    {0x3ff1bb4a4a1a343f, 0xbfba4e76ce8c0e5e}, {0x3ff12358f08ae5ba, 0xbfb1973c5a611ccc},
    {0x3ff0953f419900a7, 0xbfa252f438e10c1e}, {0x3ff0000000000000, 0x0000000000000000},
    {0x3fee608cfd9a47ac, 0x3faaa5aa5df25984}, {0x3feca4b31f026aa0, 0x3fbc5e53aa362eb4},
    {0x3feb2036576afce6, 0x3fc526e57720db08}, {0x3fe9c2d163a1aa2d, 0x3fcbc2860d224770},
    {0x3fe886e6037841ed, 0x3fd1058bc8a07ee1}, {0x3fe767dcf5534862, 0x3fd4043057b6ee09}};
constexpr std::uint64_t kLn2 = 0x3fe62e42fefa39ef;
constexpr std::uint64_t kPoly[3] = {0xbfd00ea348b88334, 0x3fd5575b0be00b6a, 0xbfdffffef20a4123};

struct Tables {
  alignas(32) double invc[16];
  alignas(32) double logc[16];
  Tables() {
    for (int i = 0; i < 16; ++i) {
      invc[i] = std::bit_cast<double>(kTable[i][0]);
      logc[i] = std::bit_cast<double>(kTable[i][1]);
    }
  }
};
const Tables kTables;

// Four arguments x >= 1, finite: the table index and exponent from the bits of x, z = x scaled into
// [0.7, 1.4), r = z/c - 1 and log x = k ln2 + log c + r + A2 r² + A1 r³ + A0 r⁴, in glibc's order of
// fused operations. x = 1 answers +0 as glibc does.
__attribute__((target("avx2,fma"))) __m128 log4(__m128 x) noexcept {
  const __m128i ix = _mm_castps_si128(x);
  const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
  const __m128i i = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
  const __m128i k = _mm_srai_epi32(tmp, 23);
  const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kTables.invc, i, all, 8);
  const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kTables.logc, i, all, 8);
  const __m256d y0 =
      _mm256_fmadd_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(std::bit_cast<double>(kLn2)), logc);
  const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
  const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
  __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(std::bit_cast<double>(kPoly[1])),
                              _mm256_set1_pd(std::bit_cast<double>(kPoly[2])));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d t = _mm256_add_pd(r, y0);
  y = _mm256_fmadd_pd(r2, _mm256_set1_pd(std::bit_cast<double>(kPoly[0])), y);
  const __m128 out = _mm256_cvtpd_ps(_mm256_fmadd_pd(r2, y, t));
  const __m128 one = _mm_castsi128_ps(_mm_cmpeq_epi32(ix, _mm_set1_epi32(0x3f800000)));
  return _mm_andnot_ps(one, out);
}

__attribute__((target("avx2,fma"))) void vectorised(const float* m, float* out, std::size_t n) noexcept {
  const __m128 hundred = _mm_set1_ps(100.0f), unit = _mm_set1_ps(1.0f);
  const __m128 largest = _mm_set1_ps(3.4e38f);
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 x = _mm_add_ps(unit, _mm_mul_ps(hundred, _mm_loadu_ps(m + j)));
    // Every lane finite (NaN fails the comparison too) and at least 1, else the library.
    const __m128 ok = _mm_and_ps(_mm_cmp_ps(x, unit, _CMP_GE_OQ), _mm_cmp_ps(x, largest, _CMP_LE_OQ));
    if (_mm_movemask_ps(ok) == 0xf) {
      _mm_storeu_ps(out + j, log4(x));
    } else {
      for (std::size_t q = j; q < j + 4; ++q) out[q] = std::log(log_arg(m[q]));
    }
  }
  for (; j < n; ++j) out[j] = std::log(log_arg(m[j]));
}

// The vector form against the library on arguments from 1 up through every table interval of many
// exponents, and on the magnitudes just above 0.
bool vector_form_agrees() noexcept {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  constexpr std::size_t kCount = 1 << 14;
  static float m[kCount], got[kCount];
  std::uint32_t state = 12345;
  for (std::size_t j = 0; j < kCount; ++j) {
    state = state * 1664525u + 1013904223u;
    const float unit = static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    // 0, tiny values, then magnitudes spread from 1e-8 to about 1e6 on a log scale.
    m[j] = j == 0 ? 0.0f : j < 64 ? static_cast<float>(j) * 1e-10f : std::exp2(unit * 47.0f - 27.0f);
  }
  vectorised(m, got, kCount);
  for (std::size_t j = 0; j < kCount; ++j) {
    const float want = std::log(log_arg(m[j]));
    if (std::memcmp(&want, &got[j], sizeof want) != 0) return false;
  }
  return true;
}

#endif

using LogFn = void (*)(const float*, float*, std::size_t) noexcept;

LogFn pick() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (vector_form_agrees()) return vectorised;
#endif
  return plain;
}

LogFn chosen() noexcept {
  static const LogFn fn = pick();
  return fn;
}

}  // namespace

void onset_log(const float* m, float* out, std::size_t n) noexcept {
  chosen()(m, out, n);
}

bool onset_log_vectorised() noexcept {
  return chosen() != plain;
}

}  // namespace zv::dsp
