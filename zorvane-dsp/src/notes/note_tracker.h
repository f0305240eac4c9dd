// Monophonic note tracker: reduces the input to about 11025 Hz, measures level and YIN pitch every 10 ms,
// and at the end turns the pitch track into note events (level gate, octave repair, median smoothing,
// semitone hysteresis, run joining, re-attack splits and merges). A plain value used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-dsp/src/pitch/pitch_detector.h"

namespace zv::dsp {

struct NoteEvent {
  double start = 0.0;    // seconds, at least 0
  double end = 0.0;      // seconds
  uint8_t pitch = 0;     // MIDI note number 0..127
  uint8_t velocity = 1;  // 1..127
};

struct NoteFrame {
  bool voiced = false;
  float pitch = 0.0f;  // fractional MIDI note number, meaningful only when voiced
  float level = 0.0f;  // dB
};

struct NoteTracker {
  size_t channels = 1;
  size_t decimation = 1;
  uint32_t analysis_rate = 0;
  size_t hop = 0;
  float accumulator = 0.0f;
  size_t block_frames = 0;
  size_t hop_counter = 0;
  std::vector<float> buffer;  // most recent analysis samples
  PitchDetector detector;
  std::vector<NoteFrame> frames;
};

NoteTracker note_tracker_new(uint32_t sample_rate, size_t channels, float lowest_hz, float highest_hz);

// Interleaved samples; a trailing partial frame of the slice is ignored.
void note_tracker_push(NoteTracker& tracker, std::span<const float> samples);

// Note events in time order.
std::vector<NoteEvent> note_tracker_finish(NoteTracker tracker);

}  // namespace zv::dsp
