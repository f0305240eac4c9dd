/*
 * Checks the note tracker in two ways: through real audio pushed in slices, and through hand-made
 * frames that skip the audio stage. The audio tests cover decimation, framing and the handling of
 * incomplete stereo frames. The hand-made tracks go straight into the tracker's frame list before
 * finish runs, so each threshold of the post-processing can be hit exactly, usually with one case
 * on either side of it. Expected times follow from the window, hop and analysis rate that the
 * constructor derives for 44.1 kHz.
 */
#include "zorvane-dsp/src/notes/note_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zv::dsp {
namespace {

// Stereo 44.1 kHz: `lead` s of silence, `len` s of a sine, `tail` s of silence.
std::vector<float> tone_in_silence(double freq, double lead, double len, double tail, double amp = 0.5) {
  const double rate = 44100.0;
  // The casts truncate, so a length meant to be a whole number of frames needs a tiny surplus
  // against rounding, as the 1e-9 in the short-input test provides.
  const size_t a = static_cast<size_t>(lead * rate), b = static_cast<size_t>(len * rate),
               c = static_cast<size_t>(tail * rate);
  std::vector<float> out(2 * (a + b + c), 0.0f);
  for (size_t i = 0; i < b; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / rate));
    out[2 * (a + i)] = v;
    out[2 * (a + i) + 1] = v;
  }
  return out;
}

// At 11025 Hz, 11025 / 60 = 183.75 rounds up to a window of 184 and 11025 / 1500 = 7.35 rounds
// down to a lag of 7. The 96000 Hz case divides by 9 and truncates 10666.7.
TEST(NoteTracker, Construction) {
  const NoteTracker v = note_tracker_new(44100, 2, 60.0f, 1500.0f);
  EXPECT_EQ(v.decimation, 4u);
  EXPECT_EQ(v.analysis_rate, 11025u);
  EXPECT_EQ(v.hop, 110u);
  EXPECT_EQ(v.detector.window, 184u);
  EXPECT_EQ(v.detector.min_lag, 7u);
  const NoteTracker b = note_tracker_new(44100, 2, 30.0f, 400.0f);
  EXPECT_EQ(b.detector.window, 368u);
  EXPECT_EQ(b.detector.min_lag, 27u);
  EXPECT_EQ(note_tracker_new(48000, 0, 60.0f, 1500.0f).analysis_rate, 12000u);
  EXPECT_EQ(note_tracker_new(96000, 1, 60.0f, 1500.0f).analysis_rate, 10666u);
  EXPECT_EQ(note_tracker_new(48000, 0, 60.0f, 1500.0f).channels, 1u);
}

TEST(NoteTracker, OneSecondOfA440InSilence) {
  NoteTracker t = note_tracker_new(44100, 2, 60.0f, 1500.0f);
  const auto s = tone_in_silence(440.0, 0.5, 1.0, 0.5);
  // 4096 is even, so no slice cuts a stereo frame and nothing is dropped along the way.
  for (size_t i = 0; i < s.size(); i += 4096)
    note_tracker_push(t, std::span(s).subspan(i, std::min<size_t>(4096, s.size() - i)));
  const auto ev = note_tracker_finish(std::move(t));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].pitch, 69);
  EXPECT_EQ(ev[0].velocity, 127);
  // The tolerance is about three hops, because a window straddling the edge of the tone may or may
  // not count as voiced.
  EXPECT_NEAR(ev[0].start, 0.5, 0.03);
  EXPECT_NEAR(ev[0].end, 1.5, 0.03);
}

TEST(NoteTracker, ShortInputAndPartialFrames) {
  NoteTracker t = note_tracker_new(44100, 2, 60.0f, 1500.0f);
  // 367 analysis samples: one short of 2·W, so no frame at all.
  const auto s = tone_in_silence(440.0, 0.0, 367.0 * 4 / 44100.0 + 1e-9, 0.0);
  note_tracker_push(t, s);
  EXPECT_EQ(t.buffer.size(), 367u);
  EXPECT_TRUE(t.frames.empty());
  EXPECT_TRUE(note_tracker_finish(std::move(t)).empty());

  // Slices of 7 samples use 3 stereo frames each and drop the odd sample.
  NoteTracker u = note_tracker_new(44100, 2, 60.0f, 1500.0f);
  const std::vector<float> seven(7, 0.25f);
  // Four slices of 3 frames make 12 input frames, or 3 analysis samples at a decimation of 4. This
  // holds only if the partly filled block survives from one call to the next.
  for (int i = 0; i < 4; ++i) note_tracker_push(u, seven);
  EXPECT_EQ(u.buffer.size(), 3u);
  EXPECT_FLOAT_EQ(u.buffer[0], 0.25f);
}

// Post-processing from a hand-made pitch track (W = 184, hop = 110, R = 11025).
struct Seg {
  size_t count;
  float pitch;  // NAN = unvoiced
  float level;
};

// Construction still matters although no audio is pushed: finish takes the window, hop and
// analysis rate from the tracker to compute times.
std::vector<NoteEvent> track(std::initializer_list<Seg> segs) {
  NoteTracker t = note_tracker_new(44100, 2, 60.0f, 1500.0f);
  for (const Seg& s : segs)
    for (size_t i = 0; i < s.count; ++i)
      t.frames.push_back(NoteFrame{!std::isnan(s.pitch), s.pitch, s.level});
  return note_tracker_finish(std::move(t));
}

std::vector<int> pitches(const std::vector<NoteEvent>& ev) {
  std::vector<int> p;
  for (const auto& e : ev) p.push_back(e.pitch);
  return p;
}

TEST(NoteTracker, RunsSplitsAndMerges) {
  const float U = NAN;
  struct Case {
    const char* name;
    std::vector<NoteEvent> events;
    std::vector<int> expected;
  };
  // Events are computed while this array is built; the loop below just compares. In the gating
  // cases the reference is -6 dB, so the gate sits at -41: -42 is silenced and -40 is kept. For
  // the dip cases the limit is -16, which -20 passes and -15 does not.
  const Case cases[] = {
      {"octave jump repaired", track({{30, 60.0f, -10}, {1, 72.0f, -10}, {30, 60.0f, -10}}), {60}},
      {"7-frame run alone is dropped",
       track({{40, U, -120}, {7, 64.0f, -10}, {40, U, -120}, {30, 60.0f, -10}}),
       {60}},
      {"7-frame run absorbed by the next", track({{40, U, -120}, {7, 64.0f, -10}, {30, 67.0f, -10}}), {67}},
      {"re-attack after a dip", track({{12, 60.0f, -10}, {1, 60.0f, -20}, {12, 60.0f, -10}}), {60, 60}},
      {"dip too shallow", track({{12, 60.0f, -10}, {1, 60.0f, -15}, {12, 60.0f, -10}}), {60}},
      {"dip too early", track({{6, 60.0f, -10}, {1, 60.0f, -20}, {18, 60.0f, -10}}), {60}},
      {"semitone neighbours, one short", track({{30, 60.0f, -10}, {2, U, -10}, {10, 61.0f, -10}}), {60}},
      {"semitone neighbours, both long", track({{30, 60.0f, -10}, {2, U, -10}, {14, 61.0f, -10}}), {60, 61}},
      {"gap of 5 breaks the run", track({{10, 60.0f, -10}, {5, U, -10}, {10, 60.0f, -10}}), {60, 60}},
      {"gap of 4 joins", track({{10, 60.0f, -10}, {4, U, -10}, {10, 60.0f, -10}}), {60}},
      {"36 dB below reference gated", track({{100, 60.0f, -6}, {20, U, -120}, {20, 64.0f, -42}}), {60}},
      {"34 dB below reference kept", track({{100, 60.0f, -6}, {20, U, -120}, {20, 64.0f, -40}}), {60, 64}},
      {"below -55 dB always gated", track({{100, 60.0f, -60}, {20, 64.0f, -56}}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pitches(c.events), c.expected) << c.name;
}

TEST(NoteTracker, EventTimesAndVelocity) {
  // The reference level is -6 dB and the gate -41, so the quieter middle note at -21 survives and
  // differs in velocity alone.
  const auto ev =
      track({{20, 69.0f, -6}, {20, NAN, -120}, {20, 57.0f, -21}, {20, NAN, -120}, {100, 62.0f, -6}});
  ASSERT_EQ(ev.size(), 3u);
  const double R = 11025.0, W = 184.0, hop = 110.0;
  // Frame 0 is centred on sample 184, and half a hop earlier is sample 129, about 11.7 ms. The
  // event ends half a hop after frame 19, the last of its 20.
  EXPECT_DOUBLE_EQ(ev[0].start, (W - hop / 2) / R);
  EXPECT_DOUBLE_EQ(ev[0].end, (W + 19 * hop) / R + hop / (2 * R));
  EXPECT_EQ(ev[0].velocity, 127);
  EXPECT_EQ(ev[1].velocity, 64);  // 15 dB under the reference: round(0.5·126 + 1)
  EXPECT_DOUBLE_EQ(ev[1].start, (W + 40 * hop) / R - hop / (2 * R));
  EXPECT_EQ(ev[2].velocity, 127);
}

}  // namespace
}  // namespace zv::dsp
