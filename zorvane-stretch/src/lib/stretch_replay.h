// What a one-channel pipe was given since its restart, so that a stereo pipe can be given the same at a
// takeover. The same calls on the same input give the same output to the bit (a stereo instance fed
// equal channels gives every channel what a one-channel instance gives), so the stereo pipe then holds
// what it would hold had it run all along, and its output goes on from the one-channel pipe's with no
// seam. Any other start stands its partials at other phases than the one-channel pipe's: a fade between
// the two renditions cancels partials for a moment, which a musician hears as a hole in a held chord.
// Bounded: past `max_frames` of input the record is released, and a takeover has to fade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorvane-stretch/src/lib/stretch_pipe.h"

namespace zv::stretch {

class Replay {
 public:
  explicit Replay(std::size_t max_frames) : max_frames_(max_frames) {}

  bool valid() const { return valid_; }

  // The pipe restarted with `t`: the record starts again.
  void restart(const Tuning& t);
  // Forgets the record and gives its memory back (the pipe no longer plays, or has been replayed).
  void release();

  // What the pipe was given after its restart, in order. `input` is interleaved with `stride` samples a
  // frame, of which the first is the pipe's (null: silence).
  void drop_output(std::uint64_t frames);
  void feed(const float* input, std::size_t frames, std::uint32_t stride);
  void set_time_ratio(const Tuning& t);
  void configure(const Tuning& t);
  // Output frames the pipe handed out.
  void taken(std::size_t frames) { taken_ += frames; }

  // Gives `to` (made with `base`'s fixed settings) everything the recorded pipe was given, every channel
  // its one, and takes from `to` what the recorded pipe handed out: `to` then holds, in every channel,
  // what the recorded pipe holds (`holding` frames). False when it does not (the record was released):
  // `to` must then be restarted.
  bool replay_into(Pipe& to, const Tuning& base, std::size_t holding) const;

 private:
  enum class Kind : std::uint8_t { Restart, DropOutput, Feed, TimeRatio, Configure };
  struct Step {
    Kind kind;
    std::uint64_t frames;  // DropOutput, Feed
    double time_ratio, pitch_scale;
  };
  void add(Kind kind, std::uint64_t frames, const Tuning* t);

  std::size_t max_frames_;
  bool valid_ = false;
  std::vector<Step> steps_;
  std::vector<float> input_;  // every frame fed, in order
  std::uint64_t taken_ = 0;
  double time_ratio_ = 1.0, pitch_scale_ = 1.0;  // the tuning the last step left
};

}  // namespace zv::stretch
