// Reads notes off the model's per-frame activations: segments each key's track, splits it where an onset
// peak comes with a rising note, drops short or weak notes, derives velocities, starts each note at its
// onset peak and removes overtones of louder lower notes.
// No I/O, no failure. The extractor takes the rows as the model run makes them, so a whole song's
// matrices are never held: it keeps three rows and the state of the note each key is in.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "zorvane-transcribe/src/notes/note_event.h"

namespace zv::transcribe {

constexpr int kNoteKeys = 88;                    // piano keys, MIDI 21 to 108
constexpr double kFramesPerSecond = 86.1328125;  // 22,050 Hz / 256 samples

class NoteExtractor {
 public:
  // notes, onsets: `rows` rows of kNoteKeys activations each, the frames that follow those pushed before.
  void push(std::span<const float> notes, std::span<const float> onsets, size_t rows);
  // The notes of every row pushed, sorted by start, then pitch.
  std::vector<NoteEvent> finish() &&;

 private:
  struct Row {
    std::array<float, kNoteKeys> note, onset;
  };
  // The note a key is in while its frames are walked.
  struct Walk {
    bool active = false;
    size_t start = 0, last = 0;
    float sum = 0.0f, peak = 0.0f;
    int gap = 0;
    std::array<float, 4> first_onsets{};  // onsets of the note's first frames, where its start may move
  };
  // Frame f of every key, with frame f - 1 and, unless f is the last row, frame f + 1.
  void step(size_t f, const Row* next);
  void walk(Walk& w, int k, size_t f, const Row& row, const Row* prev, const Row* next);
  void end_note(Walk& w, int k);

  std::array<Row, 3> ring_{};  // frame f at ring_[f % 3]
  size_t rows_ = 0;            // rows pushed
  std::array<Walk, kNoteKeys> walks_{};
  std::vector<NoteEvent> found_;
};

// The extractor over two whole matrices. Only the rows present in both (and within both spans) are read.
std::vector<NoteEvent> transcribe_extract_notes(std::span<const float> notes, size_t note_rows,
                                                std::span<const float> onsets, size_t onset_rows);

}  // namespace zv::transcribe
