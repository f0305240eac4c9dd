// Musical key from 12 pitch-class sums: Pearson correlation against the Krumhansl-Kessler profiles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zv::dsp {

enum class KeyMode : uint8_t { Major, Minor };

struct MusicalKey {
  uint8_t tonic = 0;  // pitch class 0 = C .. 11 = B
  KeyMode mode = KeyMode::Major;
  bool operator==(const MusicalKey&) const = default;
};

// The stored form: tonic for a major key, tonic + 12 for a minor key (0..23).
inline uint8_t musical_key_number(MusicalKey k) noexcept {
  return static_cast<uint8_t>(k.tonic + (k.mode == KeyMode::Minor ? 12 : 0));
}

// Absent when the sums are (nearly) silent or no candidate correlates at 0.6 or more.
std::optional<MusicalKey> key_detect(const std::array<double, 12>& chroma_sums) noexcept;

}  // namespace zv::dsp
