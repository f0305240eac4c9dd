// YIN fundamental-frequency estimator for a monophonic signal. One detector owns its scratch buffer and
// belongs to one thread at a time; detection allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv::dsp {

struct PitchEstimate {
  float frequency = 0.0f;   // Hz
  float confidence = 0.0f;  // 0..1
};

struct PitchDetector {
  float rate = 4000.0f;     // sample rate, at least 4000
  size_t window = 0;        // W: difference window and largest lag (lowest frequency rate/W)
  size_t min_lag = 2;       // smallest lag (highest frequency rate/min_lag)
  std::vector<float> diff;  // W + 2 normalised difference values, index = lag
};

// The tuner's detector: 60 to 1500 Hz.
PitchDetector pitch_detector_new(uint32_t sample_rate);

// A detector for the frequency range [f_low, f_high] at the given rate (already raised to 4000 or not:
// it is raised here). W = ceil(r/f_low), minimum lag = floor(r/f_high), at least 2.
PitchDetector pitch_detector_with_range(float rate, float f_low, float f_high);

// Examines the last 2·W samples of `samples`; absent for a short slice, a silent first half, no dip
// under the threshold or a frequency outside the detector's range.
std::optional<PitchEstimate> pitch_detector_detect(PitchDetector& detector, std::span<const float> samples);

}  // namespace zv::dsp
