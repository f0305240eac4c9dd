/*
 * Finds where the attack near a slice start begins and scales a buffer to a given peak. The snap
 * first compares levels of 1 ms blocks, then searches back frame by frame on L + R.
 */
#include "zorvane-dsp/src/loops/slice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

size_t loops_snap_slice_start(std::span<const float> s, uint32_t sample_rate, size_t start) {
  const size_t c = std::max<size_t>(sample_rate / 1000, 1);
  const size_t F = s.size() / 2;
  const size_t ws = std::min(start > 25 * c ? start - 25 * c : 0, F);
  const size_t we = std::min(start + 15 * c, F);
  const size_t n = we > ws ? (we - ws) / c : 0;
  if (n < 3) return std::min(start, F);

  std::vector<float> E(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    float e = 0.0f;
    for (size_t f = ws + i * c; f < ws + (i + 1) * c; ++f) e += std::fabs(s[2 * f]) + std::fabs(s[2 * f + 1]);
    E[i] = e;
  }
  size_t h = 1;
  // With >= the later of equal rises wins: for silence at 48 kHz and start 5000, ws is 3800, h
  // ends at 39 and the result is 5672.
  for (size_t i = 2; i < n; ++i)
    if (total_order_key(E[i] - E[i - 1]) >= total_order_key(E[h] - E[h - 1])) h = i;
  while (h > 0 && E[h] > E[h - 1]) --h;
  const size_t candidate = ws + h * c;

  // lo is at least 1 because mono(k - 1) reads one frame back; this also stops the unsigned k from
  // wrapping.
  const size_t lo = std::max<size_t>(candidate > 2 * c ? candidate - 2 * c : 0, 1);
  const size_t hi = std::min(candidate, F > 0 ? F - 1 : 0);
  auto mono = [&s](size_t k) { return s[2 * k] + s[2 * k + 1]; };
  for (size_t k = hi; lo <= hi && k >= lo; --k)
    if ((mono(k - 1) <= 0.0f) != (mono(k) <= 0.0f)) return k;
  return candidate;
}

float loops_normalize_peak(std::span<float> samples, float target) {
  if (samples.empty()) return 1.0f;
  float peak = 0.0f;
  for (float x : samples) peak = fmax_nan(peak, std::fabs(x));
  if (peak <= 1e-6f) return 1.0f;
  const float gain = target / peak;
  for (float& x : samples) x *= gain;
  return gain;
}

}  // namespace zv::dsp
