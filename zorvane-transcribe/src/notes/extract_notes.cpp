#include "zorvane-transcribe/src/notes/extract_notes.h"

#include <algorithm>
#include <array>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::transcribe {
namespace {

constexpr float kActive = 0.3f;     // a frame belongs to a note while above this
constexpr int kMaxGap = 2;          // low frames tolerated inside a note
constexpr float kOnsetPeak = 0.5f;  // an onset above this can split a note
constexpr size_t kMinSplit = 4;     // frames after the start before a split may happen
constexpr size_t kMinLength = 8;    // frames
constexpr float kMinPeak = 0.5f;
constexpr size_t kStartSearch = 4;   // first frames of a note searched for its onset peak
constexpr float kOnsetStart = 0.3f;  // an onset peak above this moves the start
constexpr std::array<int, 4> kHarmonics = {12, 19, 24, 28};

}  // namespace

std::vector<NoteEvent> transcribe_extract_notes(std::span<const float> notes, size_t note_rows,
                                                std::span<const float> onsets, size_t onset_rows) {
  const size_t rows = std::min({note_rows, onset_rows, notes.size() / kNoteKeys, onsets.size() / kNoteKeys});
  auto a = [&](size_t f, int k) { return notes[f * kNoteKeys + k]; };
  auto o = [&](size_t f, int k) { return onsets[f * kNoteKeys + k]; };

  std::vector<NoteEvent> found;
  for (int k = 0; k < kNoteKeys; ++k) {
    size_t c = 0;
    while (c < rows) {
      if (!(a(c, k) > kActive)) {
        ++c;
        continue;
      }
      const size_t s = c;
      float sum = 0.0f, peak = 0.0f;
      int gap = 0;
      size_t last = s;
      for (size_t f = s; f < rows; ++f) {
        const float v = a(f, k);
        if (v > kActive) {
          // The onset head also rises as a note fades out; a peak only starts a new note where the note
          // activation rises with it, else it would cut off the fading tail.
          const bool peak_onset = f >= s + kMinSplit && o(f, k) > kOnsetPeak && o(f, k) >= o(f - 1, k) &&
                                  (f + 1 == rows || o(f, k) > o(f + 1, k)) && v > a(f - 1, k);
          if (peak_onset) break;  // f starts the next note
          sum += v;
          peak = std::max(peak, v);
          gap = 0;
          last = f;
        } else {
          if (gap == kMaxGap) break;
          ++gap;
        }
      }
      const size_t e = last + 1;
      const size_t length = e - s;
      if (length >= kMinLength && peak >= kMinPeak) {
        const float mean = std::clamp(sum / static_cast<float>(length), 0.0f, 1.0f);
        const float velocity = std::clamp(round_half_away(mean * 97.0f + 30.0f), 0.0f, 255.0f);
        // The note activation crosses the threshold two to three frames before the sound starts; the
        // onset head peaks on it. The start moves to that peak; length and velocity stay those of s..e.
        size_t start = s;
        float onset_peak = kOnsetStart;
        for (size_t f = s; f < s + kStartSearch; ++f)
          if (o(f, k) > onset_peak) {
            onset_peak = o(f, k);
            start = f;
          }
        found.push_back({static_cast<double>(start) / kFramesPerSecond,
                         static_cast<double>(e) / kFramesPerSecond, static_cast<uint8_t>(k + 21),
                         sat_cast<uint8_t>(velocity)});
      }
      c = e;
    }
  }

  // Overtones: tested against the whole list, so a removed note still removes notes above it.
  std::array<std::vector<const NoteEvent*>, 128> by_pitch;
  for (const NoteEvent& m : found) by_pitch[m.pitch].push_back(&m);
  auto is_overtone = [&](const NoteEvent& n) {
    for (int d : kHarmonics) {
      if (n.pitch < d) continue;
      for (const NoteEvent* m : by_pitch[n.pitch - d]) {
        const double overlap = std::min(n.end, m->end) - std::max(n.start, m->start);
        if (overlap >= 0.7 * (n.end - n.start) &&
            static_cast<float>(m->velocity) - 30.0f >= 1.5f * (static_cast<float>(n.velocity) - 30.0f))
          return true;
      }
    }
    return false;
  };
  std::vector<NoteEvent> kept;
  for (const NoteEvent& n : found)
    if (!is_overtone(n)) kept.push_back(n);

  std::stable_sort(kept.begin(), kept.end(), [](const NoteEvent& x, const NoteEvent& y) {
    const int c = total_order_cmp(x.start, y.start);
    return c != 0 ? c < 0 : x.pitch < y.pitch;
  });
  return kept;
}

}  // namespace zv::transcribe
