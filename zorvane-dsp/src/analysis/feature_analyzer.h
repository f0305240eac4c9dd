// Onset and chroma front end of the music analyses. Input is reduced to a mono signal at about 11025 Hz;
// every 128 analysis samples a 1024-point frame adds one spectral-flux onset value, every 1024 a
// 4096-point frame adds 12-bin chroma to the key sums (and, with frame collection on, the 36-bin chroma,
// the 36-bin bass peaks and the 12-bin chroma of that frame). A plain value used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-dsp/src/analysis/frame_transform.h"
#include "zorvane-dsp/src/analysis/key.h"
#include "zorvane-dsp/src/lib/fft.h"

namespace zv::dsp {

inline constexpr size_t kOnsetFrame = 1024;
inline constexpr size_t kOnsetHop = 128;
inline constexpr size_t kChromaFrame = 4096;
inline constexpr size_t kChromaHop = 1024;
inline constexpr int8_t kNoPitchClass = -1;

// What every analyzer shares whatever its rate: the two windows and the transforms over them. Built on
// first use and never changed afterwards, so that a new analyzer (one per imported file) does not
// evaluate thousands of cosines again.
struct AnalysisTables {
  std::vector<float> short_window;      // periodic Hann, 1024
  std::vector<float> long_window;       // periodic Hann, 4096
  FftInPlaceTable table{kChromaFrame};  // the general transform, for frames the fast ones leave out
  FrameTransform onset_fft;             // over the short window
  FrameTransform chroma_fft;            // over the long window
};
const AnalysisTables& analysis_tables();

struct FeatureAnalyzer {
  uint32_t sample_rate = 0;
  size_t channels = 1;
  size_t decimation = 1;       // e: input frames per analysis sample
  double analysis_rate = 0.0;  // sample_rate / e

  float accumulator = 0.0f;  // sum of the current block's samples
  size_t block_frames = 0;
  std::vector<float> buffer;  // analysis samples from buffer_offset on
  size_t buffer_offset = 0;
  size_t analysis_count = 0;
  size_t next_onset = 0;   // absolute analysis index of the next onset frame
  size_t next_chroma = 0;  // absolute analysis index of the next chroma frame

  const AnalysisTables* tables = nullptr;  // analysis_tables()
  std::array<float, kOnsetFrame / 2 + 1> prev_log{};
  std::vector<float> onsets;                 // one spectral-flux value per onset frame
  std::vector<int8_t> pc_map;                // 2049 entries: pitch class 0..11 or kNoPitchClass
  std::vector<int8_t> fine_map;              // 2049 entries: third-of-a-semitone bin 0..35 or kNoPitchClass
  size_t chroma_first = 0, chroma_last = 0;  // the bins a chroma frame reads: both maps and the bass peaks
  std::vector<float> re, im;  // transform scratch; after a frame transform re holds the magnitudes

  bool keep_frames = false;
  std::vector<std::array<float, 36>> chroma36;
  std::vector<std::array<float, 36>> bass36;
  std::vector<std::array<float, 12>> chroma12;

  std::array<double, 12> key_sums{};
};

struct BpmKey {
  std::optional<double> bpm;
  std::optional<MusicalKey> key;
};

// A channel count of 0 is taken as 1.
FeatureAnalyzer feature_analyzer_new(uint32_t sample_rate, size_t channels);

// Switches frame collection on (before any push); former frame lists are discarded.
FeatureAnalyzer feature_analyzer_keep_frames(FeatureAnalyzer analyzer);

// Interleaved samples; a trailing partial frame of the slice is ignored, not kept for the next push.
void feature_analyzer_push(FeatureAnalyzer& analyzer, std::span<const float> samples);

// Absent under 5 s of analysis samples; otherwise the tempo (minimum peak ratio 4) and the key.
std::optional<BpmKey> feature_analyzer_summary(const FeatureAnalyzer& analyzer);
std::optional<BpmKey> feature_analyzer_bpm_key(FeatureAnalyzer analyzer);

// Windows and transforms `length` (1024 or 4096) buffer samples from `start`; leaves the magnitudes of
// bins 0..length/2 in analyzer.re.
void analysis_frame_fft(FeatureAnalyzer& analyzer, size_t start, size_t length);

}  // namespace zv::dsp
