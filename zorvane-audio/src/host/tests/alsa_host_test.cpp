// Runs the ALSA backend without hardware: ALSA's own `null` and `file` plug-ins, declared in an
// .asoundrc under a HOME of the test's own, stand in for a sound card.
#include "zorvane-audio/src/host/alsa_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvane-audio/src/host/tests/test_files.h"

namespace zv::audio::host {
namespace {

using namespace std::chrono_literals;

// Shares one temporary HOME among the tests of the suite. It is made once, not per test, because
// the configuration has to be in place before the process first calls ALSA. The playback test owns
// out.raw and the capture test in.raw, so neither disturbs the other.
class AlsaHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    // zvfile writes what it plays to out.raw; zvin captures the contents of in.raw.
    testing::write_text(
        dir_->file(".asoundrc"),
        "pcm.zvfile {\n  type file\n  slave.pcm \"null\"\n  file \"" + dir_->file("out.raw") +
            "\"\n  format \"raw\"\n}\n"
            "pcm.zvin {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" +
            dir_->file("in.raw") + "\"\n  format \"raw\"\n}\n");
    // Before the first ALSA call of this process: ALSA finds ~/.asoundrc through HOME.
    setenv("HOME", dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing::TempDir* dir_;
};
testing::TempDir* AlsaHostTest::dir_ = nullptr;

TEST_F(AlsaHostTest, EnumerationWithoutACardDoesNotFail) {
  AlsaHost host;
  auto all = host.devices();
  ASSERT_TRUE(all.ok()) << all.error().message;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  for (const auto& d : *all) EXPECT_EQ(d.id.rfind("ALSA:", 0), 0u) << d.id;
  (void)host.default_device(Direction::Output);  // none without a card; must not crash either way
}

TEST_F(AlsaHostTest, PlaysASineIntoTheFilePlugin) {
  AlsaHost host;
  auto dev = host.find_device("ALSA:zvfile");
  ASSERT_TRUE(dev.has_value());
  ASSERT_TRUE(dev->output.has_value());
  ASSERT_TRUE(dev->output->ranges.ok()) << dev->output->ranges.error().message;

  constexpr uint32_t kRate = 48000;
  // Two seconds of sound, 96000 frames.
  constexpr uint64_t kFrames = 2 * kRate;
  std::atomic<uint64_t> frames{0};
  auto s = host.build_output_stream(
      "ALSA:zvfile", {2, kRate, SampleFormat::I16, 256},
      [&](void* buf, std::size_t n, SampleFormat f, const StreamTiming& t) {
        // An ASSERT in the callback returns from the callback only; the test is marked failed but
        // its body runs on.
        ASSERT_EQ(f, SampleFormat::I16);
        // For output, the device time is when the buffer will be heard, so it may not precede the
        // callback.
        ASSERT_GE(t.device_ns, t.callback_ns);
        auto* p = static_cast<int16_t*>(buf);
        // The sine phase comes from the running frame count, so the signal stays continuous
        // whatever buffer sizes the device asks for.
        uint64_t k = frames.load();
        // n counts samples of both channels, hence the step of two for one frame.
        for (std::size_t i = 0; i < n; i += 2, ++k) {
          const int16_t v = f32_to_i16(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * k / kRate)));
          p[i] = v;
          // The inverted right channel exposes swapped or duplicated channels. At amplitude 0.5 v
          // stays within ±16384, so negating it cannot overflow.
          p[i + 1] = static_cast<int16_t>(-v);
        }
        frames.store(k);
      },
      nullptr);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_GT((*s)->config().buffer_frames, 0u);
  ASSERT_TRUE((*s)->start().ok());
  const auto end = std::chrono::steady_clock::now() + 20s;
  // frames counts what the callback has filled, not what has reached the file; the extra 4096
  // frames leave a margin for that. The deadline keeps a stalled stream from hanging the test.
  while (frames.load() < kFrames + 4096 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  // Destroys the stream before out.raw is read and before the locals captured by reference go
  // away.
  s->reset();
  ASSERT_GE(frames.load(), kFrames);

  const auto bytes = testing::read_bytes(dir_->file("out.raw"));
  // Four bytes a frame, two channels of two bytes: at least 384000 bytes.
  ASSERT_GE(bytes.size(), kFrames * 4);
  for (uint64_t k = 0; k < kFrames; ++k) {
    int16_t l, r;
    std::memcpy(&l, &bytes[k * 4], 2);
    std::memcpy(&r, &bytes[k * 4 + 2], 2);
    // The same expression as in the callback, so the comparison can be exact and needs no
    // tolerance.
    const int16_t want = f32_to_i16(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * k / kRate)));
    ASSERT_EQ(l, want) << k;
    ASSERT_EQ(r, -want) << k;
  }
}

TEST_F(AlsaHostTest, CapturesFromTheFilePlugin) {
  std::vector<int16_t> in(2 * 4800);
  // The unsigned arithmetic wraps and the cast keeps the low 16 bits: the samples run -30000,
  // -29993 and so on, and wrap past 32767 near the end. No value repeats within the 9600 samples,
  // so a lost, doubled or shifted sample shows.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7 - 30000);
  {
    // The enclosing block closes the file, and so flushes it, before the capture stream opens it.
    std::ofstream f(dir_->file("in.raw"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * 2));
  }
  AlsaHost host;
  std::mutex m;
  std::vector<int16_t> got;
  std::atomic<bool> full{false};
  auto s = host.build_input_stream(
      "ALSA:zvin", {2, 48000, SampleFormat::I16, 480},
      [&](const void* buf, std::size_t n, SampleFormat f, const StreamTiming& t) {
        ASSERT_EQ(f, SampleFormat::I16);
        // For capture the order is reversed: the sound was taken in before the callback ran.
        ASSERT_LE(t.device_ns, t.callback_ns);
        std::lock_guard lk(m);
        const auto* p = static_cast<const int16_t*>(buf);
        // Stops at the expected length, as the last buffer may bring more samples than are wanted.
        for (std::size_t i = 0; i < n && got.size() < in.size(); ++i) got.push_back(p[i]);
        full = got.size() >= in.size();
      },
      nullptr);
  ASSERT_TRUE(s.ok()) << s.error().message;
  ASSERT_TRUE((*s)->start().ok());
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!full.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  s->reset();
  std::lock_guard lk(m);
  EXPECT_EQ(got, in);
}

TEST_F(AlsaHostTest, AMissingDeviceFailsAtOnceWithAClearError) {
  AlsaHost host;
  EXPECT_FALSE(host.find_device("ALSA:zv_no_such_pcm").has_value());
  EXPECT_FALSE(host.find_device("no-colon").has_value());
  const auto t0 = std::chrono::steady_clock::now();
  // The id names a PCM that the test's .asoundrc does not define; the time limit below rejects an
  // implementation that waits or retries for long.
  auto s = host.build_output_stream(
      "ALSA:zv_no_such_pcm", {2, 48000, SampleFormat::I16, std::nullopt},
      [](void*, std::size_t, SampleFormat, const StreamTiming&) {}, nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("zv_no_such_pcm"), std::string::npos) << s.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  auto in = host.build_input_stream(
      "ALSA:hw:7,0", {2, 48000, SampleFormat::I16, std::nullopt},
      [](const void*, std::size_t, SampleFormat, const StreamTiming&) {}, nullptr);
  ASSERT_FALSE(in.ok());
  // This name has a colon and a comma of its own, so the error must keep everything after the
  // first prefix. The test relies on the machine having no card 7.
  EXPECT_NE(in.error().message.find("hw:7,0"), std::string::npos) << in.error().message;
}

}  // namespace
}  // namespace zv::audio::host
