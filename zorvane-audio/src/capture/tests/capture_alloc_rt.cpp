// The recorder's capture callback, run on the virtual host's device thread over ten seconds of audio with
// the ring both drained and left full (the drop path), must neither allocate, free nor lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zorvane-audio/src/callbacks/tests/alloc_counter.h"
#include "zorvane-audio/src/callbacks/tests/lock_counter.h"
#include "zorvane-audio/src/capture/input_capture.h"
#include "zorvane-audio/src/host/tests/forwarding_host.h"
#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;

// Totals written by the wrapped callback and read by the test's thread while capture runs, hence
// atomic.
struct Probe {
  std::atomic<uint64_t> samples{0};
  std::atomic<uint64_t> allocs{0};
  std::atomic<uint64_t> frees{0};
  std::atomic<uint64_t> locks{0};
};

// Forwards to the virtual host and wraps each input callback with the allocation probe.
class ProbingHost final : public testing::ForwardingHost {
 public:
  ProbingHost(std::shared_ptr<host::AudioHost> inner, Probe& p) : ForwardingHost(std::move(inner)), p_(p) {}
  host::HostResult<std::unique_ptr<host::Stream>> build_input_stream(std::string_view id,
                                                                     const host::StreamRequest& r,
                                                                     host::InputCallback d,
                                                                     host::ErrorCallback e) override {
    // Bound to the Probe itself, so the lambda does not depend on this host object. The Probe must
    // outlive the stream; the test declares it before both.
    Probe& p = p_;
    host::InputCallback probed = [d = std::move(d), &p, started = false, a0 = uint64_t{0}, f0 = uint64_t{0},
                                  l0 = uint64_t{0}](const void* buf, std::size_t n, host::SampleFormat f,
                                                    const host::StreamTiming& t) mutable {
      // The real callback runs before the baseline is taken, so what the first buffer costs is
      // left out of the counts. If the thread stands at 7 allocations after the first buffer and
      // still at 7 after the last, 0 is stored.
      d(buf, n, f, t);
      if (!started) {
        started = true;
        a0 = testing::thread_allocations();
        f0 = testing::thread_frees();
        l0 = testing::thread_lock_calls();
      }
      // Differences from the baseline, not from the previous buffer: one allocation in the middle
      // of the run still shows at the end.
      p.allocs.store(testing::thread_allocations() - a0);
      p.frees.store(testing::thread_frees() - f0);
      p.locks.store(testing::thread_lock_calls() - l0);
      // Added last, so a reader that sees the new total also sees counts that include this buffer.
      p.samples.fetch_add(n);
    };
    return inner().build_input_stream(id, r, std::move(probed), std::move(e));
  }

 private:
  Probe& p_;
};

TEST(CaptureRealTime, TheCaptureCallbackNeitherAllocatesFreesNorLocks) {
  host::VirtualDeviceSpec s = testing::fixed_virtual_device("virtual:Rec", "r", host::Direction::Input,
                                                            host::SampleFormat::I24, 2, 48000, 128);
  s.source.kind = host::VirtualSource::Kind::Sine;
  s.source.sine_hz = 440;
  s.source.amplitude = 0.5;
  host::VirtualConfig cfg;
  cfg.devices = {s};
  auto vh = host::VirtualHost::from_config(cfg);
  ASSERT_TRUE(vh.ok());
  Probe probe;
  ProbingHost h(*vh, probe);

  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto latency = std::make_shared<std::atomic<uint64_t>>(0);
  auto cap = recorder_open_input(h, std::nullopt, std::nullopt, lost, latency);
  ASSERT_TRUE(cap.ok());
  // Interleaved samples, not frames: 10 s of 48000 Hz stereo is 960000.
  constexpr uint64_t kSamples = 10ull * 48000 * 2;
  // As large as the ring, so a single pop can empty it.
  std::vector<float> sink(cap->samples->capacity());
  CaptureStamp st;
  CaptureGap g;
  // A time limit, so a stalled device ends in the failed sample check below instead of a test that
  // hangs.
  const auto end = std::chrono::steady_clock::now() + 60s;
  int turn = 0;
  while (probe.samples.load() < kSamples && std::chrono::steady_clock::now() < end) {
    // Leave the ring full until the drop path has run, then drain on most turns.
    if (cap->overrun_frames->load() > 0 && ++turn % 4 != 0) {
      cap->samples->pop_some(sink.data(), sink.size());
      while (cap->timestamps->pop(st)) {
      }
      while (cap->gaps->pop(g)) {
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  // Destroys the stream before the final checks, so capture is over when the counters are read.
  cap->stream.reset();
  ASSERT_GE(probe.samples.load(), kSamples);
  // Shows that the drop path really ran; without it the zero counts would cover only buffers that
  // fitted.
  EXPECT_GT(cap->overrun_frames->load(), 0u);
  EXPECT_EQ(probe.allocs.load(), 0u);
  EXPECT_EQ(probe.frees.load(), 0u);
  // Where locks cannot be counted, a zero would prove nothing, so the check is left out.
  if (testing::lock_counting_available()) {
    EXPECT_EQ(probe.locks.load(), 0u);
  }
}

}  // namespace
}  // namespace zv::audio
