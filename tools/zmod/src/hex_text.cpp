/*
 * Joins trimming and decoding, so a newline after the digits does no harm.
 */
#include "tools/zmod/src/hex_text.h"

#include "zorvane-base/src/text/hex.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::zmod {

bool hex_read(std::string_view text, std::span<std::uint8_t> out) {
  return hex_decode(utf8_trim(text), out);
}

}  // namespace zv::zmod
