/*
 * Tests the section finder on synthetic songs, without any audio. make_song turns a list of
 * section types into the band energies and chroma frames that the finder expects, and analyse runs
 * it with the matching frame timing. The tests check boundaries, part numbers and roles for known
 * forms, and then the limits: short songs, more parts than a byte can number, and total silence.
 * The last one checks the row similarity by itself.
 */
#include "zorvane-dsp/src/music/song_structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace zv::dsp {
namespace {

using Role = SectionRole;

// A section type: a pitch-class set, a spectral tilt and a level. A perfectly flat spectrum has no
// shape at all (a zero vector), so every type is tilted.
struct Timbre {
  // Pitch classes used as chroma indices; 0 is C.
  std::vector<int> pcs;
  double tilt;   // dB per band
  double level;  // dB
};

struct Song {
  std::vector<BandSecond> bands;
  std::vector<StructureChroma> chroma;
  double duration;
};

// Sections of `seconds` each; chroma frames every 0.1 s at offset 0.15 s.
Song make_song(const std::vector<Timbre>& types, const std::vector<int>& form, size_t seconds) {
  Song s;
  for (int t : form) {
    const Timbre& tb = types[static_cast<size_t>(t)];
    for (size_t sec = 0; sec < seconds; ++sec) {
      BandSecond b;
      b.frames = 10;
      // The factor 10 cancels the 10 frames per second, so the level per frame depends on the type
      // alone.
      for (size_t k = 0; k < 8; ++k) b.energy[k] = 10.0 * std::pow(10.0, (tb.level + tb.tilt * k) / 10.0);
      s.bands.push_back(b);
    }
  }
  // The extra half second has no row; it shows that the last section ends at the duration and not
  // at a whole second.
  s.duration = static_cast<double>(s.bands.size()) + 0.5;
  const double hop = 0.1, offset = 0.15;
  for (size_t m = 0;; ++m) {
    const double t = m * hop + offset;
    if (t >= s.duration) break;
    const size_t sec = static_cast<size_t>(t);
    StructureChroma c{};
    // Frames in the final half second stay empty, as form has no entry for them.
    if (sec < s.bands.size()) {
      const Timbre& tb = types[static_cast<size_t>(form[sec / seconds])];
      for (int pc : tb.pcs) c[static_cast<size_t>(pc)] = 1.0f;
    }
    s.chroma.push_back(c);
  }
  return s;
}

// Hop and offset must equal those in make_song, or the chroma would slide against the bands.
std::vector<MusicSection> analyse(const Song& s) {
  return song_structure_sections(s.bands, s.chroma, 0.1, 0.15, s.duration);
}

const std::vector<Timbre> kTypes = {
    {{0, 4, 7}, -3.0, -30.0},   // intro-like: C major, dark
    {{9, 0, 4}, 0.5, -24.0},    // A minor
    {{5, 9, 0}, 2.0, -14.0},    // F major, bright and loud
    {{7, 11, 2}, -1.0, -28.0},  // G major
    {{2, 5, 9}, 1.0, -20.0},    // D minor
};

std::vector<int> parts_of(const std::vector<MusicSection>& secs) {
  std::vector<int> p;
  for (const auto& s : secs) p.push_back(s.part);
  return p;
}

TEST(SongStructure, ShortSongsAreOneSection) {
  // 19.99 s has 19 whole seconds, enough to pass the row count, so the 20 s limit decides it.
  for (double d : {0.0, 12.0, 19.99}) {
    const auto secs = song_structure_sections({}, {}, 0.1, 0.15, d);
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(secs[0], (MusicSection{0.0, d, 0, std::nullopt})) << d;
  }
}

TEST(SongStructure, FormsAndRoles) {
  struct Case {
    std::vector<int> form;
    std::vector<int> parts;
    std::vector<std::optional<Role>> roles;
  };
  // In the second form only type 0 repeats, so it is the chorus although it is the quietest, and
  // there is no verse. In the third, types 0 and 1 both occur twice beside the louder type 4; the
  // earlier one becomes the verse and the other gets no role.
  const Case cases[] = {
      {{0, 1, 2, 1, 2, 3},
       {0, 1, 2, 1, 2, 3},
       {Role::Intro, Role::Verse, Role::Chorus, Role::Verse, Role::Chorus, Role::Outro}},
      {{0, 1, 0, 3, 0},
       {0, 1, 0, 2, 0},
       {Role::Chorus, Role::Bridge, Role::Chorus, Role::Bridge, Role::Chorus}},
      {{0, 1, 0, 1, 4, 3, 4},
       {0, 1, 0, 1, 2, 3, 2},
       {Role::Verse, std::nullopt, Role::Verse, std::nullopt, Role::Chorus, Role::Bridge, Role::Chorus}},
  };
  for (const Case& c : cases) {
    const Song song = make_song(kTypes, c.form, 10);
    const auto secs = analyse(song);
    // Stops the test here on a wrong count, because the loop below indexes the expected roles by
    // section.
    ASSERT_EQ(secs.size(), c.form.size());
    EXPECT_EQ(parts_of(secs), c.parts);
    for (size_t j = 0; j < secs.size(); ++j) {
      EXPECT_EQ(secs[j].start, 10.0 * j);
      EXPECT_EQ(secs[j].end, j + 1 == secs.size() ? song.duration : 10.0 * (j + 1));
      EXPECT_EQ(secs[j].role, c.roles[j]) << j;
    }
  }
}

TEST(SongStructure, PartNumbersSaturateAt255) {
  // 320 sections of 8 s, each with its own random four-note chroma and random band levels.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> db(-40.0, -10.0);
  std::vector<BandSecond> bands;
  std::vector<StructureChroma> chroma;
  for (int sec = 0; sec < 320; ++sec) {
    std::vector<int> pcs(12);
    for (int k = 0; k < 12; ++k) pcs[k] = k;
    std::shuffle(pcs.begin(), pcs.end(), rng);
    StructureChroma c{};
    for (int k = 0; k < 4; ++k) c[static_cast<size_t>(pcs[k])] = 1.0f;
    BandSecond b;
    b.frames = 10;
    for (double& e : b.energy) e = std::pow(10.0, db(rng) / 10.0);
    for (int s = 0; s < 8; ++s) bands.push_back(b);
    for (int m = 0; m < 80; ++m) chroma.push_back(c);  // hop 0.1 s, offset 0
  }
  const double duration = static_cast<double>(bands.size());
  const auto secs = song_structure_sections(bands, chroma, 0.1, 0.0, duration);
  // More than 256 sections are needed to reach the limit of the part number.
  ASSERT_GT(secs.size(), 270u);
  const auto parts = parts_of(secs);
  EXPECT_EQ(*std::max_element(parts.begin(), parts.end()), 255);
  // A counter that wrapped could also show a maximum of 255; several sections sharing it point to
  // saturation.
  EXPECT_GT(std::count(parts.begin(), parts.end(), 255), 1);
  EXPECT_EQ(secs.back().end, duration);
}

TEST(SongStructure, SilenceSharesOnePart) {
  // Zero energy and no chroma make each row silent. Silent rows have similarity 1, so each section
  // matches part 0.
  std::vector<BandSecond> bands(60);
  const auto secs = song_structure_sections(bands, {}, 0.1, 0.15, 60.0);
  ASSERT_FALSE(secs.empty());
  EXPECT_EQ(secs.back().end, 60.0);
  for (const auto& s : secs) {
    EXPECT_EQ(s.part, 0);
    // A single section would not repeat, and would have no role.
    if (secs.size() >= 2) {
      EXPECT_EQ(s.role, Role::Chorus);
    }
  }
}

TEST(SongStructure, RowSimilarity) {
  StructureRow silent;
  silent.silent = true;
  StructureRow a;
  a.chroma[0] = 1.0;
  a.shape[0] = 1.0;
  a.level = -20.0;
  StructureRow b = a;
  // 12 dB lower with the rest equal, so only the level factor of e^-1 remains.
  b.level = -32.0;
  EXPECT_EQ(structure_row_similarity(silent, silent), 1.0);
  EXPECT_EQ(structure_row_similarity(silent, a), 0.0);
  EXPECT_DOUBLE_EQ(structure_row_similarity(a, a), 1.0);
  EXPECT_DOUBLE_EQ(structure_row_similarity(a, b), std::exp(-1.0));
  StructureRow c = a;
  c.chroma = {};
  c.chroma[1] = 1.0;
  c.shape[0] = -1.0;
  EXPECT_DOUBLE_EQ(structure_row_similarity(a, c), 0.0);  // orthogonal chroma, opposite shape
}

}  // namespace
}  // namespace zv::dsp
