// Unicode lower-case mapping of UTF-8 text (full mapping, root locale), for comparisons that ignore case.
#pragma once

#include <string>
#include <string_view>

namespace zv::zmod {

// The text is well-formed UTF-8 (every JSON string is).
std::string unicode_lower(std::string_view text);

}  // namespace zv::zmod
