/*
 * Copies text between quotes in a single pass, flushing the pending run of plain bytes whenever a
 * byte needs an escape.
 */
#include "zorvane-base/src/text/quoted_text.h"

#include <cstdio>

namespace zv {

void append_quoted(std::string& out, std::string_view s, QuoteStyle style) {
  static const char* hex = "0123456789abcdef";
  const bool json = style == QuoteStyle::Json;
  out.push_back('"');
  // Runs of bytes that need no escape go out in one append each.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass here, so UTF-8 sequences stay whole; DEL passes in JSON only.
    if (u >= 0x20 && c != '"' && c != '\\' && (json || u != 0x7f)) continue;
    out.append(s.data() + run, i - run);
    // The next run starts after the escaped byte, which itself is never copied.
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        // Continues the for loop, not the switch, and so skips the style-dependent escapes below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (json) {
      if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else {
        out += "\\u00";
        out.push_back(hex[u >> 4]);
        out.push_back(hex[u & 0xF]);
      }
    } else if (c == '\0') {
      out += "\\0";
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", u);
      out += buf;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace zv
