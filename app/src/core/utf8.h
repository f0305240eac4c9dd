// UTF-8 checks for text that arrives as bytes (paths, child output, stored strings).
#pragma once

#include <string>
#include <string_view>

namespace zv {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zv
