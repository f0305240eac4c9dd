#include "zorvane-dsp/src/lib/fft.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include "zorvane-dsp/src/lib/avx2_transpose.h"
#include "zorvane-dsp/src/lib/cpu_features.h"
#define ZV_FFT_AVX2 1
#endif

namespace zv::dsp {
namespace {

// The angle of twiddle k at stage length l, in exactly this order of operations. Scaling k and l by the
// same power of two leaves every intermediate exactly scaled, so one table at the largest length holds
// the bits of every smaller stage at stride max_n/l.
inline double in_place_angle(std::size_t k, std::size_t l) noexcept {
  return -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(l);
}

template <typename Rev>
void bit_reverse_permute(std::span<float> re, std::span<float> im, std::size_t n, Rev rev) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = rev(i);
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
}

inline std::size_t reverse_bits(std::size_t i, unsigned bits) noexcept {
  std::size_t r = 0;
  for (unsigned b = 0; b < bits; ++b) {
    r = (r << 1) | (i & 1);
    i >>= 1;
  }
  return r;
}

// One stage of butterflies with the stage's twiddles wc/ws[0..half). Written on restrict pointers so the
// compiler can vectorise it; element-wise vector arithmetic gives the same bits as the scalar form.
void radix2_stage(float* __restrict re, float* __restrict im, std::size_t n, std::size_t half,
                  const float* __restrict wc, const float* __restrict ws) noexcept {
  const std::size_t span = 2 * half;
  if (half == 1) {
    const float c0 = wc[0], s0 = ws[0];
    for (std::size_t g = 0; g < n; g += 2) {
      const float tr = c0 * re[g + 1] - s0 * im[g + 1];
      const float ti = c0 * im[g + 1] + s0 * re[g + 1];
      re[g + 1] = re[g] - tr;
      im[g + 1] = im[g] - ti;
      re[g] = re[g] + tr;
      im[g] = im[g] + ti;
    }
    return;
  }
  for (std::size_t g = 0; g < n; g += span) {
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

// All stages of one block of m values (m a power of two) whose bit-reversed input is in place. Large
// blocks are done depth first: both halves completely, then the block's last stage, so most stages run on
// data that sits in the L1 cache. Each butterfly still sees exactly the inputs of the stage-by-stage
// order, so the results are the same bits.
void all_stages(float* re, float* im, std::size_t m, const float* stage_cos,
                const float* stage_sin) noexcept {
  constexpr std::size_t kCacheBlock = 1024;  // 8 KiB of values per array
  if (m <= kCacheBlock) {
    for (std::size_t l = 2; l <= m; l <<= 1)
      radix2_stage(re, im, m, l / 2, stage_cos + l / 2 - 1, stage_sin + l / 2 - 1);
    return;
  }
  all_stages(re, im, m / 2, stage_cos, stage_sin);
  all_stages(re + m / 2, im + m / 2, m / 2, stage_cos, stage_sin);
  radix2_stage(re, im, m, m / 2, stage_cos + m / 2 - 1, stage_sin + m / 2 - 1);
}

#if ZV_FFT_AVX2
// The same transform eight butterflies at a time. Vector multiplication, addition and subtraction round
// each lane exactly as the scalar operations do (no FMA: the target is AVX2 alone), and every butterfly
// takes the inputs and the twiddle it takes stage by stage, so the results are the same bits.

struct Vec {
  __m256 r, i;
};

__attribute__((target("avx2"), always_inline)) inline void butterfly8(Vec& a, Vec& b, __m256 wc,
                                                                      __m256 ws) noexcept {
  const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(wc, b.r), _mm256_mul_ps(ws, b.i));
  const __m256 ti = _mm256_add_ps(_mm256_mul_ps(wc, b.i), _mm256_mul_ps(ws, b.r));
  b.r = _mm256_sub_ps(a.r, tr);
  b.i = _mm256_sub_ps(a.i, ti);
  a.r = _mm256_add_ps(a.r, tr);
  a.i = _mm256_add_ps(a.i, ti);
}

constexpr unsigned kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bit reversal and the stages of span 2, 4 and 8 in one pass, for n = 2^m with m >= 6. Write an index
// as (hi, mid, lo) with 3, m - 6 and 3 bits; its reversal is (rev lo, rev mid, rev hi). The eight
// groups of span 8 at (hi, mid, 0..7), hi = 0..7, take their inputs from the eight contiguous runs
// (r, rev mid, 0..7), r = 0..7: run rev(lo) holds element lo of every group, group rev(lane) in each
// lane. So the three stages run lane-wise on those runs as they are loaded, and one transpose gives the
// groups back in order. Blocks mid and rev(mid) trade places, so each pair is done together, the input
// of the second kept aside before the first is stored over it.
struct FirstPass {
  const float* wc;  // stage tables: span c at offset c/2 - 1
  const float* ws;
  std::size_t stride;  // 2^(m - 3): the distance between the runs of one block
};

__attribute__((target("avx2"), always_inline)) inline void first_block(const FirstPass& p, const float* in_r,
                                                                       const float* in_i,
                                                                       std::size_t in_stride, float* out_r,
                                                                       float* out_i) noexcept {
  Vec e[8];
  for (unsigned lo = 0; lo < 8; ++lo) {
    e[lo].r = _mm256_loadu_ps(in_r + kRev3[lo] * in_stride);
    e[lo].i = _mm256_loadu_ps(in_i + kRev3[lo] * in_stride);
  }
  {
    const __m256 c = _mm256_set1_ps(p.wc[0]), s = _mm256_set1_ps(p.ws[0]);
    for (unsigned g = 0; g < 8; g += 2) butterfly8(e[g], e[g + 1], c, s);
  }
  for (unsigned j = 0; j < 2; ++j) {
    const __m256 c = _mm256_set1_ps(p.wc[1 + j]), s = _mm256_set1_ps(p.ws[1 + j]);
    butterfly8(e[j], e[j + 2], c, s);
    butterfly8(e[j + 4], e[j + 6], c, s);
  }
  for (unsigned j = 0; j < 4; ++j) {
    const __m256 c = _mm256_set1_ps(p.wc[3 + j]), s = _mm256_set1_ps(p.ws[3 + j]);
    butterfly8(e[j], e[j + 4], c, s);
  }
  __m256 r[8], i[8];
  for (unsigned k = 0; k < 8; ++k) {
    r[k] = e[k].r;
    i[k] = e[k].i;
  }
  transpose8_avx2(r);
  transpose8_avx2(i);
  for (unsigned lane = 0; lane < 8; ++lane) {
    _mm256_storeu_ps(out_r + kRev3[lane] * p.stride, r[lane]);
    _mm256_storeu_ps(out_i + kRev3[lane] * p.stride, i[lane]);
  }
}

// rev[i << rev_shift] is the log2(n)-bit reversal of i.
__attribute__((target("avx2"))) void first_pass(float* re, float* im, std::size_t n, const uint32_t* rev,
                                                unsigned rev_shift, const float* wc,
                                                const float* ws) noexcept {
  const FirstPass p{wc, ws, n / 8};
  const std::size_t blocks = n / 64;
  alignas(32) float keep_r[64], keep_i[64];
  for (std::size_t mid = 0; mid < blocks; ++mid) {
    const std::size_t other = static_cast<std::size_t>(rev[(8 * mid) << rev_shift]) >> 3;  // rev(mid)
    if (other < mid) continue;
    float* const at_mid_r = re + 8 * mid;
    float* const at_mid_i = im + 8 * mid;
    float* const at_other_r = re + 8 * other;
    float* const at_other_i = im + 8 * other;
    if (other == mid) {
      first_block(p, at_mid_r, at_mid_i, p.stride, at_mid_r, at_mid_i);
      continue;
    }
    // Block mid's groups come from the runs at `other`, and the other way round.
    for (unsigned r = 0; r < 8; ++r) {
      _mm256_store_ps(keep_r + 8 * r, _mm256_loadu_ps(at_mid_r + r * p.stride));
      _mm256_store_ps(keep_i + 8 * r, _mm256_loadu_ps(at_mid_i + r * p.stride));
    }
    first_block(p, at_other_r, at_other_i, p.stride, at_mid_r, at_mid_i);
    first_block(p, keep_r, keep_i, 8, at_other_r, at_other_i);
  }
}

// One stage of span 2h (h >= 8) over n values.
__attribute__((target("avx2"))) void stage8(float* re, float* im, std::size_t n, std::size_t h,
                                            const float* wc, const float* ws) noexcept {
  for (std::size_t g = 0; g < n; g += 2 * h) {
    for (std::size_t j = 0; j < h; j += 8) {
      Vec a{_mm256_loadu_ps(re + g + j), _mm256_loadu_ps(im + g + j)};
      Vec b{_mm256_loadu_ps(re + g + h + j), _mm256_loadu_ps(im + g + h + j)};
      butterfly8(a, b, _mm256_loadu_ps(wc + j), _mm256_loadu_ps(ws + j));
      _mm256_storeu_ps(re + g + j, a.r);
      _mm256_storeu_ps(im + g + j, a.i);
      _mm256_storeu_ps(re + g + h + j, b.r);
      _mm256_storeu_ps(im + g + h + j, b.i);
    }
  }
}

// The stages of span 2h and 4h (h >= 8) in one pass: the first on the pairs (a, b) and (c, d), the second
// on (a, c) and (b, d), for a = g + j, b = a + h, c = a + 2h, d = a + 3h.
__attribute__((target("avx2"))) void stage_pair8(float* re, float* im, std::size_t n, std::size_t h,
                                                 const float* stage_cos, const float* stage_sin) noexcept {
  const float* c1 = stage_cos + h - 1;
  const float* s1 = stage_sin + h - 1;
  const float* c2 = stage_cos + 2 * h - 1;
  const float* s2 = stage_sin + 2 * h - 1;
  for (std::size_t g = 0; g < n; g += 4 * h) {
    float* r = re + g;
    float* i = im + g;
    for (std::size_t j = 0; j < h; j += 8) {
      Vec a{_mm256_loadu_ps(r + j), _mm256_loadu_ps(i + j)};
      Vec b{_mm256_loadu_ps(r + h + j), _mm256_loadu_ps(i + h + j)};
      Vec c{_mm256_loadu_ps(r + 2 * h + j), _mm256_loadu_ps(i + 2 * h + j)};
      Vec d{_mm256_loadu_ps(r + 3 * h + j), _mm256_loadu_ps(i + 3 * h + j)};
      const __m256 w1c = _mm256_loadu_ps(c1 + j), w1s = _mm256_loadu_ps(s1 + j);
      butterfly8(a, b, w1c, w1s);
      butterfly8(c, d, w1c, w1s);
      butterfly8(a, c, _mm256_loadu_ps(c2 + j), _mm256_loadu_ps(s2 + j));
      butterfly8(b, d, _mm256_loadu_ps(c2 + h + j), _mm256_loadu_ps(s2 + h + j));
      _mm256_storeu_ps(r + j, a.r);
      _mm256_storeu_ps(i + j, a.i);
      _mm256_storeu_ps(r + h + j, b.r);
      _mm256_storeu_ps(i + h + j, b.i);
      _mm256_storeu_ps(r + 2 * h + j, c.r);
      _mm256_storeu_ps(i + 2 * h + j, c.i);
      _mm256_storeu_ps(r + 3 * h + j, d.r);
      _mm256_storeu_ps(i + 3 * h + j, d.i);
    }
  }
}

// n >= 64; the stage tables hold span c at offset c/2 - 1.
__attribute__((target("avx2"))) void transform_avx2(float* re, float* im, std::size_t n, const uint32_t* rev,
                                                    unsigned rev_shift, const float* stage_cos,
                                                    const float* stage_sin) noexcept {
  first_pass(re, im, n, rev, rev_shift, stage_cos, stage_sin);
  std::size_t h = 8;
  if (std::countr_zero(n) % 2 == 0) {  // m - 3 stages left: an odd count takes one stage alone
    stage8(re, im, n, h, stage_cos + h - 1, stage_sin + h - 1);
    h *= 2;
  }
  for (; h < n; h *= 4) stage_pair8(re, im, n, h, stage_cos, stage_sin);
}

#endif

inline void butterfly(float* re, float* im, std::size_t a, std::size_t b, float wr, float wi) noexcept {
  const float tr = wr * re[b] - wi * im[b];
  const float ti = wr * im[b] + wi * re[b];
  re[b] = re[a] - tr;
  im[b] = im[a] - ti;
  re[a] = re[a] + tr;
  im[a] = im[a] + ti;
}

bool usable_length(std::span<float> re, std::span<float> im) noexcept {
  return re.size() == im.size() && re.size() >= 2 && std::has_single_bit(re.size());
}

}  // namespace

FftInPlaceTable::FftInPlaceTable(std::size_t max_n) {
  max_n_ = max_n < 2 ? 1 : std::bit_floor(std::min(max_n, std::size_t{1} << 31));
  max_bits_ = static_cast<unsigned>(std::countr_zero(max_n_));
  std::vector<float> c(max_n_ / 2), s(max_n_ / 2);
  for (std::size_t k = 0; k < max_n_ / 2; ++k) {
    const double a = in_place_angle(k, max_n_);
    c[k] = static_cast<float>(std::cos(a));
    s[k] = static_cast<float>(std::sin(a));
  }
  cos_.resize(max_n_ > 1 ? max_n_ - 1 : 0);
  sin_.resize(cos_.size());
  for (std::size_t l = 2; l <= max_n_; l <<= 1) {
    const std::size_t stride = max_n_ / l, at = l / 2 - 1;
    for (std::size_t k = 0; k < l / 2; ++k) {
      cos_[at + k] = c[k * stride];
      sin_[at + k] = s[k * stride];
    }
  }
  rev_.resize(max_n_);
  for (std::size_t i = 0; i < max_n_; ++i) rev_[i] = static_cast<uint32_t>(reverse_bits(i, max_bits_));
}

void fft_in_place(std::span<float> re, std::span<float> im) noexcept {
  if (!usable_length(re, im)) return;
  const std::size_t n = re.size();
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  bit_reverse_permute(re, im, n, [bits](std::size_t i) { return reverse_bits(i, bits); });
  for (std::size_t l = 2; l <= n; l <<= 1) {
    const std::size_t half = l / 2;
    for (std::size_t g = 0; g < n; g += l) {
      for (std::size_t k = 0; k < half; ++k) {
        const double a = in_place_angle(k, l);
        butterfly(re.data(), im.data(), g + k, g + k + half, static_cast<float>(std::cos(a)),
                  static_cast<float>(std::sin(a)));
      }
    }
  }
}

void fft_in_place(std::span<float> re, std::span<float> im, const FftInPlaceTable& table) noexcept {
  if (!usable_length(re, im)) return;
  const std::size_t n = re.size();
  if (n > table.max_n_) {
    fft_in_place(re, im);
    return;
  }
  const unsigned shift = table.max_bits_ - static_cast<unsigned>(std::countr_zero(n));
  const uint32_t* rev = table.rev_.data();
#if ZV_FFT_AVX2
  if (n >= 64 && cpu_has_avx2()) {
    transform_avx2(re.data(), im.data(), n, rev, shift, table.cos_.data(), table.sin_.data());
    return;
  }
#endif
  bit_reverse_permute(re, im, n, [rev, shift](std::size_t i) { return std::size_t{rev[i << shift]}; });
  all_stages(re.data(), im.data(), n, table.cos_.data(), table.sin_.data());
}

Fft fft_new(std::size_t n) {
  Fft plan;
  assert(n >= 1 && std::has_single_bit(n));
  if (n == 0 || !std::has_single_bit(n) || n > (std::size_t{1} << 31)) return plan;  // indices fit 32 bits
  plan.n = n;
  plan.cos.resize(n / 2);
  plan.sin.resize(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    plan.cos[k] = static_cast<float>(std::cos(a));
    plan.sin[k] = static_cast<float>(std::sin(a));
  }
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  plan.rev.resize(n);
  for (std::size_t i = 0; i < n; ++i) plan.rev[i] = static_cast<uint32_t>(reverse_bits(i, bits));
  plan.stage_cos.resize(n - 1);
  plan.stage_sin.resize(n - 1);
  plan.stage_sin_conj.resize(n - 1);
  for (std::size_t c = 2; c <= n; c <<= 1) {
    const std::size_t stride = n / c, at = c / 2 - 1;
    for (std::size_t j = 0; j < c / 2; ++j) {
      plan.stage_cos[at + j] = plan.cos[j * stride];
      plan.stage_sin[at + j] = plan.sin[j * stride];
      plan.stage_sin_conj[at + j] = -plan.sin[j * stride];
    }
  }
  return plan;
}

void fft_transform(const Fft& plan, std::span<float> re, std::span<float> im, FftDirection dir) noexcept {
  const std::size_t n = plan.n;
  if (n == 0 || re.size() < n || im.size() < n) return;
  const uint32_t* rev = plan.rev.data();
  float* r = re.data();
  float* m = im.data();
  const bool inverse = dir == FftDirection::Inverse;
  const float* ws = inverse ? plan.stage_sin_conj.data() : plan.stage_sin.data();
#if ZV_FFT_AVX2
  if (n >= 64 && cpu_has_avx2()) {
    transform_avx2(r, m, n, rev, 0, plan.stage_cos.data(), ws);
  } else
#endif
  {
    bit_reverse_permute(re, im, n, [rev](std::size_t i) { return static_cast<std::size_t>(rev[i]); });
    all_stages(r, m, n, plan.stage_cos.data(), ws);
  }
  if (inverse) {
    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
      r[i] *= scale;
      m[i] *= scale;
    }
  }
}

void fft_windowed_forward(const Fft& plan, std::span<const float> window, std::span<const float> a,
                          std::span<const float> b, std::span<float> re, std::span<float> im) noexcept {
  const std::size_t w = window.size();
  if (a.size() < w || b.size() < w || re.size() < w || im.size() < w) return;
  for (std::size_t i = 0; i < w; ++i) {
    re[i] = a[i] * window[i];
    im[i] = b[i] * window[i];
  }
  fft_transform(plan, re, im, FftDirection::Forward);
}

}  // namespace zv::dsp
