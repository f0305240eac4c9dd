// Loop analysis of one stereo file for the loops tool: onsets with strengths, tempo, beats (a regular grid
// refined to 0.01 BPM when the tempo is steady), the downbeat among the first four beats, the duration and
// an overview of one byte per 128 frames. One streaming pass, then finish. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-dsp/src/analysis/feature_analyzer.h"

namespace zv::dsp {

inline constexpr uint64_t kLoopPeakFrames = 128;

struct LoopOnset {
  double time = 0.0;      // seconds
  float strength = 0.0f;  // 0.04..1
};

struct LoopAnalysis {
  std::optional<double> bpm;  // present only with a tempo and at least one beat
  bool steady = false;
  std::vector<double> beats;  // seconds, ascending
  uint32_t downbeat = 0;      // index into beats of the first downbeat, 0..3
  std::vector<LoopOnset> onsets;
  double duration = 0.0;
  std::vector<uint8_t> peaks;  // one byte per 128 frames, the last group possibly shorter
};

struct LoopAnalyzer {
  FeatureAnalyzer features;
  uint32_t sample_rate = 0;
  uint64_t frames_pushed = 0;
  std::vector<uint8_t> peaks;
  uint64_t group_frames = 0;
  float group_peak = 0.0f;
  double alpha = 0.0;  // one-pole coefficient at 150 Hz
  double stage1 = 0.0, stage2 = 0.0;
  uint64_t bass_hop = 128;  // input frames of one onset frame
  double bass_sum = 0.0;
  uint64_t bass_count = 0;
  std::vector<float> bass_energies;
};

LoopAnalyzer loop_analyzer_new(uint32_t sample_rate);

// Interleaved stereo of any length; a trailing odd sample is ignored.
void loop_analyzer_push(LoopAnalyzer& analyzer, std::span<const float> samples);

LoopAnalysis loop_analyzer_finish(LoopAnalyzer analyzer);

}  // namespace zv::dsp
