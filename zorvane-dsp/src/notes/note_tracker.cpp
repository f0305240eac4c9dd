// Note tracker: a frame of level and pitch every hop during push, all post-processing once in finish.
#include "zorvane-dsp/src/notes/note_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

// A stretch of frames carrying one note. Both bounds index the frame list, not samples; finish
// turns them into seconds at the very end.
struct Run {
  size_t start;
  size_t end;  // exclusive
  int32_t note;
  size_t len() const { return end - start; }
};

// Element at index count/2 of the ascending total order (the upper median for an even count).
float median_of(std::vector<float>& v) {
  // Needs at least one element, since an empty vector would leave mid at end(). Selection also
  // reorders v in place, so callers pass a scratch copy.
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end(), TotalOrderLess{});
  return *mid;
}

// Largest of ℓ[from..to] inclusive, values that are not numbers skipped (-inf when none).
float max_level(const std::vector<NoteFrame>& f, size_t from, size_t to) {
  float m = -std::numeric_limits<float>::infinity();
  for (size_t i = from; i <= to; ++i) m = fmax_nan(m, f[i].level);
  return m;
}

// Measures the newest 2·W samples of the buffer. The caller must have checked that the buffer
// holds that many, or the offset subtraction wraps around.
void make_frame(NoteTracker& t) {
  const size_t w2 = 2 * t.detector.window;
  const std::span<const float> w(t.buffer.data() + (t.buffer.size() - w2), w2);
  float energy = 0.0f;
  for (float s : w) energy += s * s;
  NoteFrame fr;
  // The 1e-12 floor keeps the logarithm finite: digital silence reads as -120 dB.
  fr.level = 10.0f * std::log10(fmax_nan(energy / static_cast<float>(w2), 1e-12f));
  if (auto p = pitch_detector_detect(t.detector, w)) {
    fr.voiced = true;
    // 440 Hz gives 69 and 880 Hz gives 81; fractions of a semitone are kept for the smoothing in
    // finish.
    fr.pitch = 12.0f * std::log2(p->frequency / 440.0f) + 69.0f;
  }
  t.frames.push_back(fr);
}

}  // namespace

NoteTracker note_tracker_new(uint32_t sample_rate, size_t channels, float lowest_hz, float highest_hz) {
  NoteTracker t;
  t.channels = channels == 0 ? 1 : channels;
  // 44100 Hz gives 4, and 96000 / 11025 = 8.7 rounds to 9. The lower bound of 1 keeps low rates
  // from dividing by zero just below.
  t.decimation =
      std::max<size_t>(sat_cast<size_t>(std::round(static_cast<float>(sample_rate) / 11025.0f)), 1);
  t.analysis_rate = static_cast<uint32_t>(sample_rate / t.decimation);
  t.hop = t.analysis_rate / 100;
  const float r = std::max(static_cast<float>(t.analysis_rate), 4000.0f);
  // A quarter of the analysis rate is the highest pitch searched for, so a positive highest_hz
  // leaves at least about four samples per period.
  const float top = fmin_nan(highest_hz, static_cast<float>(t.analysis_rate) * 0.25f);
  t.detector = pitch_detector_with_range(r, lowest_hz, top);
  // Push lets the buffer reach 16·W + 1 samples before trimming it, which is the size reserved
  // here.
  t.buffer.reserve(16 * t.detector.window + 1);
  return t;
}

// The accumulator and both counters live in the tracker, so a decimation block or a hop may span
// several calls.
void note_tracker_push(NoteTracker& t, std::span<const float> samples) {
  const size_t c = t.channels;
  const size_t frames = samples.size() / c;
  const size_t w2 = 2 * t.detector.window;
  const size_t cap = 16 * t.detector.window;
  const float inv_c = static_cast<float>(c);
  const float inv_e = static_cast<float>(t.decimation);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t k = 0; k < c; ++k) sum += samples[f * c + k];
    t.accumulator += sum / inv_c;
    // Averaging a whole block of input frames, rather than picking one of them, acts as a crude
    // low-pass before the rate is reduced.
    if (++t.block_frames < t.decimation) continue;
    t.buffer.push_back(t.accumulator / inv_e);
    t.accumulator = 0.0f;
    t.block_frames = 0;
    ++t.hop_counter;
    // The hop counter also runs while the buffer first fills. With W = 184 and a hop of 110, frame
    // 0 comes at 368 samples and later ones every 110, so frame j is centred on sample W + j·hop;
    // finish relies on this for its times.
    if (t.buffer.size() >= w2 && t.hop_counter >= t.hop) {
      t.hop_counter = 0;
      make_frame(t);
    }
    // Trimming rarely, and down to the 2·W samples the next frame may need, spreads the cost of
    // moving data over many pushes.
    if (t.buffer.size() > cap)
      t.buffer.erase(t.buffer.begin(), t.buffer.end() - static_cast<std::ptrdiff_t>(w2));
  }
}

std::vector<NoteEvent> note_tracker_finish(NoteTracker t) {
  std::vector<NoteFrame>& fr = t.frames;
  const size_t n = fr.size();
  std::vector<NoteEvent> events;
  if (n == 0) return events;

  // Reference level: the 95th percentile of the frame levels.
  std::vector<float> levels(n);
  for (size_t i = 0; i < n; ++i) levels[i] = fr[i].level;
  std::sort(levels.begin(), levels.end(), TotalOrderLess{});
  const float l95 = levels[95 * (n - 1) / 100];

  // The gate follows the loudness of the recording but never drops below -55 dB: a reference of -6
  // gates at -41, while a reference of -60 gates at -55 and silences everything at that level.
  const float gate = fmax_nan(l95 - 35.0f, -55.0f);
  for (NoteFrame& f : fr)
    if (f.level < gate) f.voiced = false;

  std::vector<float> scratch;
  scratch.reserve(21);

  // Octave repair against the median of the surrounding voiced pitches.
  std::vector<float> repaired(n);
  // Medians are taken over the untouched pitches and results go to a separate array, so one
  // correction cannot influence the next.
  for (size_t i = 0; i < n; ++i) {
    repaired[i] = fr[i].pitch;
    if (!fr[i].voiced) continue;
    scratch.clear();
    for (size_t j = (i >= 10 ? i - 10 : 0); j < std::min(i + 11, n); ++j)
      if (fr[j].voiced) scratch.push_back(fr[j].pitch);
    // With fewer than 8 voiced frames around, the median is too weak a witness to move a pitch by
    // an octave.
    if (scratch.size() < 8) continue;
    const float d = fr[i].pitch - median_of(scratch);
    if (d >= 11.2f && d <= 12.8f)
      repaired[i] -= 12.0f;
    else if (d >= -12.8f && d <= -11.2f)
      repaired[i] += 12.0f;
  }

  // Seven-frame median smoothing.
  std::vector<float> smooth(n);
  // The window shrinks at both ends of the track. It contains the voiced frame itself, so the
  // median has at least one value.
  for (size_t i = 0; i < n; ++i) {
    smooth[i] = repaired[i];
    if (!fr[i].voiced) continue;
    scratch.clear();
    for (size_t j = (i >= 3 ? i - 3 : 0); j < std::min(i + 4, n); ++j)
      if (fr[j].voiced) scratch.push_back(repaired[j]);
    smooth[i] = median_of(scratch);
  }

  // Semitones with hysteresis, then runs of equal notes joined across gaps under 5 frames.
  std::vector<Run> runs;
  bool prev_voiced = false;
  int32_t prev_note = 0;
  for (size_t j = 0; j < n; ++j) {
    if (!fr[j].voiced) {
      prev_voiced = false;
      continue;
    }
    int32_t note;
    // After note 60, a pitch of 60.7 stays 60 although it would round to 61; 60.8 switches. An
    // unvoiced frame clears this memory.
    if (prev_voiced && std::fabs(smooth[j] - static_cast<float>(prev_note)) <= 0.75f)
      note = prev_note;
    else
      note = sat_cast<int32_t>(std::round(smooth[j]));
    prev_voiced = true;
    prev_note = note;
    // Since end is exclusive, the difference is the number of frames skipped: 4 extend the run, 5
    // start a new one. A joined run therefore may contain unvoiced frames.
    if (!runs.empty() && runs.back().note == note && j - runs.back().end < 5)
      runs.back().end = j + 1;
    else
      runs.push_back(Run{j, j + 1, note});
  }

  // Re-attack split at level dips of more than 6 dB inside a run.
  std::vector<Run> split;
  for (const Run& r : runs) {
    size_t s = r.start;
    size_t m = s + 5;
    // Starting at s + 5 and stopping while m + 5 is inside the run keeps both five-frame level
    // windows within it.
    while (m + 5 < r.end) {
      const float lm = fr[m].level;
      const bool dip = fr[m - 1].level >= lm && fr[m + 1].level >= lm;
      // The last condition gives the piece before the cut at least 8 frames, so the merge below
      // does not swallow it. The dip frame itself opens the next piece.
      if (dip && lm < max_level(fr, m + 1, m + 5) - 6.0f && lm < max_level(fr, m - 5, m - 1) - 6.0f &&
          m - s > 7) {
        split.push_back(Run{s, m, r.note});
        s = m;
        m = s + 5;
      } else {
        ++m;
      }
    }
    split.push_back(Run{s, r.end, r.note});
  }

  // Short runs that touch a neighbour join it.
  std::vector<Run> merged;
  for (const Run& r : split) {
    if (!merged.empty() && r.start == merged.back().end) {
      Run& p = merged.back();
      if (r.len() < 8) {
        p.end = r.end;
        continue;
      }
      // A short predecessor is an unsettled onset, so the pair takes the later note; in the branch
      // above, a short newcomer takes the earlier one.
      if (p.len() < 8) {
        p.end = r.end;
        p.note = r.note;
        continue;
      }
    }
    merged.push_back(r);
  }

  // Neighbouring runs a semitone apart, one of them short, are one note bent or sung off-pitch.
  std::vector<Run> joined;
  for (const Run& r : merged) {
    if (!joined.empty()) {
      Run& p = joined.back();
      // Notes come from a saturating cast to 32 bits, so their difference is taken in 64 bits to
      // avoid overflow.
      const int64_t diff = static_cast<int64_t>(p.note) - static_cast<int64_t>(r.note);
      if (r.start <= p.end + 4 && (diff == 1 || diff == -1) && std::min(p.len(), r.len()) < 12) {
        // The longer run names the joined note, and a tie keeps the earlier one.
        if (r.len() > p.len()) p.note = r.note;
        p.end = r.end;
        continue;
      }
    }
    joined.push_back(r);
  }

  const double R = static_cast<double>(t.analysis_rate);
  const double W = static_cast<double>(t.detector.window);
  const double hop = static_cast<double>(t.hop);
  for (const Run& r : joined) {
    if (r.len() < 8) continue;
    scratch.clear();
    float loudest = -std::numeric_limits<float>::infinity();
    for (size_t j = r.start; j < r.end; ++j) {
      if (fr[j].voiced) scratch.push_back(smooth[j]);
      loudest = fmax_nan(loudest, fr[j].level);
    }
    if (scratch.empty()) continue;
    NoteEvent ev;
    const float p = std::round(median_of(scratch));
    ev.pitch = static_cast<uint8_t>(std::clamp(sat_cast<int32_t>(p), 0, 127));
    // Maps the 30 dB below the reference onto 1..127: 15 dB under gives 0.5, and 0.5·126 + 1 = 64.
    const float v = (loudest - (l95 - 30.0f)) / 30.0f;
    const float vc = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    ev.velocity = static_cast<uint8_t>(std::clamp(sat_cast<int32_t>(std::round(vc * 126.0f + 1.0f)), 1, 127));
    // An event reaches half a hop beyond the centres of its first and last frames. The clamp
    // matters when half a hop exceeds W.
    ev.start = std::max(0.0, (W + static_cast<double>(r.start) * hop) / R - hop / (2.0 * R));
    ev.end = (W + static_cast<double>(r.end - 1) * hop) / R + hop / (2.0 * R);
    events.push_back(ev);
  }
  return events;
}

}  // namespace zv::dsp
