/*
 * Checks the path from a mixer's stereo floats to the samples a device receives. One test runs the
 * callback inside a virtual device and compares the WAV file it leaves with a table of exact
 * values; others call it directly to look at chunk sizes, latency and the published clock. Mixer
 * doubles supply known frames, so the expected numbers can be worked out by hand. The last test
 * races a writer of the clock against a reader.
 */
#include "zorvane-audio/src/callbacks/output_callback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "zorvane-audio/src/callbacks/tests/mixer_double.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio {
namespace {

using host::SampleFormat;
using namespace std::chrono_literals;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The float values the ramp below produces on some channel, and what each format must hold for them.
struct Expect {
  float x;
  int16_t i16;
  uint16_t u16;
  int32_t i24;
  int32_t i32;
};
const Expect kTable[] = {
    {1.0f, 32767, 65535, 8388607, 2147483647},
    {-1.0f, -32768, 0, -8388608, -2147483647 - 1},
    {0.5f, 16384, 49152, 4194304, 1073741824},
    {kNaN, 0, 32768, 0, 0},
    {0.25f, 8192, 40960, 2097152, 536870912},
    {-0.5f, -16384, 16384, -4194304, -1073741824},
    {0.0f, 0, 32768, 0, 0},
    {0.75f, 24576, 57344, 6291456, 1610612736},
    {-0.75f, -24576, 8192, -6291456, -1610612736},
    {0.7f, 22937, 55705, 5872025, 1503238528},
};

// Stereo frames (L, R) whose mono mix (L + R) / 2 also lies in the table: 0, 0.75, NaN, -0.75, 0.7.
const std::vector<float> kRamp = {1.0f, -1.0f, 0.5f, 1.0f, kNaN, 0.25f, -1.0f, -0.5f, 0.7f, 0.7f};

// NaN never equals itself, hence the separate test. The other values are compared exactly, which
// works because halving a sum such as 0.7f + 0.7f gives back the same float. A miss records a
// failure and returns the first row only to have something to refer to.
const Expect& expect_for(float x) {
  for (const auto& e : kTable)
    if ((std::isnan(x) && std::isnan(e.x)) || e.x == x) return e;
  ADD_FAILURE() << "no table row for " << x;
  return kTable[0];
}

// A file that cannot be opened gives an empty vector, which the caller's size check catches.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compares sample i of the WAV data with the table row for x.
void check_sample(const std::vector<uint8_t>& wav, SampleFormat f, std::size_t i, float x) {
  // The samples are expected right after a 44-byte WAV header; a longer header would shift every
  // comparison.
  const uint8_t* d = wav.data() + 44;
  const Expect& e = expect_for(x);
  switch (f) {
    case SampleFormat::I16: {
      int16_t v;
      std::memcpy(&v, d + 2 * i, 2);
      ASSERT_EQ(v, e.i16) << "sample " << i;
      break;
    }
    case SampleFormat::U16: {
      uint16_t v;
      std::memcpy(&v, d + 2 * i, 2);
      ASSERT_EQ(v, e.u16) << "sample " << i;
      break;
    }
    case SampleFormat::I24: {
      // The file packs I24 in three little-endian bytes. Shifting up by 8 and back down copies the
      // sign bit: 00 00 80 gives 0x00800000, then 0x80000000, then -8388608.
      const uint8_t* p = d + 3 * i;
      const int32_t v =
          static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
      ASSERT_EQ(v, e.i24) << "sample " << i;
      break;
    }
    case SampleFormat::I32: {
      int32_t v;
      std::memcpy(&v, d + 4 * i, 4);
      ASSERT_EQ(v, e.i32) << "sample " << i;
      break;
    }
    case SampleFormat::F32: {
      float v;
      std::memcpy(&v, d + 4 * i, 4);
      // ASSERT_EQ would fail on NaN even when the device received it correctly.
      if (std::isnan(x)) {
        ASSERT_TRUE(std::isnan(v)) << "sample " << i;
      } else {
        ASSERT_EQ(v, x) << "sample " << i;
      }
      break;
    }
    default:
      FAIL();
  }
}

TEST(OutputCallback, EveryFormatReachesTheDeviceFileAsItsExactValues) {
  const std::string dir = ::testing::TempDir();
  for (const SampleFormat f :
       {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::U16, SampleFormat::F32}) {
    // One channel gets the mono mix, two get the frame as it is, and six get left and right
    // followed by four silent channels.
    for (const uint16_t channels : {1, 2, 6}) {
      const std::string name = std::string(host::sample_format_name(f)) + "_" + std::to_string(channels);
      SCOPED_TRACE(name);
      host::VirtualConfig cfg;
      host::VirtualDeviceSpec s;
      s.id = "virtual:" + name;
      s.name = name;
      s.format = f;
      s.channels = s.min_channels = s.max_channels = channels;
      s.buffer_frames = 100;
      s.wav_path = dir + "/" + name + ".wav";
      cfg.devices.push_back(s);
      auto h = host::VirtualHost::from_config(cfg);
      ASSERT_TRUE(h.ok());

      auto ctx = std::make_shared<OutputCallbackContext>(std::make_unique<testing::FrameListMixer>(kRamp),
                                                         OutputShared{}, 1, 48000, channels);
      auto cb = make_output_callback(ctx, f);
      ASSERT_TRUE(cb.has_value());
      std::atomic<int> calls{0};
      // The count goes up inside the device's call, before the backend can have taken that buffer.
      // Waiting for four calls of 100 frames therefore leaves a margin over the 300 frames
      // checked.
      auto counted = [&, cb = *cb](void* b, std::size_t n, SampleFormat fm, const host::StreamTiming& t) {
        cb(b, n, fm, t);
        calls.fetch_add(1);
      };
      auto stream = (*h)->build_output_stream(s.id, {channels, 48000, f, std::nullopt}, counted, nullptr);
      ASSERT_TRUE(stream.ok()) << stream.error().message;
      ASSERT_TRUE((*stream)->start().ok());
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (calls.load() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      // The stream is destroyed before its file is read, so the device is no longer writing to it.
      stream->reset();

      const auto wav = read_bytes(*s.wav_path);
      // In the file an I24 sample takes three bytes, whatever it occupies in the callback's
      // buffer.
      const std::size_t bytes = f == SampleFormat::I24 ? 3 : host::sample_format_bytes(f);
      ASSERT_GE(wav.size(), 44 + 300 * channels * bytes);
      for (std::size_t frame = 0; frame < 300; ++frame) {
        // The ramp has five stereo frames and the mixer keeps its position between calls, so file
        // frame 7 holds ramp frame 2.
        const float l = kRamp[2 * (frame % 5)], r = kRamp[2 * (frame % 5) + 1];
        if (channels == 1) {
          check_sample(wav, f, frame, (l + r) * 0.5f);
        } else {
          check_sample(wav, f, frame * channels, l);
          check_sample(wav, f, frame * channels + 1, r);
          for (std::size_t c = 2; c < channels; ++c) check_sample(wav, f, frame * channels + c, 0.0f);
        }
        // A fatal assertion in check_sample only leaves that helper; this stops the test at the
        // first bad frame.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(OutputCallback, LongBuffersAreServedInChunksOf4096Frames) {
  struct Case {
    uint32_t channels;
    std::size_t samples;
    std::vector<std::size_t> calls;
  };
  // Sizes are in stereo samples, since the mixer renders two channels whatever the device has:
  // 4096 frames are 8192. For three channels, 15000 / 3 = 5000 frames split into 4096 and 904, and
  // 904 x 2 = 1808.
  const Case cases[] = {
      {2, 20000, {8192, 8192, 3616}},
      {3, 15000, {8192, 1808}},  // chunks of 3 x 4096 device samples
      {1, 5000, {8192, 1808}},
      {2, 7, {6}},  // the trailing half frame gets silence
  };
  for (const auto& c : cases) {
    // The context takes ownership; the raw pointer is kept to read the recorded sizes while `ctx`
    // lives.
    auto* mixer = new testing::FrameListMixer({0.5f, 0.5f});
    OutputCallbackContext ctx(std::unique_ptr<OutputRenderer>(mixer), OutputShared{}, 1, 48000, c.channels);
    // The non-zero fill makes a sample the callback failed to write visible, above all the odd
    // seventh one.
    std::vector<int16_t> buf(c.samples, 1234);
    output_callback_run(ctx, buf.data(), buf.size(), SampleFormat::I16, {});
    ASSERT_EQ(mixer->calls(), c.calls.size());
    for (std::size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(mixer->size_of_call(i), c.calls[i]);
    if (c.samples == 7) {
      EXPECT_EQ(buf[6], 0);
    }
  }
}

// A mixer that moves the position while it renders, as the real one does.
class AdvancingMixer final : public OutputRenderer {
 public:
  explicit AdvancingMixer(std::atomic<uint64_t>& played) : played_(played) {}
  void render(float* out, std::size_t n) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    // `n` counts samples, so the position in frames moves by half of it.
    played_.fetch_add(n / 2);
  }

 private:
  std::atomic<uint64_t>& played_;
};

TEST(OutputCallback, PublishesLatencyAndAMonotonicClock) {
  std::atomic<uint64_t> played{1000}, latency{0};
  OutputClock clock;
  OutputShared shared{nullptr, &played, &latency, &clock};
  // 96 frames of chain latency at 48 kHz: 2 ms.
  OutputCallbackContext ctx(std::make_unique<AdvancingMixer>(played), shared, 96, 48000, 2);
  EXPECT_EQ(ctx.clock_offset_ns, 2'000'000u);
  std::vector<float> buf(512);

  // Latency is 5 - 1 = 4 ms, stored as 4000 microseconds. The clock gets 5 ms plus the 2 ms chain
  // offset, and 512 samples move the position from 1000 to 1256.
  output_callback_run(ctx, buf.data(), buf.size(), SampleFormat::F32, {1'000'000, 5'000'000});
  EXPECT_EQ(latency.load(), 4000u);
  auto r = clock.read();
  EXPECT_EQ(r.instant_ns, 7'000'000u);
  EXPECT_EQ(r.frames, 1000u);  // the position before this buffer was rendered
  EXPECT_EQ(played.load(), 1256u);
  EXPECT_EQ(clock.sequence(), 2u);

  // A playback instant earlier than the previous one is replaced by the previous one.
  output_callback_run(ctx, buf.data(), buf.size(), SampleFormat::F32, {2'000'000, 3'000'000});
  // The earlier playback instant of 5 ms replaces 3 ms before anything is derived from it. The
  // clock repeats 5 + 2 = 7 ms, and the latency is 5 - 2 = 3 ms, not 1 ms.
  r = clock.read();
  EXPECT_EQ(r.instant_ns, 7'000'000u);
  EXPECT_EQ(r.frames, 1256u);
  EXPECT_EQ(latency.load(), 3000u);
  // A playback instant before the callback instant counts as no latency.
  output_callback_run(ctx, buf.data(), buf.size(), SampleFormat::F32, {9'000'000, 6'000'000});
  EXPECT_EQ(latency.load(), 0u);
  // Each publication moves the sequence by two, so three calls end at 6.
  EXPECT_EQ(clock.sequence(), 6u);

  OutputCallbackContext zero(std::make_unique<AdvancingMixer>(played), shared, 1, 0, 0);
  EXPECT_EQ(zero.clock_offset_ns, 1'000'000'000u);  // rate 0 counts as 1
  EXPECT_EQ(zero.channels, 1u);
}

TEST(OutputCallback, OnlyTheFiveEngineFormatsGetACallback) {
  auto ctx = std::make_shared<OutputCallbackContext>(std::make_unique<testing::FrameListMixer>(kRamp),
                                                     OutputShared{}, 1, 48000, 2);
  EXPECT_FALSE(make_output_callback(ctx, SampleFormat::U8).has_value());
  EXPECT_FALSE(make_output_callback(ctx, SampleFormat::F64).has_value());
  EXPECT_TRUE(make_output_callback(ctx, SampleFormat::U16).has_value());
}

TEST(OutputClock, ReadersNeverSeeHalfAPublication) {
  OutputClock clock;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint64_t i = 1; i <= 200000; ++i) clock.publish(i * 3, i * 7);
    done = true;
  });
  while (!done.load()) {
    const auto r = clock.read();
    // Both values come from the same i, as 3i and 7i, so a pair mixed from two publications breaks
    // the ratio. The zeros read before the first publication satisfy it as well.
    ASSERT_EQ(r.instant_ns / 3 * 7, r.frames);
  }
  writer.join();
}

}  // namespace
}  // namespace zv::audio
