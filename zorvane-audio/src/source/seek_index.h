// Where the packets of one opened file start, one point about every second of audio, learnt while the file
// is read in order. A seek in a raw MPEG audio or ADTS stream starts reading at the last point at or
// before its target instead of at the file's start: a two-hour MP3 holds some 275,000 packets, and
// reading them all for a seek near its end takes most of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zv::audio::detail {

class SeekIndex {
 public:
  // A packet's byte offset in the file and its decoding timestamp in the stream's time base.
  struct Point {
    std::int64_t pos = 0;
    std::int64_t ts = 0;
  };

  // At most this many points (256 KiB): past it every other point goes and the spacing doubles, so a file
  // of any length keeps the index bounded.
  static constexpr std::size_t kMaxPoints = 16384;

  SeekIndex() = default;  // keeps nothing
  // Points at least `spacing` ticks apart, the first one `spacing` after `origin` (the stream's first
  // timestamp: seeks before the first point read from the start). A spacing of 0 or less keeps nothing.
  SeekIndex(std::int64_t origin, std::int64_t spacing);

  // A packet read in order from a known position. Kept when it lies a spacing past the last point, both
  // in time and in the file; packets read again in a part already covered change nothing.
  void note(std::int64_t pos, std::int64_t ts);

  // The last point at or before `ts`; nothing when `ts` lies before the first one.
  std::optional<Point> at_or_before(std::int64_t ts) const;

  std::size_t size() const { return points_.size(); }
  std::int64_t spacing() const { return spacing_; }

 private:
  std::vector<Point> points_;
  std::int64_t origin_ = 0;
  std::int64_t spacing_ = 0;
};

}  // namespace zv::audio::detail
