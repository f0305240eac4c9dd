// Private to the source folder: the header of a frame of raw MPEG audio or ADTS, read from the bytes
// themselves. A seek counts whole frames by their headers instead of decoding them; anything that is not
// one (stray bytes, a false frame sync) is decoded to learn what it gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::audio::detail {

enum class RawStream { Mpeg, Adts };

// Bytes a header needs to be read.
inline constexpr std::size_t kHeaderBytes = 7;

struct FrameHeader {
  // What the frames of one run share: version, layer and rate of MPEG audio; profile, rate and block
  // count of ADTS. A change of key is where the demuxer's packet durations lag behind the headers.
  std::uint32_t key = 0;
  std::size_t length = 0;     // of the whole frame in bytes; 0 when the bytes hold no frame header
  std::uint32_t samples = 0;  // per frame, at `rate`
  std::uint32_t rate = 0;
  std::size_t side_info = 0;  // MPEG layer III: bytes of side information after the header
  // ADTS: the top seven bits of the raw data's first byte (its first element's kind and tag), -1 when the
  // bytes end before it. Frames of a run start alike; stray bytes behind a true-looking header rarely do.
  int lead = -1;
};

// The header at `data` (of which `available` bytes can be read).
FrameHeader frame_header(RawStream kind, const std::uint8_t* data, std::size_t available);

// The packet is exactly one frame: its size is the length its header gives.
bool whole_frame(RawStream kind, const std::uint8_t* data, std::size_t size);

}  // namespace zv::audio::detail
