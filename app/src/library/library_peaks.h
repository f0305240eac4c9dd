// Waveform peaks of library files: the bytes of stereo blocks (one per 512 frames), the decoding pass
// that takes them beside the analysis, and the peaks cache under the content's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/library/source.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-dsp/src/analysis/feature_analyzer.h"
#include "zorvane-dsp/src/lib/peak_builder.h"

namespace zv {

// The peak bytes of stereo blocks, the same as a PeakBuilder of 512 frames over 2 channels fed the same
// blocks: each group's largest |sample| is found with vector maxima, and a PeakBuilder of one frame per
// byte turns it into the group's byte.
class StereoPeaks {
 public:
  static constexpr std::size_t kFramesPerPeak = 512;
  StereoPeaks();
  // Whole frames of the block; a trailing odd sample is ignored.
  void push(std::span<const float> block);
  std::vector<std::uint8_t> finish();

 private:
  void close_group();
  dsp::PeakBuilder bytes_;
  float max_ = 0.0f;  // of the current group, never NaN
  std::size_t count_ = 0;
};

struct DecodedPeaks {
  std::vector<std::uint8_t> peaks;
  std::uint64_t frames = 0;
};
// One decoding pass to the end: peak bytes (512 frames each) and, when given, the analyzer fed with
// every block. `on_block` gets the frames decoded so far after each block; its failure ends the pass.
AppResult<DecodedPeaks> audio_decode_with_peaks(
    LibrarySource& source, dsp::FeatureAnalyzer* analyzer,
    const std::function<AppResult<void>(std::uint64_t)>& on_block);

// Number of peak bytes that `frames` frames give.
std::uint64_t peak_count_for_frames(std::uint64_t frames);

// Where the peaks kept under `key` are: peaks/<key>.pk.
std::filesystem::path library_peaks_cache_path(const LibraryService& lib, const std::string& key);

// peaks/<key>.pk: served when its length fits `expected_frames` (±1 byte; any length when unknown),
// else rebuilt from the audio and written under a temporary name moved into place.
AppResult<std::vector<std::uint8_t>> audio_file_peaks_cached(const LibraryService& lib,
                                                             const std::string& key,
                                                             const std::filesystem::path& audio,
                                                             std::optional<std::uint64_t> expected_frames);
// Writes peak bytes atomically (unique temporary name, fsync, rename).
AppResult<void> library_write_peaks(const LibraryService& lib, const std::string& key,
                                    std::span<const std::uint8_t> bytes);

}  // namespace zv
