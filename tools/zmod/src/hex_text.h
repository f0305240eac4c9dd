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

// The text without the characters of the Unicode White_Space property at either end (inner white space
// stays). Bytes that are not well-formed UTF-8 are not white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Fills `out` from the text, or gives false when the text is refused.
bool hex_read(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_read_bytes(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!hex_read(text, out)) return std::nullopt;
  return out;
}

// Each byte as two lower-case digits, in order; no bytes give "".
std::string zmod_hex_encode(std::span<const std::uint8_t> bytes);
std::string zmod_hex_encode(std::string_view bytes);

}  // namespace zv::zmod
