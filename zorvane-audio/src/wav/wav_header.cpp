/*
 * Lays down a WAV header field by field: a fixed 36-byte start, an optional extension, an optional
 * fact chunk and the 8 bytes that open the data chunk. A cursor moves past each optional part, and
 * the lengths it skips have to add up to what header_size answers.
 */
#include "zorvane-audio/src/wav/wav_header.h"

#include <cstring>

namespace zv::audio::wav {

std::size_t header_write(const Layout& l, uint32_t data_bytes, uint8_t* out) noexcept {
  const uint32_t bytes = l.sample_bytes;
  uint8_t* p = out;
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 1000 data bytes after a 44-byte header give
  // 1036.
  put_u32(p + 4, data_bytes + static_cast<uint32_t>(header_size(l) - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, l.extensible ? 40 : l.fact ? 18 : 16);
  put_u16(p + 20, l.extensible ? 0xFFFE : static_cast<uint16_t>(l.encoding));
  put_u16(p + 22, l.channels);
  put_u32(p + 24, l.rate);
  put_u32(p + 28, l.rate * bytes * l.channels);
  put_u16(p + 32, static_cast<uint16_t>(bytes * l.channels));
  put_u16(p + 34, static_cast<uint16_t>(8 * bytes));
  p += 36;
  if (l.extensible) {
    // 22 bytes follow this field: 2 for the valid bits, 4 for the mask, 16 for the GUID. With the
    // field itself that makes the 24 skipped below.
    put_u16(p, 22);
    put_u16(p + 2, static_cast<uint16_t>(8 * bytes));  // valid bits: every bit of the container
    put_u32(p + 4, l.channels == 1 ? 4u : 3u);
    // The sub-format GUID: the encoding's tag, then KSDATAFORMAT_SUBTYPE's fixed tail.
    put_u32(p + 8, static_cast<uint16_t>(l.encoding));
    static constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(p + 12, kGuidTail, sizeof kGuidTail);
    p += 24;
  } else if (l.fact) {
    put_u16(p, 0);
    p += 2;
  }
  if (l.fact) {
    const uint32_t frame_bytes = uint32_t{bytes} * l.channels;
    std::memcpy(p, "fact", 4);
    put_u32(p + 4, 4);
    // A layout without channels or sample size has 0 frames instead of a division by zero. Stereo
    // with 4-byte samples has 8-byte frames, so 8000 data bytes give 1000.
    put_u32(p + 8, frame_bytes == 0 ? 0 : data_bytes / frame_bytes);
    p += 12;
  }
  std::memcpy(p, "data", 4);
  put_u32(p + 4, data_bytes);
  return header_size(l);
}

}  // namespace zv::audio::wav
