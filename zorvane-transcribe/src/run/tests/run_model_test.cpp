#include "zorvane-transcribe/src/run/run_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zorvane-transcribe/src/model/note_model.h"
#include "zorvane-transcribe/src/notes/extract_notes.h"

namespace zv::transcribe {
namespace {

constexpr double kPi = 3.14159265358979323846;

TranscribeResampler resampled(const std::vector<float>& mono) {
  auto r = transcribe_resampler_new(22050, 1);
  EXPECT_TRUE(r.ok());
  transcribe_resampler(*r, mono);
  return std::move(r).value();
}

std::vector<float> tone(size_t n, double hz) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / 22050.0));
  return x;
}

TEST(TranscribeRunModel, TooShortGivesNoNotesAndNoCallback) {
  int calls = 0;
  auto r = transcribe_run_model(resampled(std::vector<float>(1023, 0.5f)), [&](double) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(calls, 0);
}

TEST(TranscribeRunModel, CancelledBeforeTheFirstWindow) {
  std::vector<double> calls;
  auto r = transcribe_run_model(resampled(tone(50000, 440)), [&](double f) {
    calls.push_back(f);
    return false;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TranscribeError::Kind::cancelled);
  EXPECT_EQ(calls, std::vector<double>{0.0});
}

TEST(TranscribeRunModel, ProgressBeforeEachWindowAndAtTheEnd) {
  std::vector<double> calls;
  // 1,024 samples: one window, 4 frames. The answer to the final call is ignored.
  auto r = transcribe_run_model(resampled(tone(1024, 440)), [&](double f) {
    calls.push_back(f);
    return f < 1.0;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, (std::vector<double>{0.0, 1.0}));
}

TEST(TranscribeActivations, RowsAreWholeFramesAndWindowsStitchWithoutGaps) {
  auto model = NoteModel::load();
  ASSERT_TRUE(model.ok()) << model.error();
  struct Case {
    size_t samples, windows, rows;
  };
#ifdef ZV_SLOW_BUILD
  const Case cases[] = {{1024, 1, 4}, {36608, 2, 143}};
#else
  const Case cases[] = {{1024, 1, 4}, {36352, 1, 142}, {36607, 1, 142}, {36608, 2, 143}};
#endif
  for (const Case c : cases) {
    const std::vector<float> x = tone(c.samples, 330);
    size_t windows = 0;
    auto act = transcribe_activations(x, [&](double) { return ++windows, true; });
    ASSERT_TRUE(act.ok());
    EXPECT_EQ(windows, c.windows) << c.samples;
    EXPECT_EQ(act->rows, c.rows);
    ASSERT_EQ(act->notes.size(), c.rows * kNoteKeys);
    ASSERT_EQ(act->onsets.size(), c.rows * kNoteKeys);
    if (c.windows != 2) continue;
    // Row 142 is frame 15 of the second window, which starts 3,840 samples before input sample 36,352.
    std::vector<float> w(NoteModel::kWindowSamples, 0.0f);
    for (size_t k = 0; k < w.size() && 36352 - 3840 + k < x.size(); ++k) w[k] = x[36352 - 3840 + k];
    auto direct = model->run(w);
    ASSERT_TRUE(direct.ok());
    for (int k = 0; k < kNoteKeys; ++k) {
      EXPECT_EQ(act->notes[142 * kNoteKeys + k], direct->note[15 * kNoteKeys + k]);
      EXPECT_EQ(act->onsets[142 * kNoteKeys + k], direct->onset[15 * kNoteKeys + k]);
    }
  }
}

// A melody of twelve harmonic notes, 0.4 s each with 10 ms fades, after a short silence, decoded the way
// the library hands it over (stereo at the file's rate): every note found once at its pitch, starting
// within 12 ms of its first sample and losing at most one frame at its end.
TEST(TranscribeRunModel, MelodyNotesStartOnTimeAtCommonRates) {
  // Leaps both ways; the sixth note's fade-out lifts its onset activation above 0.5 while it decays.
  const int melody[] = {60, 55, 64, 57, 67, 59, 71, 62, 74, 65, 76, 79};
  const double lead = 0.25, note_seconds = 0.4, fade = 0.01, frame = 1.0 / kFramesPerSecond;
#ifdef ZV_SLOW_BUILD
  const uint32_t rates[] = {48000};  // unoptimised sanitizer builds: the rate that weights straddling samples
#else
  const uint32_t rates[] = {44100, 48000};
#endif
  for (const uint32_t rate : rates) {
    const size_t per_note = static_cast<size_t>(rate * note_seconds);
    std::vector<float> stereo(2 * static_cast<size_t>(rate * lead), 0.0f);
    for (int m : melody) {
      const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
      for (size_t i = 0; i < per_note; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * kPi * f * h * t) / (h * h);
        const double env = std::min({1.0, t / fade, (note_seconds - t) / fade});
        stereo.insert(stereo.end(), 2, static_cast<float>(0.3 * v * env));
      }
    }
    stereo.resize(stereo.size() + 2 * static_cast<size_t>(rate * lead), 0.0f);
    auto r = transcribe_resampler_new(rate, 2);
    ASSERT_TRUE(r.ok());
    for (size_t at = 0; at < stereo.size(); at += 4096)
      transcribe_resampler(
          *r, std::span<const float>(stereo).subspan(at, std::min<size_t>(4096, stereo.size() - at)));
    auto notes = transcribe_run_model(std::move(r).value(), {});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    ASSERT_EQ(notes->size(), std::size(melody)) << rate << " Hz";
    for (size_t k = 0; k < std::size(melody); ++k) {
      const NoteEvent& n = (*notes)[k];
      const double onset = lead + k * note_seconds, end = onset + note_seconds;
      std::printf("%u Hz, note %zu: start %+.1f ms, end %+.1f ms\n", rate, k, (n.start - onset) * 1e3,
                  (n.end - end) * 1e3);
      EXPECT_EQ(n.pitch, melody[k]) << rate << " Hz, note " << k;
      EXPECT_NEAR(n.start, onset, 0.012) << rate << " Hz, note " << k;
      EXPECT_GE(n.end, end - frame) << rate << " Hz, note " << k;
    }
  }
}

// A scale of harmonic tones, each note 0.5 s, given as stereo 44.1 kHz audio the way the library decodes.
TEST(TranscribeRunModel, TranscribesASequenceOfNotes) {
  const double rate = 44100.0, note_seconds = 0.5;
#ifdef ZV_SLOW_BUILD
  const int first = 60, last = 67;  // unoptimised sanitizer builds: two windows' worth
#else
  const int first = 48, last = 84;
#endif
  const size_t per_note = static_cast<size_t>(rate * note_seconds);
  std::vector<float> stereo;
  for (int m = first; m <= last; ++m) {
    const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
    for (size_t i = 0; i < per_note; ++i) {
      const double t = i / rate;
      double v = 0;
      for (int h = 1; h <= 5; ++h) v += std::sin(2 * kPi * f * h * t) / (h * h);
      // A short attack and release so that consecutive notes are separate events.
      const double env = std::min({1.0, t / 0.005, (note_seconds - t) / 0.02});
      const float s = static_cast<float>(0.3 * v * env);
      stereo.push_back(s);
      stereo.push_back(s);
    }
  }
  auto r = transcribe_resampler_new(44100, 2);
  ASSERT_TRUE(r.ok());
  for (size_t at = 0; at < stereo.size(); at += 8192)
    transcribe_resampler(
        *r, std::span<const float>(stereo).subspan(at, std::min<size_t>(8192, stereo.size() - at)));
  auto notes = transcribe_run_model(std::move(r).value(), [](double) { return true; });
  ASSERT_TRUE(notes.ok()) << notes.error().message;

  const int expected = last - first + 1;
  // Starts sit on the model's onset peaks: within a frame of the frame that holds the note's first sample.
  auto score = [&](double early, double late) {
    std::vector<bool> found(expected, false);
    size_t correct = 0;
    for (const NoteEvent& n : *notes) {
      const int index = n.pitch - first;
      const double expected_frame = std::floor(index * note_seconds * 22050.0 / 256.0);
      const double offset = n.start * kFramesPerSecond - expected_frame;
      if (index >= 0 && index < expected && offset >= -early - 1e-9 && offset <= late + 1e-9 &&
          !found[index]) {
        ++correct;
        found[index] = true;
      }
    }
    const double precision = notes->empty() ? 0.0 : static_cast<double>(correct) / notes->size();
    return std::pair{precision, static_cast<double>(correct) / expected};
  };
  const auto [p1, r1] = score(1, 1);
  std::printf("notes found %zu of %d; within 1 frame: precision %.3f, recall %.3f\n", notes->size(), expected,
              p1, r1);
  EXPECT_GE(p1, 0.95);
  EXPECT_GE(r1, 0.95);
}

}  // namespace
}  // namespace zv::transcribe
