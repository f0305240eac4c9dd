// Incompressible test bytes, the same for the same seed: a download's or a package's content that no
// compression shrinks and whose every byte a comparison checks.
#pragma once

#include <cstdint>
#include <string>

namespace zv::testing {

inline std::string pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

}  // namespace zv::testing
