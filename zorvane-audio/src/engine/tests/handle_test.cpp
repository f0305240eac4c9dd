// The handle's own rules, without a control thread: normalisation, shared controls and reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorvane-audio/src/engine/engine_handle.h"

namespace zv::audio {
namespace {

// Builds an engine handle with no control thread behind it, so its rules can be checked directly.
// The fixture keeps the receiving end of the command channel and its own references to the shared
// state. A test calls the handle, then either takes the queued command from the receiver or reads
// the shared values the call stored. Tests also write that state themselves, playing the part of a
// running stream. The last test needs no handle and compares plain snapshots.
struct Bare {
  std::shared_ptr<EngineShared> shared = engine_shared_defaults();
  std::shared_ptr<SnapshotShare> snapshot = std::make_shared<SnapshotShare>();
  std::shared_ptr<TrackMixTable> mix = std::make_shared<TrackMixTable>();
  std::optional<CommandChannel::Receiver> rx;
  std::unique_ptr<EngineHandle> handle;
  Bare() {
    auto [tx, r] = CommandChannel::make();
    rx.emplace(std::move(r));
    handle = std::make_unique<EngineHandle>(std::move(tx), shared, snapshot, mix);
  }
};

// Finite values are clamped, to at least 0.5 and at most 2.0 for speed and to -12 .. 12 for pitch.
// Non-finite ones fall back to neutral: -inf gives speed 1.0, not the lower bound 0.5. Fractions
// inside the range pass through unrounded.
TEST(SpeedPitch, NormalisedValueByValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double s, p, want_s, want_p;
  } cases[] = {{3.0, -20.0, 2.0, -12.0},
               {nan, inf, 1.0, 0.0},
               {0.25, 0.5, 0.5, 0.5},
               {-inf, -inf, 1.0, 0.0},
               {1.25, 12.5, 1.25, 12.0}};
  for (const auto& c : cases) {
    const auto [s, p] = normalize_speed_pitch(c.s, c.p);
    EXPECT_EQ(s, c.want_s) << c.s;
    EXPECT_EQ(p, c.want_p) << c.p;
  }
}

TEST(Handle, SpeedPitchIsSentNormalised) {
  Bare b;
  b.handle->set_speed_pitch(3.0, -20.0);
  EngineCommand c;
  // The command is already queued when the setter returns, so one non-blocking receive is enough.
  ASSERT_EQ(b.rx->try_recv(c), CommandChannel::Status::Value);
  const auto& sp = std::get<cmd::SpeedPitch>(c);
  EXPECT_EQ(sp.speed, 2.0);
  EXPECT_EQ(sp.pitch, -12.0);
}

TEST(Handle, SharedControlsStoreSafeValues) {
  Bare b;
  b.handle->set_volume(-0.5f);
  EXPECT_EQ(b.shared->volume.load(), 0.0f);
  b.handle->set_volume(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(b.shared->volume.load(), 0.0f);
  // Gain above unity is kept: only negative and NaN volumes become 0.
  b.handle->set_volume(4.0f);
  EXPECT_EQ(b.shared->volume.load(), 4.0f);
  b.handle->set_monitor_gain(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(b.shared->monitor_gain.load(), 0.0f);

  b.mix->entries = {std::make_shared<TrackMix>(), std::make_shared<TrackMix>()};
  b.handle->set_track_mix(1, -2.0f, 3.0f, true, true);
  EXPECT_EQ(b.mix->entries[1]->gain.load(), 0.0f);
  EXPECT_EQ(b.mix->entries[1]->pan.load(), 1.0f);
  EXPECT_TRUE(b.mix->entries[1]->mute.load());
  EXPECT_TRUE(b.mix->entries[1]->solo.load());
  b.handle->set_track_mix(2, 0.5f, 0.0f, false, false);  // index == track count: nothing
  // Entry 0 still has its default gain, so neither call touched a neighbouring track.
  EXPECT_EQ(b.mix->entries[0]->gain.load(), 1.0f);
  EXPECT_EQ(b.mix->entries[1]->gain.load(), 0.0f);

  dsp::MetronomeSettings m;
  m.beats = 3;
  b.handle->set_metronome(m, -1.0f);
  EXPECT_EQ(b.shared->metronome_volume.load(), 0.0f);
  EXPECT_EQ(metronome_settings_unpack(*b.shared).beats, 3);
}

TEST(Handle, ReadsAnswerNothingWithoutAStream) {
  Bare b;
  EXPECT_FALSE(b.handle->output_rate());
  EXPECT_FALSE(b.handle->output_clock());
  EXPECT_FALSE(b.handle->take_monitor_input());

  // A stream at 48 kHz: the monitor producer is handed out once; the clock only while playing.
  b.shared->output_rate.store(48000);
  {
    // The inner scope releases the mutex before the handle is called again on this thread.
    std::lock_guard lock(b.shared->monitor_mutex);
    b.shared->monitor_input = std::make_shared<SpscRing<float>>(8);
  }
  auto m = b.handle->take_monitor_input();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rate, 48000u);
  EXPECT_FALSE(b.handle->take_monitor_input());
  b.shared->output_clock.publish(1234, 99);
  EXPECT_FALSE(b.handle->output_clock());  // paused
  // The pair published while paused becomes readable without a second publish.
  b.shared->playing.store(true);
  auto clock = b.handle->output_clock();
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->instant_ns, 1234u);
  EXPECT_EQ(clock->frames, 99u);
  EXPECT_EQ(*b.handle->output_rate(), 48000u);
}

TEST(Handle, LoadAfterTheThreadEndedAnswersEngineStopped) {
  Bare b;
  // Destroying the receiver closes the channel, as the end of the control thread would, so load
  // returns an error instead of waiting for a reply.
  b.rx.reset();
  auto r = b.handle->load({TrackLoad{std::nullopt, "/x.wav"}}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "audio.engineStopped");
  EXPECT_EQ(r.error().detail, "receiving on a closed channel");
}

TEST(Snapshot, EqualityIsExactAndNanNeverEqual) {
  EngineSnapshot a, b;
  EXPECT_TRUE(snapshot_equal(a, b));
  b.position = 0.5;
  EXPECT_FALSE(snapshot_equal(a, b));
  // NaN differs from itself, so even matching NaN positions count as a change.
  a.position = b.position = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(snapshot_equal(a, b));
  a.position = b.position = 1.0;
  a.meter = MeterSnapshot{};
  EXPECT_FALSE(snapshot_equal(a, b));
  b.meter = MeterSnapshot{};
  EXPECT_TRUE(snapshot_equal(a, b));
  // One differing spectrum value is enough to make the snapshots unequal.
  b.meter->spectrum[63] = -120.0f;
  EXPECT_FALSE(snapshot_equal(a, b));
}

}  // namespace
}  // namespace zv::audio
