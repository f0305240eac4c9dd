// Waveform overview: one byte per group of frames (512 stereo frames for every caller), the group's
// largest absolute sample scaled to 0..255.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zv::dsp {

struct PeakBuilder {
  std::vector<uint8_t> bytes;
  uint64_t frames_per_peak = 512;
  uint64_t channels = 2;
  uint64_t count = 0;
  float peak = 0.0f;

  PeakBuilder() = default;
  PeakBuilder(uint64_t frames_per_peak_, uint64_t channels_)
      : frames_per_peak(frames_per_peak_), channels(channels_) {}
};

// Takes whole frames of `channels` samples; a trailing partial frame is ignored.
void peak_builder_push(PeakBuilder& builder, std::span<const float> samples);

// Closes the unfinished group, if any, and hands over the bytes (the builder is left empty).
std::vector<uint8_t> peak_builder_finish(PeakBuilder& builder);

}  // namespace zv::dsp
