// Chord recognition over the chroma frames of a whole file: 84 chords (12 roots × 7 qualities) and a
// no-chord state, matched by correlation against harmonic templates with quality, key and bass biases,
// and decoded by a Viterbi search with a fixed penalty per chord change. Pure computation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorvane-dsp/src/analysis/feature_analyzer.h"

namespace zv::dsp {

// The order fixes the state numbering: state = 12·quality + root, 84 = no chord.
enum class ChordQuality : uint8_t { Maj, Min, Dom7, Maj7, Min7, Dim, Sus4 };
inline constexpr int kChordQualities = 7;
inline constexpr int kChordStates = 85;
inline constexpr int kNoChordState = 84;

// "maj", "min", "7", "maj7", "m7", "dim", "sus4".
std::string_view chord_quality_name(ChordQuality q) noexcept;

struct ChordSegment {
  double start = 0.0;  // seconds
  double end = 0.0;
  std::optional<ChordQuality> quality;  // absent: no chord
  std::optional<uint8_t> root;          // pitch class, present exactly with the quality
  bool operator==(const ChordSegment&) const = default;
};

using Chroma12 = std::array<float, 12>;

// `bass` is empty or as long as `chroma`. Segments touch and never repeat a chord back to back.
std::vector<ChordSegment> chords_recognize(std::span<const Chroma12> chroma, std::span<const Chroma12> bass,
                                           double offset, double hop, double duration);

// Tunes and folds the analyzer's 36-bin frames; empty unless frame collection was on.
std::vector<ChordSegment> feature_analyzer_chords(const FeatureAnalyzer& analyzer, double duration);

}  // namespace zv::dsp
