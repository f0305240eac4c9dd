// YIN: cumulative-mean-normalised difference, absolute threshold with descent into the first dip, and
// parabolic refinement. The difference function is the direct O(W²) sum.
#include "zorvane-dsp/src/pitch/pitch_detector.h"

#include <algorithm>
#include <cmath>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {
constexpr float kThreshold = 0.2f;
constexpr float kSilence = 1e-6f;
}  // namespace

PitchDetector pitch_detector_with_range(float rate, float f_low, float f_high) {
  PitchDetector d;
  d.rate = std::isnan(rate) ? 4000.0f : std::max(rate, 4000.0f);
  // A non-positive or non-finite lowest frequency would ask for an unbounded window; one second of
  // signal (1 Hz) is already far below anything audible, so the window never exceeds that.
  const float w = std::ceil(d.rate / f_low);
  const float w_cap = std::ceil(d.rate);
  d.window = sat_cast<size_t>((std::isnan(w) || w <= 0.0f || w > w_cap) ? w_cap : w);
  d.min_lag = std::max<size_t>(sat_cast<size_t>(std::floor(d.rate / f_high)), 2);
  d.diff.assign(d.window + 2, 1.0f);
  return d;
}

PitchDetector pitch_detector_new(uint32_t sample_rate) {
  return pitch_detector_with_range(static_cast<float>(sample_rate), 60.0f, 1500.0f);
}

std::optional<PitchEstimate> pitch_detector_detect(PitchDetector& det, std::span<const float> samples) {
  const size_t W = det.window;
  const size_t m = det.min_lag;
  if (W == 0 || samples.size() < 2 * W) return std::nullopt;
  const float* x = samples.data() + (samples.size() - 2 * W);

  // Only the first half counts for silence: a note starting in the second half has no full period yet.
  bool silent = true;
  for (size_t i = 0; i < W; ++i) {
    if (!(std::fabs(x[i]) < kSilence)) {
      silent = false;
      break;
    }
  }
  if (silent) return std::nullopt;

  float* q = det.diff.data();
  q[0] = 1.0f;
  double running = 0.0;
  for (size_t tau = 1; tau <= W; ++tau) {
    double d = 0.0;
    const float* y = x + tau;
    for (size_t i = 0; i < W; ++i) {
      const double diff = static_cast<double>(x[i] - y[i]);
      d += diff * diff;
    }
    running += d;
    q[tau] = running > 0.0 ? static_cast<float>(d * static_cast<double>(tau) / running) : 1.0f;
  }

  size_t tau = m;
  while (tau < W && !(q[tau] < kThreshold)) ++tau;
  if (tau >= W) return std::nullopt;
  while (tau + 1 < W && q[tau + 1] < q[tau]) ++tau;

  const float den = q[tau - 1] - 2.0f * q[tau] + q[tau + 1];
  float delta = 0.0f;
  if (den > 0.0f) delta = std::clamp(0.5f * (q[tau - 1] - q[tau + 1]) / den, -0.5f, 0.5f);
  const float f = det.rate / (static_cast<float>(tau) + delta);
  const float lo = det.rate / static_cast<float>(W);
  const float hi = det.rate / static_cast<float>(m);
  if (!(f >= lo && f <= hi)) return std::nullopt;
  const float conf = std::clamp(1.0f - q[tau], 0.0f, 1.0f);
  return PitchEstimate{f, conf};
}

}  // namespace zv::dsp
