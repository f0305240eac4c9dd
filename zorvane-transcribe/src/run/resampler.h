// The input stage of transcription: interleaved blocks at the source rate, mixed to mono and averaged
// down (or up) to 22,050 Hz as they arrive. Streaming: only the 22,050 Hz output grows, until its
// reader clears it.
// One owner thread (the note job's).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-base/src/result/result.h"
#include "zorvane-transcribe/src/run/transcribe_error.h"

namespace zv::transcribe {

constexpr double kModelRate = 22050.0;

class TranscribeResampler {
 public:
  const std::vector<float>& output() const { return output_; }
  std::vector<float> take_output() && { return std::move(output_); }
  // After reading output(): the next push appends to an empty output.
  void clear_output() { output_.clear(); }

 private:
  friend zv::Result<TranscribeResampler, TranscribeError> transcribe_resampler_new(uint32_t, size_t);
  friend void transcribe_resampler(TranscribeResampler&, std::span<const float>);
  TranscribeResampler() = default;

  std::vector<float> pending_;  // mono input not yet consumed
  std::vector<float> output_;   // mono at 22,050 Hz
  size_t channels_ = 1;
  double step_ = 1.0;      // input samples per output sample
  uint64_t offset_ = 0;    // mono input index of pending_[0]
  double position_ = 0.5;  // centre of the next output interval, in input samples
};

// A zero rate or channel count is refused (it would never produce output, or divide by zero).
zv::Result<TranscribeResampler, TranscribeError> transcribe_resampler_new(uint32_t rate, size_t channels);

// Pushes a block of interleaved samples. A trailing partial frame is dropped, not carried over.
void transcribe_resampler(TranscribeResampler& resampler, std::span<const float> interleaved);

}  // namespace zv::transcribe
