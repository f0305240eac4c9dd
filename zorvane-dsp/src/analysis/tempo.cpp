/*
 * Turns an onset envelope into a novelty curve, then looks for the lag at which that curve best
 * repeats. Lags are in frames, and 60 times the frame rate divided by a lag gives BPM. A coarse
 * scan in steps of 0.05 frame picks the lag, and a second autocorrelation around a multiple of it
 * sharpens the value before conversion.
 */
#include "zorvane-dsp/src/analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "zorvane-dsp/src/analysis/lag_sums.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

// Normalised autocorrelation at the integer lags from..to inclusive.
std::vector<double> autocorr(const std::vector<double>& v, size_t from, size_t to, double energy) {
  std::vector<double> out(to - from + 1);
  lag_sums(v, from, out);
  // Lag k sums v.size() - k products, so dividing by that count keeps long lags comparable with
  // short ones; it needs to < v.size().
  for (size_t k = from; k <= to; ++k)
    out[k - from] = out[k - from] / static_cast<double>(v.size() - k) / energy;
  return out;
}

}  // namespace

std::vector<double> onset_novelty(std::span<const float> x, double fps) {
  const size_t n = x.size();
  const size_t half = sat_cast<size_t>(std::floor(fps / 2.0));
  std::vector<double> prefix(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + static_cast<double>(x[i]);
  std::vector<double> out(n);
  for (size_t t = 0; t < n; ++t) {
    const size_t lo = t > half ? t - half : 0;
    // Comparing n - t with half first keeps t + half + 1 from wrapping when half is huge.
    const size_t hi = std::min(n - t > half ? t + half + 1 : n, n);
    const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    out[t] = fmax_nan(0.0, static_cast<double>(x[t]) - mean);
  }
  return out;
}

std::optional<double> tempo_estimate(std::span<const float> onsets, double r, double q) {
  const std::vector<double> v = onset_novelty(onsets, r);
  const size_t n = v.size();
  const double a = 60.0 * r;
  // Four times the longest lag scanned: at 100 frames per second a = 6000, the lags run from 27.3
  // to 120, and G = 480.
  const size_t G = sat_cast<size_t>(std::ceil(4.0 * a / 50.0));
  // G past any real envelope length (a nonsensical rate) simply means too short an envelope.
  if (G > n || n < 2 * G + 4) return std::nullopt;

  double energy = 0.0;
  for (double x : v) energy += x * x;
  energy /= static_cast<double>(n);
  if (!(energy >= 1e-9)) return std::nullopt;

  // Two lags past G leave room for interp to read A[i + 1] at 4N.
  const std::vector<double> A = autocorr(v, 0, G + 2, energy);
  auto interp = [&A](double y) {
    const double fl = std::floor(y);
    const size_t i = sat_cast<size_t>(fl);
    const double frac = y - fl;
    return (1.0 - frac) * A[i] + frac * A[i + 1];
  };

  const double fastest = a / 220.0;
  const double slowest = a / 50.0;
  double best = std::numeric_limits<double>::lowest();
  double best_lag = fastest;
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = 0;; ++i) {
    const double N = fastest + 0.05 * static_cast<double>(i);
    if (!(N <= slowest)) break;
    const double l2 = std::log2((a / N) / 120.0);
    const double prior = std::exp(-0.5 * l2 * l2);
    const double score = prior * (interp(N) + interp(2.0 * N) + interp(3.0 * N) + interp(4.0 * N));
    sum += score;
    ++count;
    if (score > best) {
      best = score;
      best_lag = N;
    }
  }
  if (count == 0 || !(best > 0.0) || best < q * (sum / static_cast<double>(count))) return std::nullopt;

  double L = best_lag;
  // The largest multiple that fits is used, since an error in the peak position is divided by D.
  // With L = 50 and D = 16, lags 791 to 809 are searched.
  for (double D : {16.0, 8.0, 4.0, 2.0}) {
    if (!(static_cast<double>(n) > 2.0 * D * L + D + 2.0)) continue;
    const double from_f = std::floor(D * L - D / 2.0) - 1.0;
    const size_t from = from_f > 0.0 ? sat_cast<size_t>(from_f) : 0;
    const size_t to = sat_cast<size_t>(std::ceil(D * L + D / 2.0) + 1.0);
    const std::vector<double> B = autocorr(v, from, to, energy);
    size_t p = 1;
    if (B.size() >= 4) {
      for (size_t j = 1; j + 1 < B.size(); ++j)
        if (B[j] >= B[p]) p = j;
    }
    const double y0 = B[p - 1], y1 = B[p], y2 = B[p + 1];
    const double den = y0 - 2.0 * y1 + y2;
    // Vertex of the parabola through the peak and its neighbours, held to half a lag; a nearly
    // straight triple gets no shift.
    const double delta = std::fabs(den) > 1e-12 ? std::clamp(0.5 * (y0 - y2) / den, -0.5, 0.5) : 0.0;
    L = (static_cast<double>(from + p) + delta) / D;
    break;
  }
  return std::round(10.0 * a / L) / 10.0;
}

}  // namespace zv::dsp
