#include "zorvane-dsp/src/lib/fft.h"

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
  max_n_ = max_n < 2 ? 1 : std::bit_floor(max_n);
  max_bits_ = static_cast<unsigned>(std::countr_zero(max_n_));
  cos_.resize(max_n_ / 2);
  sin_.resize(max_n_ / 2);
  for (std::size_t k = 0; k < max_n_ / 2; ++k) {
    const double a = in_place_angle(k, max_n_);
    cos_[k] = static_cast<float>(std::cos(a));
    sin_[k] = static_cast<float>(std::sin(a));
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
  float* r = re.data();
  float* m = im.data();
  const float* wc = table.cos_.data();
  const float* ws = table.sin_.data();
  for (std::size_t l = 2; l <= n; l <<= 1) {
    const std::size_t half = l / 2;
    const std::size_t stride = table.max_n_ / l;
    for (std::size_t g = 0; g < n; g += l) {
      for (std::size_t k = 0; k < half; ++k)
        butterfly(r, m, g + k, g + k + half, wc[k * stride], ws[k * stride]);
    }
  }
}

Fft fft_new(std::size_t n) {
  Fft plan;
  assert(n >= 1 && std::has_single_bit(n));
  if (n == 0 || !std::has_single_bit(n)) return plan;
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
  for (std::size_t i = 0; i < n; ++i) plan.rev[i] = reverse_bits(i, bits);
  return plan;
}

void fft_transform(const Fft& plan, std::span<float> re, std::span<float> im, FftDirection dir) noexcept {
  const std::size_t n = plan.n;
  if (n == 0 || re.size() < n || im.size() < n) return;
  const uint64_t* rev = plan.rev.data();
  bit_reverse_permute(re, im, n, [rev](std::size_t i) { return static_cast<std::size_t>(rev[i]); });
  float* r = re.data();
  float* m = im.data();
  const float* wc = plan.cos.data();
  const float* ws = plan.sin.data();
  const bool inverse = dir == FftDirection::Inverse;
  for (std::size_t c = 2; c <= n; c <<= 1) {
    const std::size_t half = c / 2;
    const std::size_t stride = n / c;
    for (std::size_t g = 0; g < n; g += c) {
      for (std::size_t j = 0; j < half; ++j) {
        const float wi = inverse ? -ws[j * stride] : ws[j * stride];
        butterfly(r, m, g + j, g + j + half, wc[j * stride], wi);
      }
    }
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
