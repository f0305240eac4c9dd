#include "zorvane-dsp/src/lib/fft.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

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
  bit_reverse_permute(re, im, n, [rev](std::size_t i) { return static_cast<std::size_t>(rev[i]); });
  float* r = re.data();
  float* m = im.data();
  const bool inverse = dir == FftDirection::Inverse;
  const float* ws = inverse ? plan.stage_sin_conj.data() : plan.stage_sin.data();
  all_stages(r, m, n, plan.stage_cos.data(), ws);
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
