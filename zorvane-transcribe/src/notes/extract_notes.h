// Reads notes off the model's per-frame activations: segments each key's track, splits it where an onset
// peak comes with a rising note, drops short or weak notes, derives velocities, starts each note at its
// onset peak and removes overtones of louder lower notes.
// A pure function: no state, no I/O, no failure.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "zorvane-transcribe/src/notes/note_event.h"

namespace zv::transcribe {

constexpr int kNoteKeys = 88;                    // piano keys, MIDI 21 to 108
constexpr double kFramesPerSecond = 86.1328125;  // 22,050 Hz / 256 samples

// notes, onsets: rows of kNoteKeys activations, one row a frame. Only the rows present in both
// matrices (and within both spans) are read. Sorted by start, then pitch.
std::vector<NoteEvent> transcribe_extract_notes(std::span<const float> notes, size_t note_rows,
                                                std::span<const float> onsets, size_t onset_rows);

}  // namespace zv::transcribe
