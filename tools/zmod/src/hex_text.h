// The hexadecimal text form of keys (32 bytes) and signatures (64 bytes): Unicode white space around it
// ignored, then exactly two ASCII hexadecimal digits of either case per byte, high nibble first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::zmod {

// Fills `out` from the text, or gives false when the text is refused. The white space around it is that
// of utf8_trim (the Unicode White_Space property; bytes that are not well-formed UTF-8 are not white
// space); the digits are read by hex_decode. Keys and signatures are written with hex_lower_encode.
bool hex_read(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_read_bytes(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!hex_read(text, out)) return std::nullopt;
  return out;
}

}  // namespace zv::zmod
