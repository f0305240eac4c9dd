#include "zorvane-dsp/src/lib/levels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zv::dsp {

float buffer_rms(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float buffer_peak(std::span<const float> samples) noexcept {
  // Running maxima in four-lane vectors, the width every x86-64 has (a call to std::fmax per sample does
  // not vectorise). A NaN loses every comparison, and the largest of the other magnitudes does not depend
  // on the order it is found in, so the result is that of one running std::fmax.
  typedef float f32x4 __attribute__((vector_size(16)));
  typedef uint32_t u32x4 __attribute__((vector_size(16)));
  const std::size_t n = samples.size();
  const float* p = samples.data();
  f32x4 m0 = {}, m1 = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u32x4 b0, b1;
    std::memcpy(&b0, p + i, sizeof b0);
    std::memcpy(&b1, p + i + 4, sizeof b1);
    const f32x4 a0 = (f32x4)(b0 & 0x7FFFFFFFu), a1 = (f32x4)(b1 & 0x7FFFFFFFu);
    m0 = a0 > m0 ? a0 : m0;
    m1 = a1 > m1 ? a1 : m1;
  }
  m0 = m1 > m0 ? m1 : m0;
  float peak = 0.0f;
  for (int k = 0; k < 4; ++k) peak = m0[k] > peak ? m0[k] : peak;
  for (; i < n; ++i) {
    const float a = std::fabs(p[i]);
    peak = a > peak ? a : peak;
  }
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
