// Percent escapes of addresses (RFC 3986), decoded once: "%252e" becomes "%2e", never ".".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Nothing when an escape is malformed ("%", "%4", "%zz").
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zv
