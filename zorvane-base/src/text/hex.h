// Hexadecimal text of bytes: written in lower case, the form of every content digest the program stores;
// read in either case (keys and signatures, percent escapes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// Two characters per byte, high digit first, no separator or prefix; "abc" gives "616263".
std::string hex_lower_encode(std::span<const std::uint8_t> bytes);
std::string hex_lower_encode(std::string_view bytes);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);
// Fills `out` from exactly two digits of either case per byte, high digit first; false for a text of
// another length or with any other character (then `out` holds nothing meaningful).
bool hex_decode(std::string_view text, std::span<std::uint8_t> out);

}  // namespace zv
