// The WAV header layouts every WAV file of the engine uses (virtual device sinks, take files, renders):
// the 44-byte plain header, the 68-byte WAVE_FORMAT_EXTENSIBLE one, and either with the format's
// extension size and a `fact` chunk (the frame count) as a non-PCM file should carry them, with the
// little-endian field writers and readers behind them. Plain functions, any thread, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::audio::wav {

inline constexpr std::size_t kPlainHeaderBytes = 44;
inline constexpr std::size_t kExtensibleHeaderBytes = 68;
// Where the two sizes sit in a plain header, for writers that keep them current as data grows.
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kPlainDataSizeOffset = 40;

// The format tag of a plain header and the first word of an extensible header's sub-format GUID.
enum class Encoding : uint16_t { Pcm = 1, Float = 3 };

struct Layout {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t sample_bytes = 0;  // bytes of one sample in the file: 1 to 8
  Encoding encoding = Encoding::Pcm;
  bool extensible = false;
  // A plain header then holds its extension size (0: an 18-byte format chunk), and a `fact` chunk with
  // the frame count follows the format chunk.
  bool fact = false;
};

constexpr std::size_t header_size(const Layout& l) noexcept {
  const std::size_t base = l.extensible ? kExtensibleHeaderBytes : kPlainHeaderBytes;
  return l.fact ? base + (l.extensible ? 0 : 2) + 12 : base;
}
// Where the data chunk's size field lies: 4 bytes before the samples.
constexpr std::size_t data_size_offset(const Layout& l) noexcept {
  return header_size(l) - 4;
}

// Writes the header of a file holding `data_bytes` bytes of audio into `out` (header_size bytes) and
// answers its size. The RIFF size wraps like the 32-bit field it is. An extensible header carries the
// channel mask 4 (front centre) for one channel, 3 (front left and right) otherwise.
std::size_t header_write(const Layout& l, uint32_t data_bytes, uint8_t* out) noexcept;

inline void put_u16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_u32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace zv::audio::wav
