// Private to the source folder: where the frames of a raw MPEG audio or ADTS stream land in the source's
// output, as a straight read from the start places them. Frames at the source's rate go out one for one;
// a stretch of frames at another rate goes out converted, lasting what its conversion gives (rate_change.h).
// A seek walks packets with it instead of decoding them, so its landings agree with the straight read.
#pragma once

#include <cstdint>

namespace zv::audio::detail {

struct StreamClock {
  // With no stretch open, the output frame of the next frame; with one, the output frame of its first.
  std::int64_t next = 0;
  std::uint32_t stretch_rate = 0;  // the rate of the stretch at another rate being converted; 0: none
  std::uint64_t stretch_in = 0;    // its frames so far, at its rate

  // `frames` decoded frames at `rate` (what the decoder keeps of a packet).
  void add(std::uint32_t rate, std::uint64_t frames, std::uint32_t source_rate);
  // The output frame after every frame added.
  std::int64_t position(std::uint32_t source_rate) const;
};

}  // namespace zv::audio::detail
