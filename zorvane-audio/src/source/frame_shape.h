// Private to the source folder: whether a packet of a raw MPEG audio or ADTS stream is one whole frame of
// the stream's own kind. Only such packets are counted from their headers when a seek skips ahead
// without decoding; any other packet (stray bytes, a false frame sync, a frame at another rate) is decoded
// to learn what it gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::audio::detail {

enum class RawStream { Mpeg, Adts };

// What the frames of one stream share: version, layer and rate of MPEG audio; profile, rate and block
// count of ADTS. Not valid when the packet it was taken from is not one whole frame.
struct FrameShape {
  RawStream kind = RawStream::Mpeg;
  std::uint32_t key = 0;
  std::uint32_t samples = 0;  // per frame, at `rate`
  std::uint32_t rate = 0;
  bool valid = false;
};

FrameShape frame_shape(RawStream kind, const std::uint8_t* data, std::size_t size);

// The packet is exactly one frame (its size is the length its header gives) of that shape.
bool plain_frame(const FrameShape& shape, const std::uint8_t* data, std::size_t size);

}  // namespace zv::audio::detail
