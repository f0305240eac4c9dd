// Standard base64 (RFC 4648, with padding) for byte payloads carried in JSON lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

std::string base64_encode(const std::vector<uint8_t>& bytes);
// Absent when the text is not valid padded base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace zv
