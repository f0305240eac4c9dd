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

void NoteExtractor::push(std::span<const float> notes, std::span<const float> onsets, size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    Row& row = ring_[rows_ % 3];
    std::copy_n(notes.begin() + static_cast<std::ptrdiff_t>(r * kNoteKeys), kNoteKeys, row.note.begin());
    std::copy_n(onsets.begin() + static_cast<std::ptrdiff_t>(r * kNoteKeys), kNoteKeys, row.onset.begin());
    // A frame is read once the next one is known: the split test looks one frame ahead.
    if (rows_ > 0) step(rows_ - 1, &row);
    ++rows_;
  }
}

void NoteExtractor::step(size_t f, const Row* next) {
  const Row& row = ring_[f % 3];
  const Row* prev = f > 0 ? &ring_[(f - 1) % 3] : nullptr;
  for (int k = 0; k < kNoteKeys; ++k) {
    Walk& w = walks_[k];
    if (!w.active) {
      if (!(row.note[k] > kActive)) continue;
      w = Walk{true, f, f};
    }
    walk(w, k, f, row, prev, next);
  }
}

void NoteExtractor::walk(Walk& w, int k, size_t f, const Row& row, const Row* prev, const Row* next) {
  if (f - w.start < kStartSearch) w.first_onsets[f - w.start] = row.onset[k];
  const float v = row.note[k];
  if (!(v > kActive)) {
    // The third consecutive low frame ends the note; the scan goes on after it, over low frames only.
    if (w.gap == kMaxGap) {
      end_note(w, k);
    } else {
      ++w.gap;
    }
    return;
  }
  // The onset head also rises as a note fades out; a peak only starts a new note where the note
  // activation rises with it, else it would cut off the fading tail. prev exists: f >= start + 4.
  const float o = row.onset[k];
  const bool peak_onset = f >= w.start + kMinSplit && o > kOnsetPeak && o >= prev->onset[k] &&
                          (!next || o > next->onset[k]) && v > prev->note[k];
  if (peak_onset) {
    // f starts the next note: the frames between the last high one and f are low.
    end_note(w, k);
    w = Walk{true, f, f};
    w.first_onsets[0] = o;
  }
  w.sum += v;
  w.peak = std::max(w.peak, v);
  w.gap = 0;
  w.last = f;
}

void NoteExtractor::end_note(Walk& w, int k) {
  w.active = false;
  const size_t e = w.last + 1;
  const size_t length = e - w.start;
  if (length < kMinLength || !(w.peak >= kMinPeak)) return;
  const float mean = std::clamp(w.sum / static_cast<float>(length), 0.0f, 1.0f);
  const float velocity = std::clamp(round_half_away(mean * 97.0f + 30.0f), 0.0f, 255.0f);
  // The note activation crosses the threshold two to three frames before the sound starts; the onset
  // head peaks on it. The start moves to that peak; length and velocity stay those of start..e.
  size_t start = w.start;
  float onset_peak = kOnsetStart;
  for (size_t i = 0; i < kStartSearch; ++i)
    if (w.first_onsets[i] > onset_peak) {
      onset_peak = w.first_onsets[i];
      start = w.start + i;
    }
  found_.push_back({static_cast<double>(start) / kFramesPerSecond, static_cast<double>(e) / kFramesPerSecond,
                    static_cast<uint8_t>(k + 21), sat_cast<uint8_t>(velocity)});
}

std::vector<NoteEvent> NoteExtractor::finish() && {
  if (rows_ > 0) step(rows_ - 1, nullptr);
  for (int k = 0; k < kNoteKeys; ++k)
    if (walks_[k].active) end_note(walks_[k], k);

  // Overtones: tested against the whole list, so a removed note still removes notes above it.
  std::array<std::vector<const NoteEvent*>, 128> by_pitch;
  for (const NoteEvent& m : found_) by_pitch[m.pitch].push_back(&m);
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
  for (const NoteEvent& n : found_)
    if (!is_overtone(n)) kept.push_back(n);

  // Within one key the notes never overlap and their starts strictly increase, so start and pitch
  // order every note, whatever order the keys ended them in.
  std::stable_sort(kept.begin(), kept.end(), [](const NoteEvent& x, const NoteEvent& y) {
    const int c = total_order_cmp(x.start, y.start);
    return c != 0 ? c < 0 : x.pitch < y.pitch;
  });
  return kept;
}

std::vector<NoteEvent> transcribe_extract_notes(std::span<const float> notes, size_t note_rows,
                                                std::span<const float> onsets, size_t onset_rows) {
  const size_t rows = std::min({note_rows, onset_rows, notes.size() / kNoteKeys, onsets.size() / kNoteKeys});
  NoteExtractor x;
  x.push(notes, onsets, rows);
  return std::move(x).finish();
}

}  // namespace zv::transcribe
