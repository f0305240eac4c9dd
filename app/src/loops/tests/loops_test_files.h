// Generated audio and folder reads shared by the loop tool's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace zv::loops_test {

// Interleaved stereo noise from a fixed seed (left and right apart), uniform in [-level, level).
inline std::vector<float> noise(double seconds, std::uint32_t rate, float level, std::uint32_t seed) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate) * 2);
  std::uint32_t x = seed;
  for (auto& v : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 2.0f * level;
  }
  return s;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zv::loops_test
