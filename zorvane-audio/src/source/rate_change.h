// Private to the source folder: audio that a stream carries at another rate than the one the source opened
// with (a file made of parts at different rates), converted by libsoxr to the source's rate as one stretch
// from the frame where the rate changed: its first frame lands on that frame, and it lasts exactly
// round(frames x to / from) frames, as a full decode that resamples to the first rate has it.
//
// A converter's output depends on everything it was fed, so a seek into a long stretch would have to convert
// it from its start. Instead a stretch is converted in segments of about a second: segment k's frames come
// from a converter of its own, started a warm-up before the segment on the stretch's input (so that its
// frames equal those of one continuous conversion to within rounding), and a seek restarts that converter
// as the straight read had it, giving the very same frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio::detail {

class RateChange {
 public:
  // Where a stretch's segments lie. Their starts fall on frames where the input and output clocks meet
  // (multiples of from / gcd), so that a converter started there is in phase with the continuous one.
  struct Segments {
    std::uint64_t span_in = 0;   // input frames of a segment
    std::uint64_t span_out = 0;  // output frames of a segment
    std::uint64_t warmup = 0;    // input frames a converter takes before its segment's first frame
    std::uint64_t period_in = 1, period_out = 1;  // input and output frames between two meetings

    // The segment holding output frame `out`.
    std::uint64_t at(std::uint64_t out) const { return out / span_out; }
    // Segment k's first output frame.
    std::uint64_t output(std::uint64_t k) const { return k * span_out; }
    // The input frame segment k's converter starts at.
    std::uint64_t start(std::uint64_t k) const { return k == 0 ? 0 : k * span_in - warmup; }
    // The first segment whose converter starts at input frame `in` or later.
    std::uint64_t first_from(std::uint64_t in) const;
    // The output frame of input frame `in`, a multiple of period_in.
    std::uint64_t output_of(std::uint64_t in) const { return in / period_in * period_out; }
  };
  static Segments segments(std::uint32_t from, std::uint32_t to);

  RateChange();
  RateChange(RateChange&&) noexcept;
  RateChange& operator=(RateChange&&) noexcept;
  ~RateChange();

  bool active() const { return from_ != 0; }
  std::uint32_t from() const { return from_; }
  // Output position (the source's frames) of the stretch's first frame.
  std::int64_t first() const { return first_; }
  // Frames of the stretch given so far, counting those a resumed stretch began after.
  std::uint64_t input_index() const { return in_; }
  // Output position of the next frame to come out.
  std::int64_t position() const { return first_ + static_cast<std::int64_t>(out_); }
  // Output position after the stretch, were it to end now.
  std::int64_t end_position() const;

  // Starts a stretch of `from` Hz audio converted to `to` Hz, its first frame at output position `first`.
  // Errors: "audio.decodeFailed" when the converter refuses the pair.
  AudioResult<void> begin(std::uint32_t from, std::uint32_t to, std::int64_t first);
  // A stretch entered by a seek: its frames from `in_at` on come next, and what comes out starts at
  // segment `segment`, which must start at `in_at` or later.
  void resume(std::uint32_t from, std::uint32_t to, std::int64_t first, std::uint64_t in_at,
              std::uint64_t segment);
  // Converts `frames` stereo frames; appends what comes out to `out`.
  AudioResult<void> push(const float* in, std::size_t frames, std::vector<float>& out);
  // Ends the stretch: appends the rest, so that it holds exactly length(frames given) in all.
  AudioResult<void> finish(std::vector<float>& out);
  // Drops a stretch in progress (a seek).
  void reset();

  // Frames a stretch of `frames` frames at `from` Hz lasts at `to` Hz.
  static std::uint64_t length(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

 private:
  struct Converter;
  AudioResult<std::unique_ptr<Converter>> make(std::uint64_t segment);
  // Feeds `frames` frames to one converter (nullptr input: its flush) and appends to `sink` what it gives
  // inside its segment, and below `limit`.
  AudioResult<void> run(Converter& c, const float* in, std::size_t frames, std::uint64_t limit,
                        std::vector<float>& sink);
  // The current segment is complete: the next one's frames follow.
  void promote(std::vector<float>& out);

  std::unique_ptr<Converter> cur_, next_, spare_;
  std::vector<float> held_;  // frames of the next segment made before the current one is complete
  Segments seg_;
  std::uint32_t from_ = 0, to_ = 0;
  std::int64_t first_ = 0;
  std::uint64_t in_ = 0;   // input frames of the stretch so far
  std::uint64_t out_ = 0;  // index in the stretch's output of the next frame to come out
  std::uint64_t due_ = 0;  // with no converter running, the segment whose converter starts next
};

}  // namespace zv::audio::detail
