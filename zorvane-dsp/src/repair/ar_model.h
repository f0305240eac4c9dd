// Autoregressive model of a stretch of audio for impulse detection: the windowed autocorrelation, the
// Levinson-Durbin recursion, forward and backward prediction residuals and their robust local scales.
// Every function works on caller-owned arrays so that the click repairer allocates nothing per block.
#pragma once

#include <cstddef>
#include <span>

namespace zv::dsp {

// Symmetric Hann window over n points: 0.5 - 0.5 cos(2 pi i / (n - 1)), in double.
void ar_symmetric_hann(std::span<double> window);

// r[l] = sum_i y[i] y[i + l] for l = 0 .. r.size() - 1, with y = x * window (written into y).
void ar_autocorrelation(std::span<const float> x, std::span<const double> window, std::span<double> y,
                        std::span<double> r);

// Levinson-Durbin on r[0 .. p]: writes the prediction-error filter a[0] = 1, a[j] = -c[j]. `c` and `prev`
// are scratch arrays of p + 1 values. Returns false when the prediction error stops being positive (an
// unstable or degenerate model), in which case `a` is not meaningful.
bool ar_levinson(std::span<const double> r, std::span<double> a, std::span<double> c, std::span<double> prev);

// Forward residual e[n] = sum_{j=0..p} a[j] x[n - j] for n in [from, to); needs from >= p.
// Summed in double, stored as float.
void ar_forward_residuals(std::span<const float> x, std::span<const double> a, size_t from, size_t to,
                          std::span<float> e);

// Backward residual e[n] = sum_{j=0..p} a[j] x[n + j] for n in [from, to); needs to + p <= x.size().
void ar_backward_residuals(std::span<const float> x, std::span<const double> a, size_t from, size_t to,
                           std::span<float> e);

inline constexpr size_t kArScaleBlock = 128;

// Robust scale per 128-sample block b: median |e[n]| / 0.6745 over n in [max(128 b, lo), min(128 b + 128,
// hi)), 0 for an empty range. The median is the upper one (index floor(n/2)), found by selection.
// `scratch` holds at least 128 values.
void ar_block_scales(std::span<const float> e, size_t lo, size_t hi, std::span<float> sigma,
                     std::span<float> scratch);

// Largest block scale within two blocks of sample n (NaN scales never win).
float ar_local_scale(std::span<const float> sigma, size_t n);

}  // namespace zv::dsp
