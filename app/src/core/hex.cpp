/*
 * Builds hexadecimal text from bytes through a digit table; the text overload views its characters
 * as unsigned bytes and calls the span one.
 */
#include "app/src/core/hex.h"

namespace zv {

std::string hex_lower_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // 0xAF splits into 10 and 15, giving "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string hex_lower_encode(std::string_view bytes) {
  return hex_lower_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zv
