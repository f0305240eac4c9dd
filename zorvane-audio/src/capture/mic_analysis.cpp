/*
 * Gathers single samples into hops and turns each full hop into a frame. The level comes from the
 * hop alone, the pitch from a longer window that slides forward by one hop each time.
 */
#include "zorvane-audio/src/capture/mic_analysis.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "zorvane-dsp/src/lib/levels.h"

namespace zv::audio {

MicAnalysis mic_analysis_new(uint32_t sample_rate) {
  MicAnalysis a;
  a.detector = dsp::pitch_detector_new(sample_rate);
  // Zero-filled at full length, so the first hops are analysed with silence in front of them.
  a.window.assign(2 * a.detector.window, 0.0f);
  // A rate under 50 Hz would give an empty hop; one sample per hop keeps the loop finite.
  a.hop_size = std::max<std::size_t>(sample_rate / 50, 1);
  a.hop.reserve(a.hop_size);
  a.sample_rate = sample_rate;
  return a;
}

std::optional<MicFrame> mic_analyze_hop(MicAnalysis& a, float x) {
  a.hop.push_back(x);
  if (a.hop.size() < a.hop_size) return std::nullopt;

  const std::size_t w = a.window.size();
  const std::size_t h = a.hop_size;
  // A hop at least as long as the window replaces it with its newest samples. Otherwise, with w =
  // 2400 and h = 960, samples 960 to 2399 move to the front and the hop fills from 1440.
  if (h >= w) {
    std::copy(a.hop.end() - static_cast<std::ptrdiff_t>(w), a.hop.end(), a.window.begin());
  } else {
    std::copy(a.window.begin() + static_cast<std::ptrdiff_t>(h), a.window.end(), a.window.begin());
    std::copy(a.hop.begin(), a.hop.end(), a.window.end() - static_cast<std::ptrdiff_t>(h));
  }
  const float rms = dsp::buffer_rms(std::span<const float>(a.hop));
  a.hop.clear();
  a.consumed += h;

  float level = kMicFloorDb;
  // The logarithm of zero is minus infinity, so silence keeps the floor. An RMS of 0.001 gives -60
  // dB, which is under the pitch gate.
  if (rms > 0.0f) level = std::max(20.0f * std::log10(rms), kMicFloorDb);

  MicFrame f;
  f.time = static_cast<double>(a.consumed) / static_cast<double>(a.sample_rate);
  f.level_db = level;
  if (level >= kMicPitchGateDb) {
    if (auto est = dsp::pitch_detector_detect(a.detector, a.window)) {
      f.hz = est->frequency;
      f.clarity = est->confidence;
    }
  }
  return f;
}

}  // namespace zv::audio
