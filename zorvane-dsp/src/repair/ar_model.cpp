/*
 * Fits a linear predictor to a stretch of audio and measures how far the samples stray from it.
 * The window and autocorrelation feed the Levinson recursion, whose filter then drives the forward
 * and backward residuals. Block scales condense a residual into its typical size per block, and
 * the local scale reads those around one sample. The filter may be used only after the recursion
 * has returned true.
 */
#include "zorvane-dsp/src/repair/ar_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

void ar_symmetric_hann(std::span<double> window) {
  const size_t n = window.size();
  // One point would make the denominator zero and the result 0/0.
  if (n == 1) {
    window[0] = 1.0;
    return;
  }
  const double denom = static_cast<double>(n - 1);
  for (size_t i = 0; i < n; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denom);
  }
}

void ar_autocorrelation(std::span<const float> x, std::span<const double> window, std::span<double> y,
                        std::span<double> r) {
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) y[i] = static_cast<double>(x[i]) * window[i];
  // Lags at or beyond the length of x have no products to sum and come out as 0.
  for (size_t l = 0; l < r.size(); ++l) {
    double acc = 0.0;
    for (size_t i = 0; i + l < n; ++i) acc += y[i] * y[i + l];
    r[l] = acc;
  }
}

// r needs at least one value, or p wraps around. For r = {1, 0.5}, k is 0.5, the error falls to
// 0.75 and a becomes {1, -0.5}.
bool ar_levinson(std::span<const double> r, std::span<double> a, std::span<double> c,
                 std::span<double> prev) {
  const size_t p = r.size() - 1;
  std::fill(c.begin(), c.end(), 0.0);
  double err = r[0];
  for (size_t i = 1; i <= p; ++i) {
    double sum = 0.0;
    for (size_t j = 1; j < i; ++j) sum += c[j] * r[i - j];
    // An all-zero r makes this 0/0; the NaN carries into err and ends in a false return.
    const double k = (r[i] - sum) / err;
    // The update reads the old coefficients from both ends, so overwriting c without this copy
    // would mix old and new values.
    std::copy(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(i), prev.begin());
    for (size_t j = 1; j < i; ++j) c[j] = prev[j] - k * prev[i - j];
    c[i] = k;
    err *= 1.0 - k * k;
    // Written as a negated test so that a NaN error also counts as a failed model.
    if (!(err > 0.0)) return false;
  }
  a[0] = 1.0;
  for (size_t j = 1; j <= p; ++j) a[j] = -c[j];
  return true;
}

void ar_forward_residuals(std::span<const float> x, std::span<const double> a, size_t from, size_t to,
                          std::span<float> e) {
  const size_t p = a.size() - 1;
  // Residuals are stored at the sample's own index, and entries of e outside the range keep their
  // old contents.
  for (size_t n = from; n < to; ++n) {
    double acc = 0.0;
    for (size_t j = 0; j <= p; ++j) acc += a[j] * static_cast<double>(x[n - j]);
    e[n] = static_cast<float>(acc);
  }
}

void ar_backward_residuals(std::span<const float> x, std::span<const double> a, size_t from, size_t to,
                           std::span<float> e) {
  const size_t p = a.size() - 1;
  for (size_t n = from; n < to; ++n) {
    double acc = 0.0;
    for (size_t j = 0; j <= p; ++j) acc += a[j] * static_cast<double>(x[n + j]);
    e[n] = static_cast<float>(acc);
  }
}

void ar_block_scales(std::span<const float> e, size_t lo, size_t hi, std::span<float> sigma,
                     std::span<float> scratch) {
  for (size_t b = 0; b < sigma.size(); ++b) {
    const size_t from = std::max(kArScaleBlock * b, lo);
    const size_t to = std::min(kArScaleBlock * b + kArScaleBlock, hi);
    if (from >= to) {
      sigma[b] = 0.0f;
      continue;
    }
    const size_t count = to - from;
    // Selection reorders its input, so it works on magnitudes copied to scratch and leaves the
    // residual intact.
    for (size_t i = 0; i < count; ++i) scratch[i] = std::fabs(e[from + i]);
    auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(scratch.begin(), mid, scratch.begin() + static_cast<std::ptrdiff_t>(count),
                     zv::TotalOrderLess{});
    // The median magnitude of a unit normal distribution is about 0.6745, so dividing by it
    // estimates a standard deviation that a few large clicks barely move.
    sigma[b] = *mid / 0.6745f;
  }
}

// Sigma must not be empty and must cover the block of n. Sample 300 lies in block 2, so blocks 0
// to 4 are compared, clipped at the ends of sigma.
float ar_local_scale(std::span<const float> sigma, size_t n) {
  const size_t centre = n / kArScaleBlock;
  const size_t from = centre >= 2 ? centre - 2 : 0;
  const size_t to = std::min(centre + 2, sigma.size() - 1);
  float best = sigma[from];
  for (size_t b = from + 1; b <= to; ++b) best = zv::fmax_nan(best, sigma[b]);
  return best;
}

}  // namespace zv::dsp
