// Lower-case hexadecimal text of bytes: the form of every content digest the program stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// Two characters per byte, high digit first, no separator or prefix; "abc" gives "616263".
std::string hex_lower_encode(std::span<const std::uint8_t> bytes);
std::string hex_lower_encode(std::string_view bytes);

}  // namespace zv
