/*
 * Runs the whole microphone path, from a virtual stereo device through the analysis thread to the
 * event callbacks, and checks the frames, the stop and the loss report. A collector gathers the
 * events under a mutex, since they arrive on another thread than the test's. Each test starts the
 * thread, waits for events and then checks that nothing more follows the end.
 */
#include "zorvane-audio/src/capture/mic_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;

struct Collector : MicEvents {
  std::mutex mu;
  std::vector<MicFrame> frames;
  int lost_count = 0;
  // The number of frames when the loss was reported; if frames has grown beyond it later, a frame
  // came after the loss.
  std::size_t frames_at_loss = 0;
  void frame(const MicFrame& f) override {
    std::lock_guard lk(mu);
    frames.push_back(f);
  }
  void lost() override {
    std::lock_guard lk(mu);
    ++lost_count;
    frames_at_loss = frames.size();
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return frames.size();
  }
};

std::shared_ptr<host::VirtualHost> sine_host(double amplitude) {
  host::VirtualDeviceSpec s = testing::fixed_virtual_device(
      "virtual:Micro", "Micro virtuel", host::Direction::Input, host::SampleFormat::I16, 2, 48000, 240);
  s.source.kind = host::VirtualSource::Kind::Sine;
  s.source.sine_hz = 440;
  s.source.amplitude = amplitude;
  host::VirtualConfig cfg;
  cfg.clock = host::VirtualClock::Paced;
  cfg.devices = {s};
  auto h = host::VirtualHost::from_config(cfg);
  EXPECT_TRUE(h.ok());
  return *h;
}

TEST(MicThread, FramesOfATone) {
  auto host = sine_host(0.1);
  auto events = std::make_shared<Collector>();
  auto mic = mic_thread_start(host, std::nullopt, events);
  ASSERT_TRUE(mic.ok()) << mic.error().code;
  EXPECT_EQ((*mic)->device_name(), "Micro virtuel");
  EXPECT_EQ((*mic)->sample_rate(), 48000u);
  // About a second of frames; how fast they come is the paced clock's business, not the analysis's.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (events->count() < 50 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  mic->reset();  // stops and joins
  // The thread is joined by now, so n is final and the loop below may read frames without the
  // lock.
  const std::size_t n = events->count();
  ASSERT_GE(n, 50u);
  for (std::size_t i = 3; i < n; ++i) {
    const auto& f = events->frames[i];
    ASSERT_TRUE(f.hz.has_value()) << i;
    EXPECT_NEAR(*f.hz, 440.0f, 1.0f);
    EXPECT_NEAR(f.level_db, -23.0f, 0.1f);
    // The time is that of the end of the hop: frame 3 is the fourth, so 0.08 s. It counts from the
    // start of the stream, whatever the real speed of delivery.
    EXPECT_NEAR(f.time, 0.02 * (i + 1), 1e-9);
  }
  EXPECT_EQ(events->lost_count, 0);
  // Longer than one 20 ms hop, so a thread still running would have time to add a frame.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(events->count(), n);  // nothing after the stop
}

TEST(MicThread, DeviceLossEndsWithOneLostReport) {
  auto host = sine_host(0.1);
  auto events = std::make_shared<Collector>();
  auto mic = mic_thread_start(host, std::string("virtual:Micro"), events);
  ASSERT_TRUE(mic.ok());
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(host->set_lost("virtual:Micro", true));
  testing::wait_until([&] {
    // Taken anew at each check and released between checks, otherwise lost() could never get in to
    // raise the count.
    std::lock_guard lk(events->mu);
    return events->lost_count > 0;
  });
  // Leaves room for a second report or a late frame, more than two hops' worth, before the counts
  // are compared.
  std::this_thread::sleep_for(50ms);
  // The mic object is still alive here, so the lock is needed. Being declared after mic, lk is
  // released before mic is destroyed, and a callback waiting on the mutex cannot block that.
  std::lock_guard lk(events->mu);
  EXPECT_EQ(events->lost_count, 1);
  EXPECT_EQ(events->frames.size(), events->frames_at_loss);
}

TEST(MicThread, NoInputDevice) {
  host::VirtualConfig cfg;
  auto host = host::VirtualHost::from_config(cfg);
  ASSERT_TRUE(host.ok());
  auto mic = mic_thread_start(*host, std::nullopt, std::make_shared<Collector>());
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error().code, "audio.noInput");
}

}  // namespace
}  // namespace zv::audio
