// Double-quoted text with its special characters escaped, in the two forms the back end writes: a JSON
// string, and the debug form of error texts and messages.
#pragma once

#include <string>
#include <string_view>

namespace zv {

enum class QuoteStyle {
  Json,   // \b \f, other control characters as \u00XX
  Debug,  // \0, other control characters and DEL as \u{X}
};

// Appends `s` between double quotes: '"', '\\', \n, \r and \t escaped in both styles, the other control
// characters as the style says, everything else byte for byte.
void append_quoted(std::string& out, std::string_view s, QuoteStyle style);

}  // namespace zv
