// ASCII letter case, for the names the program compares without regard to it (file extensions, reserved
// device names, header names) and those it shows in upper case (formats): only A-Z and a-z change, every
// other byte stays as it is, so UTF-8 text passes through unchanged and no locale is consulted.
#pragma once

#include <string>
#include <string_view>

namespace zv {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal once both are in ASCII lower case.
bool ascii_iequal(std::string_view a, std::string_view b);
// Whether `text` ends with `suffix`, ASCII case ignored (the whole of `text` may be the suffix).
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace zv
