#include "zorvane-dsp/src/lib/levels.h"

#include <cmath>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

float buffer_rms(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float buffer_peak(std::span<const float> samples) noexcept {
  float peak = 0.0f;
  for (float x : samples) peak = fmax_nan(peak, std::fabs(x));
  return peak;
}

float db_to_gain(float db) noexcept {
  if (db <= -150.0f) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

float peak_to_db(float peak) noexcept {
  if (!(peak > 0.0f)) return -150.0f;
  const float db = 20.0f * std::log10(peak);
  return db < -150.0f ? -150.0f : db;
}

}  // namespace zv::dsp
