/*
 * Checks that streaming a signal in blocks gives the same notes as running the model over all of
 * it at once. Synthetic stereo tones go through both paths, and the progress fractions are
 * recorded so that the number and timing of window runs can be compared too. Further tests stop a
 * run from its callback and feed a signal too short for the model.
 */
#include "zorvane-transcribe/src/run/transcribe_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>

#include "zorvane-transcribe/src/run/run_model.h"

namespace zv::transcribe {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NoteEvent and outside the anonymous one. It makes a failed comparison of note lists readable.
void PrintTo(const NoteEvent& n, std::ostream* os) {
  *os << "{" << n.start << " s.." << n.end << " s, pitch " << int(n.pitch) << ", velocity " << int(n.velocity)
      << "}";
}

namespace {

constexpr double kStereoRate = 44100.0;
// Window j's kept rows start at resampled sample 36,352 j: the boundaries between windows, in seconds.
constexpr double kBoundary = 36352.0 / 22050.0;

struct Tone {
  int pitch;
  double from, to;  // seconds
};

// Stereo 44.1 kHz harmonic tones with 10 ms fades.
std::vector<float> stereo_of(const std::vector<Tone>& tones, double seconds) {
  // Sized in whole frames, two floats each. A tone must end within the given seconds, because the
  // loop below writes without a bounds check.
  std::vector<float> out(2 * static_cast<size_t>(seconds * kStereoRate), 0.0f);
  for (const Tone& t : tones) {
    const double f = 440.0 * std::pow(2.0, (t.pitch - 69) / 12.0);
    for (size_t i = static_cast<size_t>(t.from * kStereoRate); i < static_cast<size_t>(t.to * kStereoRate);
         ++i) {
      const double s = i / kStereoRate - t.from;
      // Rises over the first 10 ms and falls over the last 10 ms, which avoids clicks at the edges
      // that could look like extra onsets.
      const double env = std::min({1.0, s / 0.01, (t.to - t.from - s) / 0.01});
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f * h * s) / (h * h);
      // Adds to the left channel so overlapping tones mix; the right then copies the running sum,
      // which keeps both channels equal.
      out[2 * i] += static_cast<float>(0.2 * v * env);
      out[2 * i + 1] = out[2 * i];
    }
  }
  return out;
}

// Takes positions and lengths in frames and shortens the last block to what is left. The start
// must not exceed the frame count, or the unsigned subtraction wraps.
std::span<const float> piece(const std::vector<float>& stereo, size_t at, size_t frames) {
  return std::span<const float>(stereo).subspan(2 * at, 2 * std::min(frames, stereo.size() / 2 - at));
}

// A melody over held notes that cross the boundaries between windows, fed in blocks the way the note
// job feeds decoded audio: the notes, and the progress before each window, are those of the run over the
// whole signal; the windows run while the blocks arrive and the stream never holds more than one
// window's samples.
TEST(TranscribeStream, BlocksGiveTheNotesOfTheWholeSignalRun) {
#ifdef ZV_SLOW_BUILD
  const double seconds = 4.0;  // unoptimised sanitizer builds: three windows
#else
  const double seconds = 7.0;  // five windows
#endif
  std::vector<Tone> tones;
  const int melody[] = {73, 66, 70, 63, 75, 68, 61, 77};
  // Each note lasts 0.4 s in a 0.45 s slot, leaving a 50 ms gap. At 7 s this gives 14 notes, so
  // the eight pitches repeat.
  for (int k = 0; 0.3 + 0.45 * (k + 1) < seconds; ++k)
    tones.push_back({melody[k % 8], 0.3 + 0.45 * k, 0.3 + 0.45 * k + 0.4});
  // Each held tone spans one window boundary, at about 1.65, 3.30 and 4.95 s. Their pitches lie
  // below the melody's, so they can be picked out by pitch.
  const std::vector<Tone> held = {{48, kBoundary - 0.4, kBoundary + 0.5},
                                  {50, 2 * kBoundary - 0.5, 2 * kBoundary + 0.4},
                                  {52, 3 * kBoundary - 0.3, 3 * kBoundary + 0.3}};
  // At 4 s the third held tone, which ends near 5.25 s, is left out.
  for (const Tone& t : held)
    if (t.to < seconds) tones.push_back(t);
  const std::vector<float> stereo = stereo_of(tones, seconds);
  const size_t frames = stereo.size() / 2;

  auto r = transcribe_resampler_new(44100, 2);
  ASSERT_TRUE(r.ok());
  // The odd block length splits a pair of input frames at block edges, so the resampler has to
  // carry a sample over.
  for (size_t at = 0; at < frames; at += 4093) transcribe_resampler(*r, piece(stereo, at, 4093));
  const size_t windows = transcribe_window_count(r->output().size());
  ASSERT_GE(windows, 3u);
  std::vector<double> whole_calls;
  // The comma expression records the fraction and then answers true, so the run continues.
  auto whole =
      transcribe_run_model(std::move(r).value(), [&](double f) { return whole_calls.push_back(f), true; });
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  size_t crossing = 0;
  // A note broken at a boundary fails this test, since one piece would have to start within 50 ms
  // of the tone's start and also last to within 50 ms of its end.
  for (const Tone& t : held)
    for (const NoteEvent& n : *whole)
      if (t.to < seconds && n.pitch == t.pitch && n.start < t.from + 0.05 && n.end > t.to - 0.05) ++crossing;
  ASSERT_EQ(crossing, seconds > 3 * kBoundary + 0.3 ? 3u : 2u) << "each held note found once, whole";

  struct Case {
    size_t block;
    bool length_known;
  };
  // The second case pushes 100,000 frames, or 50,000 resampled samples, which is more than the
  // 36,352 between window starts. It also leaves the length unknown.
  for (const Case c : {Case{4093, true}, Case{100000, false}}) {
    std::vector<double> calls;
    auto s = transcribe_stream_new(44100, 2, c.length_known ? std::optional<uint64_t>(frames) : std::nullopt,
                                   [&](double f) { return calls.push_back(f), true; });
    ASSERT_TRUE(s.ok());
    size_t most_held = 0;
    for (size_t at = 0; at < frames; at += c.block) {
      ASSERT_TRUE(transcribe_stream_push(*s, piece(stereo, at, c.block)).ok());
      // Measured after each push, once the ready windows have run, so it shows what is kept
      // between blocks.
      most_held = std::max(most_held, s->held_samples());
    }
    const size_t while_pushing = calls.size();
    auto notes = transcribe_stream_finish(std::move(s).value());
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(*notes, *whole) << "blocks of " << c.block;
    EXPECT_LT(most_held, static_cast<size_t>(NoteModel::kWindowSamples)) << "blocks of " << c.block;
    if (c.length_known) {
      EXPECT_EQ(calls, whole_calls);
      EXPECT_GE(while_pushing, windows - 2) << "windows run while the blocks arrive";
    } else {
      // Without a length the fraction is known only at the end: for the windows run then.
      EXPECT_EQ(while_pushing, 0u);
      // Fewer calls show that some windows ran silently during the pushes. The check also keeps
      // the subtraction below within the recorded calls, whose tail must match, including the
      // final 1.0.
      ASSERT_LT(calls.size(), whole_calls.size());
      EXPECT_TRUE(
          std::equal(calls.begin(), calls.end(), whole_calls.end() - static_cast<long>(calls.size())));
    }
  }
}

TEST(TranscribeStream, StopsAtTheWindowWhoseCallbackSaysStop) {
  const std::vector<float> stereo = stereo_of({{60, 0.1, 3.9}}, 4.0);
  const size_t frames = stereo.size() / 2;
  // At 44,100 Hz two input frames make one resampled sample, hence the halved count.
  const size_t windows = transcribe_window_count(frames / 2);
  std::vector<double> calls;
  // The size is read after the fraction is recorded, so the first call answers true and the second
  // false.
  auto s =
      transcribe_stream_new(44100, 2, frames, [&](double f) { return calls.push_back(f), calls.size() < 2; });
  ASSERT_TRUE(s.ok());
  std::optional<TranscribeError> stopped;
  for (size_t at = 0; at < frames && !stopped; at += 4096) {
    auto pushed = transcribe_stream_push(*s, piece(stereo, at, 4096));
    if (!pushed.ok()) stopped = pushed.error();
  }
  ASSERT_TRUE(stopped) << "the second window is run while the blocks arrive";
  EXPECT_EQ(stopped->kind, TranscribeError::Kind::cancelled);
  EXPECT_EQ(calls, (std::vector<double>{0.0, 1.0 / static_cast<double>(windows)}));
}

TEST(TranscribeStream, TooShortGivesNoNotesAndNoCallback) {
  int calls = 0;
  // At 22,050 Hz mono, samples pass one to one, so the model sees exactly 1,023, one short of the
  // minimum.
  auto s = transcribe_stream_new(22050, 1, 1023, [&](double) { return ++calls, true; });
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(transcribe_stream_push(*s, std::vector<float>(1023, 0.5f)).ok());
  auto notes = transcribe_stream_finish(std::move(s).value());
  ASSERT_TRUE(notes.ok());
  EXPECT_TRUE(notes->empty());
  EXPECT_EQ(calls, 0);
  // The zero rate is refused by the resampler's own check, passed on by the stream's creation.
  EXPECT_FALSE(transcribe_stream_new(0, 2, std::nullopt, {}).ok());
}

}  // namespace
}  // namespace zv::transcribe
