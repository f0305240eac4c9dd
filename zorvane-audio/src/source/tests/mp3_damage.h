// Test fixtures: raw MP3 streams with random bytes between their frames, built from a clean stream's bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "zorvane-audio/src/source/tests/fixtures.h"

namespace zv::audio::testing {

// Length of the layer III frame (MPEG-1, 2 or 2.5) whose header starts at `h`, 0 when it is none.
inline std::size_t mp3_frame_length(const std::uint8_t* h) {
  static const int kbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE6) != 0xE2) return 0;
  const int version = (h[1] >> 3) & 3, rate_bits = (h[2] >> 2) & 3;
  if (version == 1 || rate_bits == 3) return 0;
  const int br = (version == 3 ? kbps1 : kbps2)[h[2] >> 4], sr = rates[version][rate_bits];
  if (br == 0) return 0;
  return static_cast<std::size_t>((version == 3 ? 144000 : 72000) * br / sr + ((h[2] >> 1) & 1));
}

// `out`, made once: the MP3 `clean` with 100 to 700 random bytes (from `seed`) after every `every`th frame,
// and in every other such run a false frame sync: the 4 bytes of `sync`, or without them the header of the
// frame just before.
inline std::filesystem::path mp3_with_junk(const std::filesystem::path& clean,
                                           const std::filesystem::path& out, int every, unsigned seed,
                                           std::optional<std::vector<std::uint8_t>> sync = std::nullopt) {
  if (std::filesystem::exists(out)) return out;
  const std::vector<std::uint8_t> in = read_bytes(clean);
  std::vector<std::uint8_t> b;
  std::mt19937 rng(seed);
  std::size_t i = 0;
  if (in.size() > 10 && std::memcmp(in.data(), "ID3", 3) == 0)
    i = 10 + ((in[6] << 21) | (in[7] << 14) | (in[8] << 7) | in[9]);
  b.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
  for (int frame = 1; i + 4 <= in.size(); ++frame) {
    const std::size_t len = mp3_frame_length(&in[i]);
    if (len == 0 || i + len > in.size()) break;
    b.insert(b.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
             in.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
    if (frame % every != 0) continue;
    std::vector<std::uint8_t> junk(100 + rng() % 600);
    for (auto& x : junk) x = static_cast<std::uint8_t>(rng());
    if (frame % (2 * every) == 0) {
      const std::size_t at = rng() % (junk.size() - 4);
      const std::uint8_t* h = sync ? sync->data() : &in[i - len];
      std::copy(h, h + 4, junk.begin() + static_cast<std::ptrdiff_t>(at));
    }
    b.insert(b.end(), junk.begin(), junk.end());
  }
  write_bytes(out, b);
  return out;
}

}  // namespace zv::audio::testing
