#include "zorvane-audio/src/mixer/track_mix.h"

#include <algorithm>

namespace zv::audio {

std::size_t track_mix_add(std::span<float> bus, std::span<const float> block, dsp::Ramp& left,
                          dsp::Ramp& right) noexcept {
  const std::size_t k = std::min(bus.size(), block.size()) / 2;
  float* out = bus.data();
  const float* src = block.data();
  std::size_t i = 0;
  for (; i < k && (left.remaining > 0 || right.remaining > 0); ++i) {
    out[2 * i] += src[2 * i] * dsp::ramp_next(left);
    out[2 * i + 1] += src[2 * i + 1] * dsp::ramp_next(right);
  }
  // Both ramps settled: ramp_next would return `current` unchanged for every frame left, so the same
  // products come from a loop without the per-frame branch (and it can vectorise).
  const float gl = left.current;
  const float gr = right.current;
  for (; i < k; ++i) {
    out[2 * i] += src[2 * i] * gl;
    out[2 * i + 1] += src[2 * i + 1] * gr;
  }
  return k;
}

}  // namespace zv::audio
