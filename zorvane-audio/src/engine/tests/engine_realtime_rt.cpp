// The whole engine on a virtual device for 10 s of audio (at twice real time) with the master chain's
// settings changing every 10 ms, seeks, the metronome and a device loss with its reopen: the device
// thread's callbacks (data and error) never allocate, free, lock or wake another thread.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "zorvane-audio/src/callbacks/tests/alloc_counter.h"
#include "zorvane-audio/src/callbacks/tests/lock_counter.h"
#include "zorvane-audio/src/engine/tests/engine_fixture.h"
#include "zorvane-audio/src/engine/tests/probing_host.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;

struct Probe {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> allocs{0};
  std::atomic<uint64_t> frees{0};
  std::atomic<uint64_t> locks{0};
  std::atomic<uint64_t> errors{0};
};

// Runs `f` and adds what it did on this thread to the probe.
template <typename F>
void probed(Probe& p, F&& f) {
  const uint64_t a = testing::thread_allocations(), d = testing::thread_frees(),
                 l = testing::thread_lock_calls();
  f();
  p.allocs.fetch_add(testing::thread_allocations() - a);
  p.frees.fetch_add(testing::thread_frees() - d);
  p.locks.fetch_add(testing::thread_lock_calls() - l);
}

TEST(EngineRealTime, NoAllocationFreeOrLockOnTheDeviceThreadThroughChangesAndALoss) {
  testing::TempDir dir;
  testing::DeviceSpec d;
  testing::write_text(dir / "devices.json", testing::device_file({d}, "2"));
  auto virt = host::VirtualHost::open((dir / "devices.json").string());
  ASSERT_TRUE(virt.ok()) << virt.error().message;
  std::shared_ptr<host::VirtualHost> vhost = std::move(virt).value();
  Probe probe;
  // The first data callback of each stream is left out: it is where the stream itself settles in.
  testing::OutputProbe hooks;
  hooks.data = [&probe](const host::OutputCallback& d, void* b, std::size_t n, host::SampleFormat f,
                        const host::StreamTiming& t) {
    thread_local const void* settled = nullptr;
    if (settled != &d) {
      settled = &d;
      d(b, n, f, t);
      return;
    }
    probed(probe, [&] { d(b, n, f, t); });
    probe.frames.fetch_add(n / 2);
  };
  hooks.error = [&probe](const host::ErrorCallback& e, host::StreamErrorKind k, std::string_view text) {
    probed(probe, [&] { e(k, text); });
    probe.errors.fetch_add(1);
  };
  auto host = std::make_shared<testing::ProbingHost>(vhost, std::move(hooks));
  auto started = engine_start(host, OutputConfig{}, [](const EngineSnapshot&) {});
  ASSERT_TRUE(started.ok());
  std::unique_ptr<EngineHandle> engine = std::move(started).value();

  const auto track = dir / "a.wav";
  testing::write_wav_f32(track, 48000, 2, testing::stereo_ramp(48000 * 30));
  ASSERT_TRUE(
      engine->load({TrackLoad{std::nullopt, track.string()}, TrackLoad{std::nullopt, track.string()}}, true)
          .ok());
  dsp::MetronomeSettings clicks;
  clicks.bpm = 180.0f;
  engine->set_metronome(clicks, 0.5f);
  engine->metronome_start(false, false);

  dsp::Mastering m;
  m.on = true;
  for (auto& b : m.eq) b.on = true;
  m.compressor.on = m.saturation.on = m.delay.on = m.reverb.on = true;
  constexpr uint64_t kFrames = 48000 * 10;
  bool lost = false;
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; probe.frames.load() < kFrames && std::chrono::steady_clock::now() < end; ++i) {
    m.gainDb = static_cast<float>(i % 12) - 6.0f;
    m.reverb.size = static_cast<float>(i % 10) / 10.0f;
    engine->set_mastering(m);
    engine->set_track_mix(i % 2, 0.5f + static_cast<float>(i % 5) / 10.0f, 0.0f, false, false);
    if (i % 50 == 0) engine->seek(static_cast<double>(i % 20));
    // Speed and pitch changes while playing: the device thread takes cross-fades.
    if (i % 25 == 10) engine->set_speed_pitch(1.0 + 0.1 * (i % 3), static_cast<double>(i % 7) - 3.0);
    if (!lost && probe.frames.load() > kFrames / 2) {
      lost = true;
      ASSERT_TRUE(vhost->set_lost(d.id, true));
      ASSERT_TRUE(testing::wait_state(
          *engine, [](const EngineSnapshot& x) { return x.error && x.error->code == "audio.deviceLost"; }));
      ASSERT_TRUE(vhost->set_lost(d.id, false));
      ASSERT_TRUE(
          testing::wait_state(*engine, [](const EngineSnapshot& x) { return x.sample_rate.has_value(); }));
      engine->play();
    }
    std::this_thread::sleep_for(10ms);
  }
  engine.reset();  // waits for the control thread, which closes its stream

  ASSERT_GE(probe.frames.load(), kFrames);
  EXPECT_GE(probe.errors.load(), 1u);  // the loss went through a probed error callback
  EXPECT_EQ(probe.allocs.load(), 0u);
  EXPECT_EQ(probe.frees.load(), 0u);
  if (testing::lock_counting_available()) {
    EXPECT_EQ(probe.locks.load(), 0u);
  }
}

// The probe itself: a lock taken on a thread is counted there.
TEST(EngineRealTime, TheLockCounterSeesAMutex) {
  if (!testing::lock_counting_available()) GTEST_SKIP() << "the sanitizer intercepts locks itself";
  std::mutex mu;
  const uint64_t before = testing::thread_lock_calls();
  { std::lock_guard lock(mu); }
  EXPECT_EQ(testing::thread_lock_calls() - before, 2u);
}

// The state letter of one of this process's threads ('S': asleep in the kernel).
char thread_state(long tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// std::atomic::wait in a device callback goes to the futex through syscall(), past pthread: the counter
// still sees it, and sees the notify that wakes it.
TEST(EngineRealTime, TheLockCounterSeesAnAtomicWaitInACallback) {
  if (!testing::lock_counting_available()) GTEST_SKIP() << "the sanitizer intercepts locks itself";
  testing::TempDir dir;
  testing::DeviceSpec d;
  d.wav = "";
  testing::write_text(dir / "devices.json", testing::device_file({d}, "\"paced\""));
  auto virt = host::VirtualHost::open((dir / "devices.json").string());
  ASSERT_TRUE(virt.ok()) << virt.error().message;
  std::shared_ptr<host::VirtualHost> vhost = std::move(virt).value();

  ASSERT_GT(::syscall(SYS_gettid), 0);  // the interposed syscall() has found the real one
  std::atomic<int> gate{0};
  std::atomic<long> waiter{0};
  std::atomic<uint64_t> counted{0};
  std::atomic<bool> done{false};
  auto stream = vhost->build_output_stream(
      d.id, host::StreamRequest{},
      [&](void* b, std::size_t n, host::SampleFormat, const host::StreamTiming&) {
        std::fill_n(static_cast<float*>(b), n, 0.0f);
        if (done.load()) return;
        waiter.store(::syscall(SYS_gettid));
        const uint64_t before = testing::thread_lock_calls();
        gate.wait(0);
        counted.store(testing::thread_lock_calls() - before);
        done.store(true);
      },
      [](host::StreamErrorKind, std::string_view) {});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(stream.value()->start().ok());

  // Woken only once it sleeps in the wait: a store before would let the wait return without a call.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while ((waiter.load() == 0 || thread_state(waiter.load()) != 'S') && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  ASSERT_NE(waiter.load(), 0) << "no callback ran";
  const uint64_t before = testing::thread_lock_calls();
  gate.store(1);
  gate.notify_one();
  const uint64_t woken = testing::thread_lock_calls() - before;
  while (!done.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  stream.value().reset();
  ASSERT_TRUE(done.load());
  EXPECT_GE(counted.load(), 1u);
  EXPECT_GE(woken, 1u);
}

}  // namespace
}  // namespace zv::audio
