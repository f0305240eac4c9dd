#include "zorvane-transcribe/src/notes/extract_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

namespace zv::transcribe {

// Failures show notes in frames, the unit the cases are written in.
void PrintTo(const NoteEvent& n, std::ostream* os) {
  *os << "{frames " << n.start * kFramesPerSecond << ".." << n.end * kFramesPerSecond << ", pitch "
      << int(n.pitch) << ", velocity " << int(n.velocity) << "}";
}

namespace {

// Note and onset activations for a number of frames, all zero to begin with.
struct Activations {
  explicit Activations(size_t rows)
      : rows(rows), note(rows * kNoteKeys, 0.0f), onset(rows * kNoteKeys, 0.0f) {}
  float& a(size_t f, int pitch) { return note[f * kNoteKeys + (pitch - 21)]; }
  float& o(size_t f, int pitch) { return onset[f * kNoteKeys + (pitch - 21)]; }
  void fill(int pitch, size_t from, size_t count, float v) {
    for (size_t f = from; f < from + count; ++f) a(f, pitch) = v;
  }
  // A run of high frames whose velocity comes out as the one asked for: one frame at 0.9, the rest set
  // so that the mean gives it.
  void note_with_velocity(int pitch, size_t from, size_t count, int velocity) {
    const double mean = (velocity - 30) / 97.0;
    const float rest = static_cast<float>((mean * count - 0.9) / (count - 1));
    fill(pitch, from, count, rest);
    a(from, pitch) = 0.9f;
  }
  std::vector<NoteEvent> extract() const { return transcribe_extract_notes(note, rows, onset, rows); }
  size_t rows;
  std::vector<float> note, onset;
};

double at(size_t frame) {
  return static_cast<double>(frame) / 86.1328125;
}

TEST(ExtractNotes, NothingFromShortOrQuietInput) {
  EXPECT_TRUE(transcribe_extract_notes({}, 0, {}, 0).empty());
  Activations short_input(7);
  short_input.fill(60, 0, 7, 0.9f);
  EXPECT_TRUE(short_input.extract().empty());
  Activations quiet(100);
  quiet.fill(60, 0, 100, 0.3f);  // not above the threshold
  EXPECT_TRUE(quiet.extract().empty());
}

TEST(ExtractNotes, LengthAndPeakLimits) {
  struct Case {
    size_t frames;
    float value;
    bool kept;
  };
  for (const Case c : {Case{8, 0.5f, true}, Case{7, 0.5f, false}, Case{8, 0.49f, false}}) {
    Activations act(40);
    act.fill(60, 10, c.frames, c.value);
    const auto notes = act.extract();
    ASSERT_EQ(notes.size(), c.kept ? 1u : 0u) << c.frames << " frames at " << c.value;
    if (c.kept) {
      EXPECT_EQ(notes[0], (NoteEvent{at(10), at(18), 60, 79}));  // mean 0.5 gives 78.5, rounded up
    }
  }
}

TEST(ExtractNotes, GapsAreBridgedUpToTwoFrames) {
  Activations act(60);
  act.fill(60, 0, 5, 1.0f);
  act.fill(60, 7, 3, 1.0f);  // frames 5 and 6 are low: bridged, counted in the length
  act.fill(64, 0, 5, 1.0f);
  act.fill(64, 8, 8, 1.0f);  // three low frames end the first piece (too short) at frame 5
  const auto notes = act.extract();
  ASSERT_EQ(notes.size(), 2u);
  // Mean over the length with the gap: 8 / 10 gives 0.8 × 97 + 30 = 107.6.
  EXPECT_EQ(notes[0], (NoteEvent{at(0), at(10), 60, 108}));
  EXPECT_EQ(notes[1], (NoteEvent{at(8), at(16), 64, 127}));
}

TEST(ExtractNotes, NoteRunningToTheLastRowEndsThere) {
  Activations act(30);
  act.fill(70, 12, 18, 1.0f);
  const auto notes = act.extract();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].end, at(30));
  EXPECT_EQ(notes[0].velocity, 127);
}

TEST(ExtractNotes, VelocityOfAThinNoteWithGaps) {
  Activations act(30);
  // H H L L H H L L H H at 0.5: the sum 3 over a length of 10 gives a mean of 0.3, velocity 59.
  for (size_t f : {0u, 1u, 4u, 5u, 8u, 9u}) act.a(f, 50) = 0.5f;
  const auto notes = act.extract();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (NoteEvent{at(0), at(10), 50, 59}));
}

// Key 60 over 40 frames; each case draws its own activations.
TEST(ExtractNotes, OnsetPeaksSplitRisingNotesAndMoveStarts) {
  struct Case {
    const char* what;
    std::function<void(Activations&)> draw;
    std::vector<NoteEvent> want;
  };
  const auto flat = [](Activations& act, size_t frames) { act.fill(60, 0, frames, 0.8f); };
  const Case cases[] = {
      {"a peak 3 frames in is too close to split, and becomes the start",
       [&](Activations& act) {
         flat(act, 20);
         act.o(3, 60) = 0.9f;
       },
       {{at(3), at(20), 60, 108}}},
      {"a peak 4 frames in splits a rising note; the 4-frame first piece is dropped",
       [&](Activations& act) {
         flat(act, 20);
         act.a(4, 60) = 0.9f;
         act.o(4, 60) = 0.9f;
       },
       {{at(4), at(20), 60, 108}}},
      {"the same peak over a steady note does not split",
       [&](Activations& act) {
         flat(act, 20);
         act.o(4, 60) = 0.9f;
       },
       {{at(0), at(20), 60, 108}}},
      {"a peak over a fading tail does not cut it off",
       [&](Activations& act) {
         act.fill(60, 0, 14, 0.8f);
         const float tail[] = {0.7f, 0.6f, 0.5f, 0.45f, 0.4f, 0.35f};
         for (size_t f = 0; f < 6; ++f) act.a(14 + f, 60) = tail[f];
         act.o(15, 60) = 0.6f;
       },
       {{at(0), at(20), 60, 99}}},
      {"an onset rising over two frames splits at its peak",
       [&](Activations& act) {
         flat(act, 30);
         act.o(12, 60) = 0.9f;
         act.o(13, 60) = 0.95f;
         act.a(13, 60) = 0.9f;
       },
       {{at(0), at(13), 60, 108}, {at(13), at(30), 60, 108}}},
      {"onsets of 0.3 or less, or past the first 4 frames, leave the start",
       [&](Activations& act) {
         flat(act, 20);
         act.o(2, 60) = 0.3f;
         act.o(5, 60) = 0.45f;
       },
       {{at(0), at(20), 60, 108}}},
      {"the largest onset of the first 4 frames wins",
       [&](Activations& act) {
         flat(act, 20);
         act.o(1, 60) = 0.4f;
         act.o(2, 60) = 0.7f;
         act.o(3, 60) = 0.6f;
       },
       {{at(2), at(20), 60, 108}}},
      {"length test, end and velocity are those of the frames before the move",
       [&](Activations& act) {
         act.fill(60, 10, 8, 0.5f);
         act.o(13, 60) = 0.8f;
       },
       {{at(13), at(18), 60, 79}}},
  };
  for (const Case& c : cases) {
    Activations act(40);
    c.draw(act);
    EXPECT_EQ(act.extract(), c.want) << c.what;
  }
}

TEST(ExtractNotes, VelocityFromTheMeanActivation) {
  for (const auto& [value, velocity] : {std::pair{1.0f, 127}, std::pair{0.5f, 79}, std::pair{0.75f, 103}}) {
    Activations act(20);
    act.fill(40, 0, 10, value);
    const auto notes = act.extract();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].velocity, velocity) << value;
  }
}

TEST(ExtractNotes, OvertonesOfLouderLowerNotesAreRemoved) {
  struct Case {
    int interval;
    int upper_velocity;
    bool removed;
  };
  const Case cases[] = {{12, 76, true}, {12, 77, false}, {19, 76, true}, {24, 70, true},
                        {28, 76, true}, {7, 66, false},  {16, 66, false}};
  for (const Case& c : cases) {
    Activations act(80);
    act.note_with_velocity(48, 0, 60, 100);
    act.note_with_velocity(48 + c.interval, 10, 30, c.upper_velocity);
    const auto notes = act.extract();
    ASSERT_EQ(notes.size(), c.removed ? 1u : 2u)
        << "interval " << c.interval << ", velocity " << c.upper_velocity;
    EXPECT_EQ(notes[0].pitch, 48);
    EXPECT_EQ(notes[0].velocity, 100);
    if (!c.removed) {
      EXPECT_EQ(notes[1].velocity, c.upper_velocity);
    }
  }
}

TEST(ExtractNotes, OverlapMustCoverSeventyPercentOfTheUpperNote) {
  for (const auto& [start, removed] : {std::pair{size_t(40), true}, std::pair{size_t(47), false}}) {
    Activations act(120);
    act.note_with_velocity(48, 0, 60, 120);
    act.note_with_velocity(60, start, 20, 66);  // 20 frames: at least 14 must lie inside the lower note
    EXPECT_EQ(act.extract().size(), removed ? 1u : 2u) << start;
  }
}

TEST(ExtractNotes, ARemovedNoteStillRemovesTheNotesAboveIt) {
  Activations act(80);
  act.note_with_velocity(48, 0, 60, 126);
  act.note_with_velocity(60, 0, 60, 90);  // an octave above 48, loud enough to remove 79 below
  act.note_with_velocity(79, 0, 60, 70);  // 60 + 19; 48 + 31 is no harmonic interval
  const auto notes = act.extract();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].pitch, 48);
}

TEST(ExtractNotes, SortedByStartThenPitch) {
  Activations act(60);
  act.fill(72, 5, 10, 0.9f);
  act.fill(50, 5, 10, 0.9f);
  act.fill(61, 2, 10, 0.9f);
  act.fill(50, 30, 10, 0.9f);
  const auto notes = act.extract();
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].pitch, 61);
  EXPECT_EQ(notes[1].pitch, 50);
  EXPECT_EQ(notes[2].pitch, 72);
  EXPECT_EQ(notes[3].pitch, 50);
  EXPECT_EQ(notes[3].start, at(30));
}

TEST(ExtractNotes, ReadsOnlyRowsPresentInBothMatrices) {
  Activations act(30);
  act.fill(60, 0, 30, 0.9f);
  // An onset matrix shorter than the note matrix bounds the rows read.
  const auto notes =
      transcribe_extract_notes(act.note, 30, std::span<const float>(act.onset).first(20 * kNoteKeys), 20);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].end, at(20));
}

// Rows given in pieces, as the model run hands them over window by window, give the notes of the whole
// matrices: the look-ahead of the split test and the state of every key carry over from one piece to the
// next, whatever the piece size. Random tracks: notes with gaps, onset peaks that split, overtones.
TEST(ExtractNotes, RowsInPiecesGiveTheNotesOfTheWholeMatrices) {
  const size_t rows = 700;
  Activations act(rows);
  uint32_t seed = 12345;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int pitch = 21; pitch <= 108; ++pitch) {
    bool high = false;
    for (size_t f = 0; f < rows; ++f) {
      if (uniform() < 0.12f) high = !high;
      act.a(f, pitch) = high ? 0.31f + 0.69f * uniform() : 0.3f * uniform();
      const float u = uniform();
      act.o(f, pitch) = u * u * u;
    }
  }
  const std::vector<NoteEvent> whole = act.extract();
  ASSERT_GT(whole.size(), 200u);
  for (const size_t piece : {1, 2, 3, 7, 142, 700}) {
    NoteExtractor x;
    for (size_t at = 0; at < rows; at += piece) {
      const size_t n = std::min(piece, rows - at);
      x.push(std::span<const float>(act.note).subspan(at * kNoteKeys, n * kNoteKeys),
             std::span<const float>(act.onset).subspan(at * kNoteKeys, n * kNoteKeys), n);
    }
    EXPECT_EQ(std::move(x).finish(), whole) << "pieces of " << piece << " rows";
  }
}

}  // namespace
}  // namespace zv::transcribe
