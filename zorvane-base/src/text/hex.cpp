/*
 * Turns bytes into hexadecimal text through a digit table, and back through hex_digit_value, whose
 * -1 for a bad character ends the decoding.
 */
#include "zorvane-base/src/text/hex.h"

namespace zv {

std::string hex_lower_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string hex_lower_encode(std::string_view bytes) {
  return hex_lower_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(text[2 * i]);
    const int lo = hex_digit_value(text[2 * i + 1]);
    // Tested before the shift so that no -1 gets into a byte. The pairs decoded earlier stay
    // written in `out`.
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

}  // namespace zv
