// One transcribed note: the record the library stores in a file's note chart.
#pragma once

#include <cstdint>

namespace zv::transcribe {

struct NoteEvent {
  double start = 0.0;    // seconds: start frame / 86.1328125
  double end = 0.0;      // seconds: (last frame of the note + 1) / 86.1328125
  uint8_t pitch = 0;     // MIDI pitch, 21 to 108
  uint8_t velocity = 0;  // 30 to 127

  friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

}  // namespace zv::transcribe
