// A file read at a chosen sample rate: decoded stereo f32 converted by libsoxr, aligned to the file's first
// frame and trimmed to exactly round(frames x target / source) frames. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/source/audio_source.h"

namespace zv::audio {

class ResampledSource;

// Errors: those of source_open, and "audio.unsupported" when the converter refuses the pair of rates.
AudioResult<ResampledSource> source_open_resampled(const std::filesystem::path& path,
                                                   std::uint32_t target_rate,
                                                   SourceFallback fallback = SourceFallback::Use);

// Fills `out` (interleaved stereo, an odd last sample is left untouched) from its start and answers the
// frames written: fewer than out.size() / 2 only at the end, 0 once ended. Errors: "audio.decodeFailed".
AudioResult<std::size_t> source_read_resampled(ResampledSource& reader, std::span<float> out);

// Positions the reader at frame `frame` of the target rate; reading resumes from there even after the end.
// Errors: those of source_seek.
AudioResult<void> source_seek_resampled(ResampledSource& reader, std::uint64_t frame);

class ResampledSource {
 public:
  struct Converter;  // libsoxr state, private to the implementation

  ResampledSource(ResampledSource&&) noexcept;
  ResampledSource& operator=(ResampledSource&&) noexcept;
  ~ResampledSource();

  const SourceDescription& description() const { return source_.description(); }
  std::uint32_t target_rate() const { return target_rate_; }
  double ratio() const { return ratio_; }  // target rate / file rate

 private:
  explicit ResampledSource(AudioSource source);
  friend AudioResult<ResampledSource> source_open_resampled(const std::filesystem::path&, std::uint32_t,
                                                            SourceFallback);
  friend AudioResult<std::size_t> source_read_resampled(ResampledSource&, std::span<float>);
  friend AudioResult<void> source_seek_resampled(ResampledSource&, std::uint64_t);
  AudioResult<void> refill();
  AudioResult<void> refill_converted();

  AudioSource source_;
  std::unique_ptr<Converter> converter_;  // absent when the rates are equal
  std::uint32_t target_rate_ = 0;
  double ratio_ = 1.0;
  std::vector<float> buffer_;  // converted samples not yet handed out, from buffer_read_
  std::size_t buffer_read_ = 0;
  std::vector<float> input_;  // decoded samples waiting for the converter, from input_read_
  std::size_t input_read_ = 0;
  std::uint64_t consumed_ = 0;   // input frames given to the converter since opening or the last seek
  std::uint64_t delivered_ = 0;  // converted frames kept since opening or the last seek
  bool source_done_ = false;
  bool ended_ = false;
};

}  // namespace zv::audio
