// Private to the source folder: the LAME tag of an MP3's Info (or Xing) frame, as FFmpeg's demuxer reads it
// to trim the encoder's padding: with a frame count in the tag, the packets whose samples reach into
// [first, last) carry the padding to drop, counted from the stream's start at the rate of their run. A
// seek that counts frames without the demuxer must leave those packets to it.
#pragma once

#include <cstdint>
#include <optional>

namespace zv::audio::detail {

struct PaddingCut {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The cut the Info frame just before the first packet (at `first_packet`) declares; nothing when there is
// no such frame, no frame count or no encoder delays in it. Reads the file open as `fd`.
std::optional<PaddingCut> mp3_padding_cut(int fd, std::int64_t first_packet);

}  // namespace zv::audio::detail
