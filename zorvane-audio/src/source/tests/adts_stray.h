// Test fixtures: ADTS streams with stray packets in them, built from a clean stream's bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zv::audio::testing {

// A packet with an ADTS header (the length set to `length`) and a payload the AAC decoder refuses: a
// program config element of 45 stereo elements, which FFmpeg's decoder answers "not implemented", or
// noise, which it answers "invalid data".
inline std::vector<std::uint8_t> stray_adts(const std::uint8_t* header, std::size_t length,
                                            bool not_implemented) {
  std::vector<std::uint8_t> p(header, header + 7);
  p[3] = static_cast<std::uint8_t>((p[3] & 0xFC) | ((length >> 11) & 3));
  p[4] = static_cast<std::uint8_t>(length >> 3);
  p[5] = static_cast<std::uint8_t>((p[5] & 0x1F) | ((length & 7) << 5));
  std::string bits;
  const auto put = [&bits](unsigned value, int n) {
    bits += std::bitset<32>(value).to_string().substr(static_cast<std::size_t>(32 - n));
  };
  if (not_implemented) {
    put(5, 3);                                                    // a program config element
    put(0, 4);                                                    // its tag
    put(1, 2);                                                    // AAC LC
    put(4, 4);                                                    // 44.1 kHz
    put(15, 4), put(15, 4), put(15, 4);                           // front, side and back elements
    put(0, 2), put(0, 3), put(0, 4);                              // no LFE, data or coupling elements
    put(0, 3);                                                    // no mono, stereo or matrix mixdown
    for (unsigned k = 0; k < 45; ++k) put(1, 1), put(k % 16, 4);  // stereo elements 0 to 15
  }
  while (bits.size() % 8 != 0) bits += '0';
  for (std::size_t i = 0; i < bits.size(); i += 8)
    p.push_back(static_cast<std::uint8_t>(std::bitset<8>(bits.substr(i, 8)).to_ulong()));
  std::mt19937 rng(9);
  while (p.size() < length) p.push_back(static_cast<std::uint8_t>(rng()));
  return p;
}

// Inserts `count` copies of a stray packet before ADTS frame `at`.
inline std::vector<std::uint8_t> with_strays(const std::vector<std::uint8_t>& clean, std::size_t at,
                                             std::size_t count, bool not_implemented) {
  std::size_t pos = 0;
  for (std::size_t index = 0; index < at && pos + 7 <= clean.size(); ++index)
    pos += ((clean[pos + 3] & 3u) << 11) | (clean[pos + 4] << 3) | (clean[pos + 5] >> 5);
  std::vector<std::uint8_t> out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(pos));
  const auto stray = stray_adts(&clean[pos], 2000, not_implemented);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), stray.begin(), stray.end());
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(pos), clean.end());
  return out;
}

}  // namespace zv::audio::testing
