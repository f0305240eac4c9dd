/*
 * Checks the shared engine state through its helpers: the defaults, the packing of metronome
 * settings into one word, the mastering write count, and the limits on gains and peaks. The
 * metronome's tempo travels beside the word, not in it, so unpacking takes it as a second
 * argument.
 */
#include "zorvane-audio/src/mixer/engine_shared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::audio {
namespace {

using dsp::BeatLevel;

TEST(EngineShared, Defaults) {
  auto s = engine_shared_defaults();
  // From the low end: 4 beats, no count-in, then from bit 16 two bits per beat, where the final B
  // gives beat one level 3 and the A digits give the other fifteen level 2.
  EXPECT_EQ(s->metronome_word.load(), 0x0000AAAAAAAB0004ull);
  EXPECT_EQ(s->metronome_bpm.load(), 120.0f);
  EXPECT_EQ(s->metronome_volume.load(), 1.0f);
  EXPECT_EQ(s->volume.load(), 1.0f);
  EXPECT_EQ(s->monitor_gain.load(), 0.0f);
  EXPECT_EQ(s->mastering_version.load(), 0u);
  EXPECT_FALSE(s->mastering_settings.on);
  EXPECT_TRUE(s->mastering_settings.limiter.on);
  EXPECT_EQ(s->output_rate.load(), 0u);
  EXPECT_FALSE(s->playing.load());
  EXPECT_EQ(s->monitor_input, nullptr);
}

TEST(EngineShared, MetronomeWordPacking) {
  dsp::MetronomeSettings m;
  m.beats = 3;
  m.subdivision = dsp::BeatSubdivision::Triplets;
  m.sound = dsp::ClickSound::Wood;
  m.countInBars = 2;
  m.accents.fill(BeatLevel::Mute);
  m.accents[0] = BeatLevel::Accent;
  m.accents[1] = m.accents[2] = BeatLevel::Soft;
  // 3 beats, plus 2 << 5 for triplets, 1 << 8 for wood and 2 << 10 for the count-in make 0x943;
  // the accents 3, 1, 1 make 0x17 from bit 16, and muted beats add zero.
  EXPECT_EQ(metronome_word_pack(m), 0x170943u);
  EXPECT_EQ(metronome_word_unpack(0x170943u, m.bpm), m);

  // Sanitized on the way in: beats 0 -> 1, count-in 12 -> 8, tempo NaN -> 120.
  auto s = engine_shared_defaults();
  dsp::MetronomeSettings bad;
  bad.beats = 0;
  bad.countInBars = 12;
  bad.bpm = std::numeric_limits<float>::quiet_NaN();
  metronome_settings_pack(*s, bad);
  const uint64_t w = s->metronome_word.load();
  // Beats fill the low five bits; the count-in has four bits from bit 10.
  EXPECT_EQ(w & 0x1F, 1u);
  EXPECT_EQ((w >> 10) & 0xF, 8u);
  EXPECT_EQ(s->metronome_bpm.load(), 120.0f);

  // Reading: 0 is the defaults; subdivision 5..7 is none; sound bits other than 1 are beep.
  EXPECT_EQ(metronome_word_unpack(0, 300.0f), dsp::metronome_settings_sanitize(dsp::MetronomeSettings{}));
  // 4 beats with subdivision 6 and sound 3, both outside the defined values; the beats and the
  // tempo still have to survive.
  const auto odd = metronome_word_unpack(0x4 | (6u << 5) | (3u << 8), 90.0f);
  EXPECT_EQ(odd.subdivision, dsp::BeatSubdivision::None);
  EXPECT_EQ(odd.sound, dsp::ClickSound::Beep);
  EXPECT_EQ(odd.bpm, 90.0f);
  EXPECT_EQ(metronome_word_unpack(0x4 | (1u << 8), 90.0f).sound, dsp::ClickSound::Wood);
}

TEST(EngineShared, MasteringWritesBumpTheVersionAfterEachWrite) {
  auto s = engine_shared_defaults();
  dsp::Mastering m;
  m.on = true;
  m.width = std::numeric_limits<float>::quiet_NaN();  // sanitized to its default
  mastering_settings_write(*s, m);
  mastering_settings_write(*s, m);
  // Two identical writes count as two, so the version tells how often settings were written, not
  // whether they changed.
  EXPECT_EQ(s->mastering_version.load(), 2u);
  const auto back = mastering_settings_read(*s);
  EXPECT_TRUE(back.on);
  EXPECT_EQ(back.width, 1.0f);
}

TEST(EngineShared, GainsAreSanitizedAndPeaksRaised) {
  EXPECT_EQ(sanitize_gain(-1.0f), 0.0f);
  EXPECT_EQ(sanitize_gain(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(sanitize_gain(4.0f), 4.0f);
  // Infinity is capped, while NaN above becomes silence.
  EXPECT_EQ(sanitize_gain(std::numeric_limits<float>::infinity()), kMaxGain);
  AtomicF32 peak;
  peak.raise_to(0.5f);
  peak.raise_to(0.25f);
  // Neither a lower value nor NaN may replace the held 0.5.
  peak.raise_to(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(peak.load(), 0.5f);
  // Taking the peak returns it and restarts the hold from zero in one step.
  EXPECT_EQ(peak.exchange(0.0f), 0.5f);
  EXPECT_EQ(peak.load(), 0.0f);
}

}  // namespace
}  // namespace zv::audio
