// Fresh project and track identifiers: 16 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zv {

// Keyed SipHash-1-3 of (now in ms, 8 bytes little-endian; process id, 4 bytes little-endian). The
// 128-bit key is drawn from getrandom once per thread and its first half goes up by one on every call,
// so two calls within one millisecond still differ. Any thread.
std::string new_id();

// SipHash-1-3 with a 64-bit output (libcrypto's MAC); the key is its two halves as 16 little-endian
// bytes. Nothing when libcrypto cannot run it.
std::optional<std::uint64_t> siphash13(const std::array<std::uint8_t, 16>& key,
                                       std::span<const std::uint8_t> data);

}  // namespace zv
