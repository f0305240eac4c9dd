// Whole-song analysis in one streaming pass: duration, tempo and key, a tempo curve with its changes,
// sections, a long-term spectrum summary, a dynamics summary and, as a by-product, the chord segments.
// A plain value used by the job thread that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorvane-base/src/result/result.h"
#include "zorvane-dsp/src/analysis/feature_analyzer.h"
#include "zorvane-dsp/src/chords/chords.h"
#include "zorvane-dsp/src/lib/fft.h"
#include "zorvane-dsp/src/loudness/loudness_meter.h"
#include "zorvane-dsp/src/music/song_structure.h"

namespace zv::dsp {

// Failure of the whole-song analysis; `code` is a complete message code ("audio.unsupported").
struct MusicError {
  std::string code;
  std::string detail;
};

template <typename T>
using MusicResult = zv::Result<T, MusicError>;

// The octave bands need a Nyquist frequency above their edges and the loudness block at least one frame.
inline constexpr uint32_t kMusicMinRate = 8000;

struct TempoPoint {
  double time = 0.0;  // centre of the analysis window, seconds
  std::optional<double> bpm;
  bool operator==(const TempoPoint&) const = default;
};

struct TempoChange {
  double time = 0.0;
  std::optional<double> from;  // absent: that side has no steady tempo
  std::optional<double> to;
  bool operator==(const TempoChange&) const = default;
};

struct SpectrumSummary {
  std::array<std::optional<float>, 31> bands_db;  // third-octave bands, absent above the Nyquist frequency
  float low = 0.0f, mid = 0.0f, high = 0.0f;      // fractions of power below 250 Hz, to 4 kHz, above
  float centroid_hz = 0.0f;
  float upper_hz = 0.0f;
  bool sharp_cutoff = false;
};

struct DynamicsSummary {
  std::optional<double> integrated;  // LUFS
  std::optional<double> range_lu;
  double true_peak_db = -160.0;
  double sample_peak_db = -160.0;
  double rms_db = -160.0;
  double crest_db = 0.0;
  std::vector<std::optional<float>> loudness;  // short-term LUFS at the end of each whole second
};

struct MusicReportValues {
  double duration = 0.0;
  std::optional<double> bpm;
  std::optional<MusicalKey> key;
  std::vector<TempoPoint> tempo;
  std::vector<TempoChange> changes;
  std::vector<MusicSection> sections;
  SpectrumSummary spectrum;
  DynamicsSummary dynamics;
  std::vector<ChordSegment> chords;
};

struct MusicAnalyzer {
  FeatureAnalyzer features;
  LoudnessMeter meter;
  double rate = 1.0;
  size_t n = 8192;  // transform size
  size_t hop = 4096;
  std::vector<float> window;
  std::vector<float> mono;
  size_t mono_fill = 0;
  uint64_t frames_consumed = 0;
  std::vector<float> re, im;
  std::vector<double> power_sums;  // n/2 + 1 bins
  uint64_t transform_frames = 0;
  std::array<std::pair<size_t, size_t>, 8> octave_bins{};  // first bin, end bin (excluded)
  std::vector<BandSecond> band_seconds;
  uint64_t loudness_block = 1;
  uint64_t block_fill = 0;
  std::vector<float> short_term;  // one per completed 100 ms block, NaN when absent
  uint64_t total_frames = 0;
  double sum_squares = 0.0;
  Fft fft;
};

// "audio.unsupported" below kMusicMinRate.
MusicResult<MusicAnalyzer> music_analyzer_new(uint32_t sample_rate);

// Interleaved stereo of any length; an odd trailing sample is ignored.
void music_analyzer_push(MusicAnalyzer& analyzer, std::span<const float> samples);

// "json.error" when a value the report needs is not finite (the report could not be read back).
MusicResult<MusicReportValues> music_analyzer_finish(MusicAnalyzer analyzer);

struct RawTempoPoint {
  std::optional<double> bpm;
  double time = 0.0;
};

// Local tempi over windows of W onset values every H values, folded by octaves towards the whole-song
// tempo when there is one.
std::vector<RawTempoPoint> music_tempo_curve(std::span<const float> onsets, double r, size_t W, size_t H,
                                             std::optional<double> whole);

// Halves, then doubles, a local tempo until it lies within √2 of the whole-song tempo.
double music_tempo_fold(double local, double whole);

// Loudness range in LU from the short-term values (NaN = absent): absolute gate -70 LUFS, relative gate
// 20 LU under the energy mean, then the spread from the 10th to the 95th percentile; absent under 10 values.
std::optional<double> music_loudness_range(std::span<const float> short_term);

// Median-of-three points, steady runs at 4 % tolerance and the changes between them.
std::vector<TempoPoint> music_tempo_points(const std::vector<RawTempoPoint>& raw);
std::vector<TempoChange> music_tempo_changes(const std::vector<TempoPoint>& points);

}  // namespace zv::dsp
