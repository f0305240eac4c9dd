// UTF-8 checks for text that arrives as bytes (paths, child output, stored strings).
#pragma once

#include <string>
#include <string_view>

namespace zv {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without the Unicode White_Space characters at both ends (ASCII white space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view utf8_trim(std::string_view text);
// The number of code points of well-formed UTF-8 text (the bytes that do not continue a sequence).
std::size_t utf8_scalar_count(std::string_view text);

}  // namespace zv
