// Song structure: one feature row per whole second (chroma, spectral shape, level), a checkerboard
// novelty curve over the row similarities for the section boundaries, part numbers from the best match
// among earlier sections, and roles from how often and how loud each part recurs. A pure function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zv::dsp {

// One second of octave-band energy (eight bands, 44 Hz to 11314 Hz).
struct BandSecond {
  std::array<double, 8> energy{};  // sum of squared magnitudes of the band's bins over the frames
  uint32_t frames = 0;             // transform frames whose centre lies in this second
};

struct StructureRow {
  std::array<double, 12> chroma{};  // unit length, or all zero
  std::array<double, 8> shape{};    // band levels in dB minus their mean, unit length unless flat
  double level = 0.0;               // dB per transform frame
  bool silent = false;
};

enum class SectionRole : uint8_t { Intro, Verse, Chorus, Bridge, Outro };

// "intro", "verse", "chorus", "bridge", "outro".
std::string_view section_role_name(SectionRole r) noexcept;

struct MusicSection {
  double start = 0.0;  // whole seconds
  double end = 0.0;    // the last section ends at the duration
  uint8_t part = 0;    // in order of first appearance; past 255 parts the number stays 255
  std::optional<SectionRole> role;
  bool operator==(const MusicSection&) const = default;
};

using StructureChroma = std::array<float, 12>;

// Chroma frame m lies at m·hop + offset seconds. Sections cover 0 to the duration without gaps.
std::vector<MusicSection> song_structure_sections(std::span<const BandSecond> bands,
                                                  std::span<const StructureChroma> chroma, double hop,
                                                  double offset, double duration);

// In [0, 1] and symmetric.
double structure_row_similarity(const StructureRow& a, const StructureRow& b) noexcept;

}  // namespace zv::dsp
