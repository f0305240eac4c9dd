// Where the packets of one opened file start, one point about every second of audio, with the position of
// each packet's first frame as a reading from the start counts it. A seek in a raw MPEG audio or ADTS
// stream starts at the last point at or before its target instead of at the file's start: a two-hour MP3
// holds some 275,000 packets, and reading them all for a seek near its end takes most of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zorvane-audio/src/source/stream_clock.h"

namespace zv::audio::detail {

class SeekIndex {
 public:
  // A packet's byte offset in the file, its decoding timestamp in the stream's time base (what the demuxer
  // needs to land on it with its clock right), the position of its first frame, and the stream's clock
  // before it (inside a stretch at another rate, where that stretch began and how far it had come).
  struct Point {
    std::int64_t pos = 0;
    std::int64_t ts = 0;
    std::int64_t frame = 0;
    StreamClock clock;
  };

  // At most this many points (768 KiB): past it every other point goes and the spacing doubles, so a file
  // of any length keeps the index bounded.
  static constexpr std::size_t kMaxPoints = 16384;

  SeekIndex() = default;  // keeps nothing
  // Points at least `spacing` frames apart, the first one at frame `spacing` or later (seeks before it
  // start from the file's start). A spacing of 0 or less keeps nothing.
  explicit SeekIndex(std::int64_t spacing);

  // A packet whose first frame's position is known. Kept when it lies a spacing past the last point, both
  // in frames and in the file; packets read again in a part already covered change nothing.
  void note(const Point& p);
  // A packet of audio at the source's rate.
  void note(std::int64_t pos, std::int64_t ts, std::int64_t frame) {
    note(Point{pos, ts, frame, {frame, 0, 0}});
  }

  // The last point at or before `frame`; nothing when `frame` lies before the first one.
  std::optional<Point> at_or_before(std::int64_t frame) const;

  // Forgets every point (the file is not the one they were noted in).
  void clear() { points_.clear(); }

  std::size_t size() const { return points_.size(); }
  std::int64_t spacing() const { return spacing_; }

 private:
  std::vector<Point> points_;
  std::int64_t spacing_ = 0;
};

}  // namespace zv::audio::detail
