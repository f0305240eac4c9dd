#include "zorvane-audio/src/mixer/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "zorvane-audio/src/mixer/tests/mixer_harness.h"

namespace zv::audio {
namespace {

using testing::MixerHarness;

std::vector<float> sine(std::size_t frames, double hz, double amp, double rate = 48000) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate));
    v[2 * i + 1] = static_cast<float>(amp * std::cos(2 * M_PI * hz * i / rate));
  }
  return v;
}

constexpr std::size_t kRamp = 240;  // 5 ms at 48 kHz

TEST(Mixer, ChainOffIsTheInputDelayedByTheLookAhead) {
  MixerHarness h;
  const uint32_t L = h.mixer->latency_frames();
  EXPECT_EQ(L, 96u);  // 2 ms at 48 kHz
  const auto a = sine(10000, 441, 0.5);
  h.play(true);
  h.push(h.make_state({a}));
  const auto out = h.run(8000);
  // Once the fade-in and the track ramp (5 ms each) have settled, the output is bit-exact.
  for (std::size_t i = L + kRamp; i < 8000; ++i) {
    ASSERT_EQ(out[2 * i], a[2 * (i - L)]) << i;
    ASSERT_EQ(out[2 * i + 1], a[2 * (i - L) + 1]) << i;
  }
  // The first frames ramp up from silence.
  for (std::size_t i = 0; i < L; ++i) ASSERT_EQ(out[2 * i], 0.0f);
  EXPECT_EQ(h.shared->played_frames.load(), 8000u);
}

// Rings refilled while they play wrap at every place against the device blocks; the output must be the
// same continuous signal whatever the split (an odd capacity splits frames too).
TEST(Mixer, RingsThatWrapMidBlockPlayInOrder) {
  struct Case {
    std::size_t ring_samples;
    std::size_t push_frames;
  };
  const Case cases[] = {{2 * 700, 300}, {2 * 700 + 1, 300}, {2 * 1031, 256}, {2 * 256, 256}};
  const std::size_t total = 6000;
  const auto a = sine(total + 2000, 441, 0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ring_samples);
    MixerHarness h;
    const uint32_t L = h.mixer->latency_frames();
    auto* s = new PlaySet();
    s->status = std::make_shared<StreamStatus>();
    auto ring = std::make_shared<SpscRing<float>>(c.ring_samples);
    s->tracks.push_back(TrackSlot{ring, std::make_shared<TrackMix>(), {}, {}});
    h.play(true);
    h.push(s);
    std::size_t fed = 0;
    std::vector<float> out;
    while (out.size() < 2 * total) {
      while (ring->free_space() >= 2 * c.push_frames) {
        ring->push_some(a.data() + 2 * fed, 2 * c.push_frames);
        fed += c.push_frames;
      }
      const auto block = h.run(256);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(h.shared->underruns.load(), 0u);
    for (std::size_t i = L + kRamp; i < total; ++i) {
      ASSERT_EQ(out[2 * i], a[2 * (i - L)]) << i;
      ASSERT_EQ(out[2 * i + 1], a[2 * (i - L) + 1]) << i;
    }
  }
}

TEST(Mixer, AMonitorRingThatWrapsPlaysInOrder) {
  MixerHarness h(48000, 256);
  auto monitor = std::make_shared<SpscRing<float>>(2 * 700);
  h.mixer->attach_monitor(monitor);
  h.shared->monitor_gain.store(1.0f);
  const auto a = sine(6000, 300, 0.5);
  std::vector<float> out;
  for (std::size_t fed = 0; fed + 256 <= 6000; fed += 256) {
    monitor->push_some(a.data() + 2 * fed, 2 * 256);
    const auto block = h.run(256);
    out.insert(out.end(), block.begin(), block.end());
  }
  // No play set: the monitor alone, not delayed by the chain, once its 5 ms ramp has settled.
  for (std::size_t i = kRamp; i < out.size() / 2; ++i) {
    ASSERT_EQ(out[2 * i], a[2 * i]) << i;
    ASSERT_EQ(out[2 * i + 1], a[2 * i + 1]) << i;
  }
}

TEST(Mixer, SoloAndMute) {
  const auto t1 = sine(6000, 300, 0.3), t2 = sine(6000, 500, 0.3), t3 = sine(6000, 700, 0.3);
  struct Case {
    bool solo[3];
    bool mute[3];
    int heard;  // index of the only track heard, -1 for silence
  };
  const Case cases[] = {
      {{false, true, false}, {false, false, false}, 1},
      {{false, true, false}, {true, false, true}, 1},
      {{true, false, false}, {true, false, false}, -1},  // mute wins over solo
  };
  for (const auto& c : cases) {
    MixerHarness h;
    h.play(true);
    PlaySet* s = h.make_state({t1, t2, t3});
    for (int i = 0; i < 3; ++i) {
      s->tracks[i].mix->solo = c.solo[i];
      s->tracks[i].mix->mute = c.mute[i];
    }
    h.push(s);
    const auto out = h.run(4000);
    const uint32_t L = h.mixer->latency_frames();
    const std::vector<float>* want[3] = {&t1, &t2, &t3};
    for (std::size_t i = L + kRamp; i < 4000; ++i) {
      const float l = c.heard < 0 ? 0.0f : (*want[c.heard])[2 * (i - L)];
      ASSERT_EQ(out[2 * i], l) << i;
    }
  }
  // Two soloed tracks both play.
  MixerHarness h;
  h.play(true);
  const std::vector<float> one(8000, 0.25f), two(8000, 0.125f), three(8000, 0.5f);
  PlaySet* s = h.make_state({one, two, three});
  s->tracks[0].mix->solo = true;
  s->tracks[2].mix->solo = true;
  h.push(s);
  const auto out = h.run(3000);
  EXPECT_EQ(out[2 * 2999], 0.75f);
}

TEST(Mixer, LoopWrapsWithoutPassingTheEnd) {
  MixerHarness h;
  h.play(true);
  PlaySet* s = h.make_state({std::vector<float>(2 * 48000, 0.1f)});
  s->looping = true;
  s->loop_start = 30 * 48000;
  s->loop_end = 40 * 48000;
  s->start_frame = 40 * 48000 - 1000;
  h.push(s);
  uint64_t expect = s->start_frame;
  for (int block = 0; block < 20; ++block) {
    h.run(256);
    expect += 256;
    if (expect >= 40 * 48000) expect = 30 * 48000 + (expect - 40 * 48000);
    const uint64_t p = h.shared->played_frames.load();
    ASSERT_LT(p, 40u * 48000);
    ASSERT_EQ(p, expect);
  }
}

TEST(Mixer, SpeedAdvancesThePositionWithAFractionalCarry) {
  MixerHarness h;
  h.play(true);
  PlaySet* s = h.make_state({std::vector<float>(2 * 10000, 0.1f)});
  s->ratio = 1.1;
  h.push(s);
  h.run(7 * 256);
  EXPECT_EQ(h.shared->played_frames.load(), static_cast<uint64_t>(7 * 256 * 1.1));
}

TEST(Mixer, UnderrunsAreCountedAndTheEndStopsPlayback) {
  MixerHarness h;
  h.play(true);
  PlaySet* s = h.make_state({std::vector<float>(2 * 1000, 0.5f)});
  auto status = s->status;
  h.push(s);
  h.run(4 * 256);  // 1000 frames: the fourth block is short
  EXPECT_EQ(h.shared->underruns.load(), 1u);
  h.run(2 * 256);  // empty ring, material not finished
  EXPECT_EQ(h.shared->underruns.load(), 3u);
  EXPECT_TRUE(h.shared->playing.load());
  status->finished = true;
  h.run(256);
  EXPECT_FALSE(h.shared->playing.load());
  EXPECT_EQ(h.shared->underruns.load(), 3u);
}

TEST(Mixer, EndOfMaterialDrainsTheLookAheadThenFadesOut) {
  MixerHarness h(48000, 128);
  h.play(true);
  PlaySet* s = h.make_state({std::vector<float>(2 * 2000, 0.5f)});
  s->status->finished = true;
  h.push(s);
  const auto out = h.run(4000);
  const uint32_t L = h.mixer->latency_frames();
  EXPECT_FALSE(h.shared->playing.load());
  EXPECT_EQ(h.shared->underruns.load(), 0u);
  // The last input frame comes out L frames later at full level.
  EXPECT_EQ(out[2 * (2000 + L - 1)], 0.5f);
  // Four seconds later everything is silent.
  EXPECT_EQ(out[2 * 3999], 0.0f);
}

TEST(Mixer, PauseFadesOutAndFreezesThePosition) {
  MixerHarness h;
  h.play(true);
  PlaySet* s = h.make_state({std::vector<float>(2 * 20000, 0.5f)});
  auto ring = s->tracks[0].ring;
  h.push(s);
  h.run(2048);
  h.play(false);
  h.run(2048);
  const uint64_t pos = h.shared->played_frames.load();
  EXPECT_EQ(pos, 2048u + kRamp - 1);  // the fade-out's audible frames only
  EXPECT_EQ(ring->readable(), 2 * (20000 - pos));
  h.run(2048);
  EXPECT_EQ(h.shared->played_frames.load(), pos);
}

TEST(Mixer, VolumeRampsInExactlyFiveMilliseconds) {
  MixerHarness h;
  h.play(true);
  h.push(h.make_state({std::vector<float>(2 * 48000, 0.5f)}));
  h.run(4800);
  h.shared->volume.store(0.25f);
  const auto out = h.run(1000);
  // The output lags the ramp by nothing: volume applies after the chain. Equal steps, then exactly 0.125.
  EXPECT_EQ(out[2 * (kRamp - 1)], 0.125f);
  EXPECT_GT(out[2 * (kRamp - 2)], 0.125f);
  EXPECT_EQ(out[2 * 999], 0.125f);
}

TEST(Mixer, ANewStateFadesInFromSilenceAndMovesThePosition) {
  MixerHarness h;
  h.play(true);
  h.push(h.make_state({std::vector<float>(2 * 48000, 0.5f)}));
  h.run(3000);
  PlaySet* s = h.make_state({std::vector<float>(2 * 48000, 0.5f)});
  s->start_frame = 100000;
  h.push(s);
  const auto out = h.run(256);
  EXPECT_EQ(h.shared->played_frames.load(), 100256u);
  EXPECT_LE(out[0], 0.5f / kRamp + 1e-6f);  // the fade restarts from 0
  EXPECT_LT(out[0], out[2 * 100]);
  PlaySet* back = nullptr;
  ASSERT_TRUE(h.returns->pop(back));  // the replaced state went back for the control thread
  delete back;
}

// A speed or pitch change: the playing set goes on until the new one's start frame, then the two
// cross-fade without a dip, and from then on the new set plays in line with the timeline whether it
// arrived early (it waits) or late (what lies behind the position is dropped).
TEST(Mixer, ACrossfadeJoinsTheNewSetOnTheTimelineWithoutADip) {
  struct Case {
    const char* name;
    int64_t start;  // the new set's start frame, relative to the position when it is sent
  };
  const Case cases[] = {{"early", 2400}, {"on time", 0}, {"late", -1000}};
  constexpr double kAmp = 0.4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerHarness h;
    const uint32_t L = h.mixer->latency_frames();
    h.play(true);
    PlaySet* a = h.make_state({sine(48000, 300, kAmp)});
    h.push(a);
    auto before = h.run(4096);
    const uint64_t sent_at = h.shared->played_frames.load();
    ASSERT_EQ(sent_at, 4096u);
    const auto b_audio = sine(48000, 500, kAmp);
    PlaySet* b = h.make_state({b_audio});
    b->start_frame = static_cast<uint64_t>(static_cast<int64_t>(sent_at) + c.start);
    const uint64_t w = b->start_frame;
    ASSERT_TRUE(h.send(order::Crossfade{b}));
    const auto out = h.run(8192);
    EXPECT_EQ(h.shared->underruns.load(), 0u);
    EXPECT_EQ(h.shared->played_frames.load(), sent_at + 8192);  // the position ran on
    before.insert(before.end(), out.begin(), out.end());

    // Output frame i carries timeline frame i - L (chain off, one speed). The switch comes at the first
    // device block that starts at or past the start frame: until then, A.
    const std::size_t switch_at = std::max<uint64_t>(sent_at, (w + 255) / 256 * 256);
    const auto a_audio = sine(48000, 300, kAmp);
    for (std::size_t i = 4096; i < switch_at + L; ++i) ASSERT_EQ(before[2 * i], a_audio[2 * (i - L)]) << i;
    // Once the cross-fade is over: B's frame (t - w) plays timeline frame t.
    const std::size_t settled = switch_at + 1440 + L;
    for (std::size_t i = settled; i < 4096 + 8192; ++i)
      ASSERT_EQ(before[2 * i], b_audio[2 * (i - L - w)]) << i;
    // No dip: every 5 ms window around the switch keeps most of the level.
    for (std::size_t from = switch_at + L - 480; from + 240 < settled; from += 120) {
      double e = 0;
      for (std::size_t i = from; i < from + 240; ++i) e += before[2 * i] * before[2 * i];
      ASSERT_GT(std::sqrt(e / 240), 0.6 * kAmp / std::sqrt(2.0)) << from;
    }
    PlaySet* back = nullptr;
    ASSERT_TRUE(h.returns->pop(back));  // A went back once the fade had ended
    EXPECT_EQ(back, a);
    delete back;
  }
}

// A speed change cross-fades between two renderings of the same tones whose phases owe nothing to each
// other: in opposite phase they would cancel half way. The new set is shifted (by at most 10 ms) to meet
// the old one in phase.
TEST(Mixer, ACrossfadeOfTheSamePitchMeetsTheOldSetInPhase) {
  MixerHarness h;
  const uint32_t L = h.mixer->latency_frames();
  h.play(true);
  h.push(h.make_state({sine(48000, 440, 0.4)}));
  h.run(4096);
  // B plays the same tone in opposite phase from the position on.
  std::vector<float> b_audio(2 * 40000);
  for (std::size_t j = 0; j < 40000; ++j)
    b_audio[2 * j] = b_audio[2 * j + 1] =
        static_cast<float>(-0.4 * std::sin(2 * M_PI * 440 * (4096.0 + j) / 48000));
  PlaySet* b = h.make_state({b_audio});
  b->start_frame = 4096;
  b->align = true;
  ASSERT_TRUE(h.send(order::Crossfade{b}));
  const auto out = h.run(4096);
  for (std::size_t from = L; from + 240 < L + 1440 + 480; from += 60) {
    double e = 0;
    for (std::size_t i = from; i < from + 240; ++i) e += out[2 * i] * out[2 * i];
    ASSERT_GT(std::sqrt(e / 240), 0.6 * 0.4 / std::sqrt(2.0)) << from;
  }
}

TEST(Mixer, ACrossfadeWhileNothingSoundsTakesTheSetAtOnceAndANewerOneSupersedesIt) {
  MixerHarness h;
  PlaySet* a = h.make_state({std::vector<float>(2 * 48000, 0.25f)});
  h.push(a);
  h.run(256);  // paused: nothing plays
  PlaySet* b = h.make_state({std::vector<float>(2 * 48000, 0.5f)});
  PlaySet* c = h.make_state({std::vector<float>(2 * 48000, 0.75f)});
  b->start_frame = c->start_frame = 1000;
  ASSERT_TRUE(h.send(order::Crossfade{b}));
  ASSERT_TRUE(h.send(order::Crossfade{c}));
  h.run(256);
  std::vector<PlaySet*> back;
  for (PlaySet* p = nullptr; h.returns->pop(p);) back.push_back(p);
  EXPECT_EQ(back, (std::vector<PlaySet*>{b, a}));  // b unplayed, then a, replaced at once
  for (PlaySet* p : back) delete p;
  EXPECT_EQ(h.shared->played_frames.load(), 1000u);
  h.play(true);
  const auto out = h.run(4096);
  EXPECT_EQ(out[2 * 4000], 0.75f);
}

// Reference clicks: a metronome of its own, rendered the way the mixer does.
std::vector<float> reference_clicks(const dsp::MetronomeSettings& m, std::size_t frames) {
  auto met = dsp::metronome_new(48000, m);
  std::vector<float> c(2 * frames, 0.0f);
  for (std::size_t done = 0; done < frames; done += 256)
    dsp::metronome_render(
        met, std::span<float>(c.data() + 2 * done, 2 * std::min<std::size_t>(256, frames - done)), 1.0f);
  return c;
}

TEST(Mixer, MetronomeClicksLandOnTheTempoDelayedByTheLookAhead) {
  MixerHarness h;
  dsp::MetronomeSettings m;
  m.bpm = 150.0f;  // a beat every 19200 frames
  h.metronome_settings(m);
  h.metronome();
  const auto out = h.run(60000);
  const auto ref = reference_clicks(dsp::metronome_settings_sanitize(m), 60000);
  const uint32_t L = h.mixer->latency_frames();
  for (std::size_t i = 0; i < 60000; ++i) {
    const float want = i < L ? 0.0f : std::fmin(1.0f, std::fmax(-1.0f, ref[2 * (i - L)]));
    ASSERT_EQ(out[2 * i], want) << i;
  }
  EXPECT_NE(h.shared->metronome_position.load(), 0u);
}

TEST(Mixer, CountInStartsPlaybackOnTheDownbeat) {
  for (const bool stop_after : {false, true}) {
    MixerHarness h(48000, 333);  // the downbeat falls inside a block
    dsp::MetronomeSettings m;
    m.countInBars = 1;  // 4 beats at 120 BPM: 96000 frames
    h.metronome_settings(m);
    PlaySet* s = h.make_state({std::vector<float>(2 * 100000, 0.5f)});
    auto ring = s->tracks[0].ring;
    h.push(s);
    h.metronome(true, stop_after);
    h.run(97000);
    EXPECT_TRUE(h.shared->playing.load());
    EXPECT_EQ(ring->readable(), 2u * (100000 - 1000));  // consumed from frame 96000 exactly
    EXPECT_EQ(h.shared->metronome_running.load(), !stop_after);
  }
}

TEST(Mixer, ZeroBarCountInStartsPlaybackAtOnce) {
  MixerHarness h;
  PlaySet* s = h.make_state({std::vector<float>(2 * 10000, 0.5f)});
  auto ring = s->tracks[0].ring;
  h.push(s);
  h.metronome(true, true);
  h.run(512);
  EXPECT_TRUE(h.shared->playing.load());
  EXPECT_FALSE(h.shared->metronome_running.load());
  EXPECT_EQ(ring->readable(), 2u * (10000 - 512));
}

TEST(Mixer, MonitorLatencyIsBounded) {
  MixerHarness h(48000, 256);
  auto monitor = std::make_shared<SpscRing<float>>(2 * 48000);
  h.mixer->attach_monitor(monitor);
  std::vector<float> second(2 * 48000, 0.25f);
  monitor->push_some(second.data(), second.size());
  h.shared->monitor_gain.store(1.0f);
  h.run(256);
  // All but (pass samples + 10 ms) was discarded, then one block was mixed from what remained.
  EXPECT_EQ(monitor->readable() / 2, (512u + 480u) - 256u);
}

TEST(Mixer, ANonFiniteTrackSampleDoesNotPoisonTheChain) {
  MixerHarness h;
  h.play(true);
  dsp::Mastering on;
  on.on = true;
  on.reverb.on = true;
  on.delay.on = true;
  h.mastering(on);
  std::vector<float> a(2 * 20000, 0.0f);
  a[2 * 100] = std::numeric_limits<float>::quiet_NaN();
  a[2 * 101 + 1] = std::numeric_limits<float>::infinity();
  h.push(h.make_state({a}));
  const auto out = h.run(20000);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Mixer, MasteringArrivesByOrderWhileTheSettingsLockIsHeld) {
  MixerHarness h;
  h.play(true);
  h.push(h.make_state({std::vector<float>(2 * 48000, 0.1f)}));
  h.run(4800);
  dsp::Mastering louder;
  louder.on = true;
  louder.gainDb = 6.0f;
  ASSERT_TRUE(h.mastering(louder));
  const uint64_t version = h.shared->mastering_version.load();
  // The mixer never touches the settings' lock: holding it changes nothing for the device thread.
  std::lock_guard lk(h.shared->mastering_mutex);
  const auto out = h.run(4800);  // the 10 ms switch-on crossfade has ended by the last frame
  EXPECT_NEAR(out[2 * 4799], 0.1f * std::pow(10.0f, 6.0f / 20.0f), 1e-3f);
  EXPECT_EQ(h.shared->mastering_applied.load(), version);
}

// What the transport orders leave behind, read the way the control thread reads it: the published
// generation first, then the values it covers.
TEST(Mixer, TransportOrdersAreAppliedWholeAtThePassStart) {
  struct Case {
    const char* name;
    void (*orders)(MixerHarness&, std::shared_ptr<SpscRing<float>> ring);
    bool playing;
    bool clicks;
    bool heard;  // anything of the first load's material in the next pass
  };
  const Case cases[] = {
      {"pause disarms a pending count-in start",
       [](MixerHarness& h, auto) {
         h.metronome(true, false);
         h.play(false);
       },
       false, true, false},
      {"play then pause in one burst",
       [](MixerHarness& h, auto) {
         h.play(true);
         h.play(false);
       },
       false, false, false},
      {"unload drops the play set at once",
       [](MixerHarness& h, auto) {
         h.play(true);
         h.unload();
       },
       false, false, false},
      {"metronome stop keeps the transport",
       [](MixerHarness& h, auto) {
         h.play(true);
         h.metronome();
         h.metronome_stop();
       },
       true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerHarness h;
    dsp::MetronomeSettings m;
    m.countInBars = 1;
    h.metronome_settings(m);
    PlaySet* s = h.make_state({std::vector<float>(2 * 200000, 0.5f)});
    auto ring = s->tracks[0].ring;
    h.push(s);
    h.run(256);
    c.orders(h, ring);
    h.run(256);
    EXPECT_EQ(h.shared->transport_generation.load(), h.generation);
    EXPECT_EQ(h.shared->playing.load(), c.playing);
    EXPECT_EQ(h.shared->metronome_running.load(), c.clicks);
    const std::size_t before = ring->readable();
    h.metronome_settings(m, 0.0f);
    const auto out = h.run(120000);  // past the count-in's end
    EXPECT_EQ(h.shared->playing.load(), c.playing);
    EXPECT_EQ(ring->readable() < before, c.heard);
    if (!c.heard) {
      EXPECT_EQ(out[2 * 119999], 0.0f);
    }
  }
}

TEST(Mixer, ASeekIsPublishedAtItsTargetWithItsGeneration) {
  MixerHarness h;
  h.play(true);
  h.push(h.make_state({std::vector<float>(2 * 48000, 0.5f)}));
  h.run(3000);
  PlaySet* s = h.make_state({std::vector<float>(2 * 48000, 0.5f)});
  s->start_frame = 100000;
  h.push(s);
  const uint64_t g = h.generation;
  EXPECT_LT(h.shared->transport_generation.load(), g);  // not applied before the next pass
  h.run(256);
  EXPECT_EQ(h.shared->transport_generation.load(), g);
  EXPECT_EQ(h.shared->played_frames.load(), 100256u);
  // The output clock of the buffer that took the seek still tells of the old position, and says so; the
  // next one tells of the seek.
  OutputClockReading c = h.shared->output_clock.read();
  EXPECT_LT(c.generation, g);
  EXPECT_EQ(c.frames, 3000u);
  h.run(256);
  c = h.shared->output_clock.read();
  EXPECT_EQ(c.generation, g);
  EXPECT_EQ(c.frames, 100256u);
}

TEST(Mixer, TapCarriesWholeFrames) {
  MixerHarness h;
  auto tap = std::make_shared<SpscRing<float>>(301);
  h.mixer->attach_tap(tap);
  h.play(true);
  h.push(h.make_state({std::vector<float>(2 * 1000, 0.5f)}));
  h.run(256);
  EXPECT_EQ(tap->readable(), 300u);
}

}  // namespace
}  // namespace zv::audio
