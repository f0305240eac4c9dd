// The tuner's analysis of a mono input: 20 ms hops, each with its RMS level and, when loud enough, the
// pitch over the newest window. One analysis belongs to one thread ("audio-input").
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zorvane-dsp/src/pitch/pitch_detector.h"

namespace zv::audio {

// Payload of "mic:frame".
struct MicFrame {
  double time = 0.0;         // end of the hop, seconds since the analysis began
  std::optional<float> hz;   // absent when too quiet or no pitch was found
  float clarity = 0.0f;      // the detector's confidence; 0 without a pitch
  float level_db = -100.0f;  // RMS level of the hop, -100 at the lowest
};

inline constexpr float kMicFloorDb = -100.0f;
inline constexpr float kMicPitchGateDb = -50.0f;

struct MicAnalysis {
  dsp::PitchDetector detector;
  std::vector<float> window;  // the newest w = 2 x the detector's largest lag samples
  std::vector<float> hop;     // samples not yet analysed, at most h = rate / 50
  std::size_t hop_size = 0;
  uint64_t consumed = 0;
  uint32_t sample_rate = 0;
};

MicAnalysis mic_analysis_new(uint32_t sample_rate);
// Adds one sample; a frame each time a hop completes.
std::optional<MicFrame> mic_analyze_hop(MicAnalysis& a, float x);

}  // namespace zv::audio
