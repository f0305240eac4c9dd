// The device callbacks, run on the virtual host's device threads for 10 s of audio each, must neither
// allocate nor free: this binary counts every operator new and delete per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "zorvane-audio/src/callbacks/input_callbacks.h"
#include "zorvane-audio/src/callbacks/output_callback.h"
#include "zorvane-audio/src/callbacks/tests/alloc_counter.h"
#include "zorvane-audio/src/callbacks/tests/mixer_double.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio {
namespace {

using host::SampleFormat;
using namespace std::chrono_literals;

// Ten seconds at 48 kHz are 480000 frames, which each of the three devices must reach.
constexpr uint64_t kFrames = 10 * 48000;

// What a device thread did after its first callback (thread start-up allocates; the steady state must not).
struct Probe {
  // Atomic because the device thread writes these while the test thread polls. Frames include the
  // first call; the two counts below are differences taken from its end.
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> allocs{0};
  std::atomic<uint64_t> frees{0};
};

// Wraps a callback: the counters are sampled at the end of the first call and compared at every later
// one, so the backend's own work between calls is counted too.
template <typename Cb, typename Buf>
auto probed(Cb cb, Probe& p, uint16_t channels) {
  // `p` is held by reference, so the Probe must outlive the stream. The baselines live in the
  // lambda itself, which is why it is mutable.
  return [cb = std::move(cb), &p, channels, started = false, a0 = uint64_t{0}, f0 = uint64_t{0}](
             Buf buf, std::size_t n, SampleFormat f, const host::StreamTiming& t) mutable {
    cb(buf, n, f, t);
    if (!started) {
      started = true;
      // Sampled after `cb` has run, so whatever the first call and the thread's start allocate
      // stays out. The counters are thread-local, so they must be read here, on the device thread.
      a0 = testing::thread_allocations();
      f0 = testing::thread_frees();
    }
    // Differences from a fixed baseline only grow, so overwriting loses nothing: one stray
    // allocation stays visible to the end.
    p.allocs.store(testing::thread_allocations() - a0);
    p.frees.store(testing::thread_frees() - f0);
    // Added last, so a test thread that sees the frame total also sees the counts stored up to
    // that call.
    p.frames.fetch_add(n / channels);
  };
}

TEST(RealTime, CallbacksNeitherAllocateNorFreeOverTenSeconds) {
  const std::string dir = ::testing::TempDir();
  {
    // The enclosing scope destroys the sink before the host opens the WAV file as the microphone's
    // source.
    auto w = host::WavSink::create(dir + "/rt_in.wav", 48000, 1, SampleFormat::I16);
    ASSERT_TRUE(w.ok());
    std::vector<int16_t> v(1000);
    // The largest value is 999 x 31 = 30969, which still fits in int16_t.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 31);
    ASSERT_TRUE(w->append(v.data(), v.size()));
  }
  // Three formats, channel counts and buffer sizes are covered at once. Ten seconds take 480000 /
  // 256 = 1875 output calls, 3750 recorder calls and 1000 microphone calls.
  const std::string json = R"({"clock": "free", "devices": [
    {"id": "virtual:Out", "name": "o", "direction": "output", "format": "i24", "channels": 6, "rate": 48000,
     "buffer": 256, "wav": "rt_out.wav"},
    {"id": "virtual:Rec", "name": "r", "direction": "input", "format": "i16", "channels": 2, "rate": 48000,
     "buffer": 128, "source": {"sine": 440, "amplitude": 0.5}},
    {"id": "virtual:Mic", "name": "m", "direction": "input", "format": "u16", "channels": 1, "rate": 48000,
     "buffer": 480, "source": {"wav": "rt_in.wav", "loop": true}}]})";
  { std::ofstream(dir + "/rt_devices.json") << json; }
  auto h = host::VirtualHost::open(dir + "/rt_devices.json");
  ASSERT_TRUE(h.ok()) << h.error().message;
  auto& host = **h;

  // Declared before the streams, so that they are destroyed after them, even when a failed
  // assertion returns early.
  Probe out_p, rec_p, mic_p;
  auto out_ctx = std::make_shared<OutputCallbackContext>(
      std::make_unique<testing::FrameListMixer>(std::vector<float>{0.5f, -0.25f, 0.125f, 1.0f}),
      OutputShared{}, 96, 48000, 6);
  auto out = host.build_output_stream(
      "virtual:Out", {6, 48000, SampleFormat::I24, std::nullopt},
      probed<host::OutputCallback, void*>(*make_output_callback(out_ctx, SampleFormat::I24), out_p, 6),
      nullptr);
  ASSERT_TRUE(out.ok());

  std::atomic<uint64_t> latency{0};
  auto stamps = std::make_shared<SpscRing<CaptureStamp>>(64);
  // Half a second of stereo at 48 kHz; the mono ring below, with 24000 places, also holds half a
  // second.
  auto samples = std::make_shared<SpscRing<float>>(48000);
  auto rec_ctx = std::make_shared<RecorderInputContext>(nullptr, &latency, stamps, samples, 2);
  auto rec = host.build_input_stream("virtual:Rec", {2, 48000, SampleFormat::I16, std::nullopt},
                                     probed<host::InputCallback, const void*>(
                                         *make_recorder_input_callback(rec_ctx, SampleFormat::I16), rec_p, 2),
                                     nullptr);
  ASSERT_TRUE(rec.ok());

  auto mono = std::make_shared<SpscRing<float>>(24000);
  auto mic_ctx = std::make_shared<MicInputContext>(mono, 1);
  auto mic = host.build_input_stream("virtual:Mic", {1, 48000, SampleFormat::U16, std::nullopt},
                                     probed<host::InputCallback, const void*>(
                                         *make_mic_input_callback(mic_ctx, SampleFormat::U16), mic_p, 1),
                                     nullptr);
  ASSERT_TRUE(mic.ok());

  ASSERT_TRUE((*out)->start().ok());
  ASSERT_TRUE((*rec)->start().ok());
  ASSERT_TRUE((*mic)->start().ok());
  // Drain now and then, so the rings both fill (drop path) and empty (push path).
  std::vector<float> sink(48000);
  CaptureStamp st;
  const auto end = std::chrono::steady_clock::now() + 120s;
  // The loop waits for the slowest device. The deadline ends a stalled run, which the frame checks
  // below then report.
  while ((out_p.frames < kFrames || rec_p.frames < kFrames || mic_p.frames < kFrames) &&
         std::chrono::steady_clock::now() < end) {
    // Runs on the test thread, so nothing done here enters the device threads' counts.
    samples->pop_some(sink.data(), sink.size());
    mono->pop_some(sink.data(), sink.size());
    while (stamps->pop(st)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  // The streams are closed before the results are read, so no later callback can change them
  // between two checks.
  out->reset();
  rec->reset();
  mic->reset();

  // Without these, a device that never ran would pass with zero allocations.
  ASSERT_GE(out_p.frames.load(), kFrames);
  ASSERT_GE(rec_p.frames.load(), kFrames);
  ASSERT_GE(mic_p.frames.load(), kFrames);
  EXPECT_EQ(out_p.allocs.load(), 0u);
  EXPECT_EQ(out_p.frees.load(), 0u);
  EXPECT_EQ(rec_p.allocs.load(), 0u);
  EXPECT_EQ(rec_p.frees.load(), 0u);
  EXPECT_EQ(mic_p.allocs.load(), 0u);
  EXPECT_EQ(mic_p.frees.load(), 0u);
}

// Guards the test above: if the replaced operators were not in effect, its zeros would prove
// nothing.
TEST(RealTime, TheCounterSeesAllocations) {
  const uint64_t before = testing::thread_allocations();
  auto* p = new int(3);
  EXPECT_EQ(testing::thread_allocations(), before + 1);
  // Read after the first check, so anything that check frees is not charged to the delete below.
  const uint64_t freed = testing::thread_frees();
  delete p;
  EXPECT_EQ(testing::thread_frees(), freed + 1);
}

}  // namespace
}  // namespace zv::audio
