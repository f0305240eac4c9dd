// The mixer on a device thread of the virtual host for 10 s of audio with 16 tracks, the metronome, the
// whole master chain, the monitor and repeated new states (while the return ring is never emptied):
// nothing is allocated, freed or locked on that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zorvane-audio/src/callbacks/tests/alloc_counter.h"
#include "zorvane-audio/src/callbacks/tests/lock_counter.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/mixer/mixer.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;

// A probe wrapped round the output callback reads the per-thread counters right after each call,
// so what this thread allocates, frees or locks stays out of the tallies. This thread plays the
// control side: it queues the first orders before the stream starts, then feeds the rings, drains
// the tap and sends new orders until the callback has rendered enough frames. Results come back
// through atomics and the shared engine state, and are judged after the stream is gone.
TEST(MixerRealTime, NoAllocationFreeOrLockOverTenSecondsWithSixteenTracks) {
  constexpr uint32_t kRate = 48000;
  constexpr uint64_t kFrames = 10 * kRate;
  constexpr std::size_t kTracks = 16;

  host::VirtualConfig cfg;
  host::VirtualDeviceSpec spec;
  spec.id = "virtual:Out";
  spec.name = "o";
  // At 256 frames a buffer, the ten seconds take 1875 callbacks.
  spec.buffer_frames = 256;
  cfg.devices.push_back(spec);
  auto h = host::VirtualHost::from_config(cfg);
  ASSERT_TRUE(h.ok());

  auto shared = engine_shared_defaults();
  auto orders = std::make_shared<MixerOrderRing>(kOrderRingSlots);
  auto returns = std::make_shared<PlaySetRing>(kReturnRingSlots);
  auto mixer = std::make_unique<Mixer>(kRate, shared, orders, returns);
  // Transport orders share this counter, and the increment comes first, so the first order carries
  // generation 1. Mastering and metronome settings carry versions of their own.
  uint64_t generation = 0;
  auto send = [&](MixerOrderKind what) { return orders->push(MixerOrder{++generation, what}); };
  auto send_mastering = [&](const dsp::Mastering& settings) {
    // The write comes before the version is read, so the order carries the version that stands
    // after it.
    mastering_settings_write(*shared, settings);
    return orders->push(MixerOrder{shared->mastering_version.load(), order::Mastering{settings}});
  };
  auto send_metronome = [&](const dsp::MetronomeSettings& settings) {
    metronome_settings_pack(*shared, settings);
    // fetch_add returns the old value; adding 1 gives the version this order announces. The order
    // then carries the settings as read back from their packed shared form, not the struct passed
    // in.
    const uint64_t v = shared->metronome_version.fetch_add(1) + 1;
    return orders->push(MixerOrder{v, order::MetronomeSettings{metronome_settings_unpack(*shared), 1.0f}});
  };
  auto monitor = std::make_shared<SpscRing<float>>(2 * (kRate / 5));
  mixer->attach_monitor(monitor);
  auto tap = std::make_shared<SpscRing<float>>(kRate);
  mixer->attach_tap(tap);
  // Must be read before the context is built, because the move there leaves mixer null.
  const uint32_t latency = mixer->latency_frames();
  auto ctx = std::make_shared<OutputCallbackContext>(
      std::move(mixer),
      OutputShared{shared, &shared->played_frames, &shared->output_latency_micros, &shared->output_clock},
      latency, kRate, 2);
  auto inner = *make_output_callback(ctx, host::SampleFormat::F32);

  std::atomic<uint64_t> frames{0}, allocs{0}, frees{0}, locks{0};
  auto probed = [inner, &frames, &allocs, &frees, &locks, started = false, a0 = uint64_t{0}, f0 = uint64_t{0},
                 l0 = uint64_t{0}](void* b, std::size_t n, host::SampleFormat f,
                                   const host::StreamTiming& t) mutable {
    inner(b, n, f, t);
    // The baseline is taken after the first call has returned, so one-time work in that call is
    // not counted; the tallies cover the second call onward.
    if (!started) {
      started = true;
      a0 = testing::thread_allocations();
      f0 = testing::thread_frees();
      l0 = testing::thread_lock_calls();
    }
    allocs = testing::thread_allocations() - a0;
    frees = testing::thread_frees() - f0;
    locks = testing::thread_lock_calls() - l0;
    // n counts samples of two channels, so 512 make 256 frames. Raised last, so a thread that sees
    // the new count also sees the tallies of that call.
    frames.fetch_add(n / 2);
  };

  // Control-side set-up: every track ring, mix entry and state is built here, off the device thread.
  std::vector<std::shared_ptr<SpscRing<float>>> rings;
  std::vector<std::shared_ptr<TrackMix>> mixes;
  for (std::size_t i = 0; i < kTracks; ++i) {
    rings.push_back(std::make_shared<SpscRing<float>>(2 * 8192));
    mixes.push_back(std::make_shared<TrackMix>());
    mixes.back()->pan.store(static_cast<float>(i) / kTracks - 0.5f);
  }
  // Mute wins over solo, so with tracks 3 and 5 soloed and 5 muted, track 3 alone is heard while
  // all sixteen are still in the play set.
  mixes[3]->solo = true;
  mixes[5]->solo = true;
  mixes[5]->mute = true;
  auto make_state = [&](uint64_t start) {
    auto* s = new PlaySet();
    s->status = std::make_shared<StreamStatus>();
    s->start_frame = start;
    s->ratio = 1.25;
    s->looping = true;
    s->loop_start = 1000;
    s->loop_end = 50000;
    // Each state refers to the same rings and mix entries, so a new state goes on with the audio
    // already queued.
    for (std::size_t i = 0; i < kTracks; ++i) s->tracks.push_back(TrackSlot{rings[i], mixes[i], {}, {}});
    return s;
  };
  ASSERT_TRUE(send(order::Position{make_state(0)}));

  dsp::Mastering all_on;
  all_on.on = true;
  for (auto& b : all_on.eq) b.on = true;
  all_on.compressor.on = all_on.saturation.on = all_on.delay.on = all_on.reverb.on = true;
  ASSERT_TRUE(send_mastering(all_on));
  dsp::MetronomeSettings m;
  m.countInBars = 1;
  m.subdivision = dsp::BeatSubdivision::Swing;
  ASSERT_TRUE(send_metronome(m));
  // Follows the settings in the ring, so the one-bar count-in is known when the metronome starts.
  // No play order is sent: the end of the count-in starts playback.
  ASSERT_TRUE(send(order::MetronomeStart{true, false}));
  shared->monitor_gain.store(0.5f);

  auto stream = (*h)->build_output_stream("virtual:Out", {2, kRate, host::SampleFormat::F32, std::nullopt},
                                          probed, nullptr);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE((*stream)->start().ok());

  std::vector<float> block(2 * 512);
  // The remainder runs from 0 to 18, which gives samples from -0.9 to 0.9.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.1f * static_cast<float>((i * 37) % 19) - 0.9f;
  std::vector<float> drain(kRate);
  uint64_t next_state = 2 * kRate;
  bool changed_settings = false;
  // A stalled device ends the loop here, and the frame check below then fails instead of the test
  // hanging.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (frames.load() < kFrames && std::chrono::steady_clock::now() < end) {
    // Clearing the lowest bit keeps each push to whole stereo frames: 301 free samples allow 300,
    // so left and right never swap.
    for (auto& r : rings)
      r->push_some(block.data(), std::min(block.size(), r->free_space() & ~std::size_t{1}));
    monitor->push_some(block.data(), std::min(block.size(), monitor->free_space() & ~std::size_t{1}));
    tap->pop_some(drain.data(), drain.size());
    // At 144000 frames this lies past the count-in, which is 96000 frames for four beats at 120
    // BPM, so the restart without count-in meets a transport that is already playing.
    if (!changed_settings && frames.load() > 3 * kRate) {  // settings and a metronome restart mid-run
      changed_settings = true;
      all_on.gainDb = -3.0f;
      all_on.reverb.size = 0.9f;
      send_mastering(all_on);
      m.bpm = 97.0f;
      send_metronome(m);
      send(order::MetronomeStart{false, false});
    }
    if (frames.load() > next_state) {  // a seek; the return ring is left full on purpose
      PlaySet* s = make_state(next_state);
      // A pushed state belongs to the mixer side; if the order ring is full it is still owned here
      // and must be deleted.
      if (!send(order::Position{s})) delete s;
      next_state += kRate / 2;  // 19 states: the return ring and the held list take them all
    }
    std::this_thread::sleep_for(200us);
  }
  // The stream goes first, since its callback uses the context and the rings that are torn down
  // next.
  stream->reset();
  ctx.reset();  // drops the mixer here, with its held states
  free_play_sets(*returns);
  free_orders(*orders);

  // Checked before the tallies, which would also be zero if no callback had run.
  ASSERT_GE(frames.load(), kFrames);
  EXPECT_EQ(allocs.load(), 0u);
  EXPECT_EQ(frees.load(), 0u);
  if (testing::lock_counting_available()) {
    EXPECT_EQ(locks.load(), 0u);
  }
  // These two show that the metronome and playback really ran, so the zeros above come from a
  // working mixer.
  EXPECT_GT(shared->metronome_position.load(), 0u);
  EXPECT_TRUE(shared->playing.load());
}

}  // namespace
}  // namespace zv::audio
