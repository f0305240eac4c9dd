/*
 * Copies text through and turns each percent escape into one byte, in a single pass; a plus sign
 * stays a plus sign.
 */
#include "zorvane-base/src/codec/percent.h"

#include "zorvane-base/src/text/hex.h"

namespace zv {

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips both digits, so a decoded '%' is not read again as the start of an escape.
    i += 2;
  }
  return out;
}

}  // namespace zv
