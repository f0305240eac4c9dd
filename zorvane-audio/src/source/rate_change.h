// Private to the source folder: audio that a stream carries at another rate than the one the source opened
// with (a file made of parts at different rates), converted by libsoxr to the source's rate as one stretch
// from the frame where the rate changed: its first frame lands on that frame, and it lasts exactly
// round(frames x to / from) frames, as a full decode that resamples to the first rate has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio::detail {

class RateChange {
 public:
  RateChange();
  RateChange(RateChange&&) noexcept;
  RateChange& operator=(RateChange&&) noexcept;
  ~RateChange();

  bool active() const { return conv_ != nullptr; }
  std::uint32_t from() const { return from_; }

  // Starts a stretch of `from` Hz audio converted to `to` Hz. Errors: "audio.decodeFailed" when the
  // converter refuses the pair.
  AudioResult<void> begin(std::uint32_t from, std::uint32_t to);
  // Converts `frames` stereo frames; appends what comes out to `out`.
  AudioResult<void> push(const float* in, std::size_t frames, std::vector<float>& out);
  // Ends the stretch: appends the rest, so that it holds exactly length(pushed frames) in all.
  AudioResult<void> finish(std::vector<float>& out);
  // Drops a stretch in progress (a seek).
  void reset();

  // Frames a stretch of `frames` frames at `from` Hz lasts at `to` Hz.
  static std::uint64_t length(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

 private:
  struct Converter;
  AudioResult<void> run(const float* in, std::size_t frames, std::vector<float>& out);

  std::unique_ptr<Converter> conv_;
  std::uint32_t from_ = 0, to_ = 0;
  std::uint64_t pushed_ = 0;   // input frames of the stretch so far
  std::uint64_t emitted_ = 0;  // output frames of the stretch so far
};

}  // namespace zv::audio::detail
