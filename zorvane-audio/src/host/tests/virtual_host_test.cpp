/*
 * Drives the virtual host from JSON device descriptions written to a temporary directory and
 * checks what its streams deliver, refuse and report. Stream callbacks run on other threads, so
 * they leave results in atomics or mutex-guarded containers, and the test thread waits for them
 * with a time limit. Streams are dropped before recorded data is read without a lock or compared
 * as a set. Loss is tested both by direct call and through a control file, and the last tests
 * cover how a host is chosen by name or from the environment.
 */
#include "zorvane-audio/src/host/virtual_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "zorvane-audio/src/host/host_select.h"
#include "zorvane-audio/src/host/tests/test_files.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::host {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition another thread makes true.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once and a condition that
  // already holds succeeds even with a zero limit.
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Writes the description and opens the host on it. The temporary directory belongs to the fixture,
// so it outlives the hosts and streams that are locals of a test body.
class VirtualHostTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualHost> open(const std::string& json) {
    testing::write_text(dir.file("devices.json"), json);
    auto h = VirtualHost::open(dir.file("devices.json"));
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value. Callers therefore get nullptr on failure and must check it
    // themselves.
    EXPECT_TRUE(h.ok()) << (h.ok() ? "" : h.error().message);
    return h.ok() ? *h : nullptr;
  }
  testing::TempDir dir;
};

// The relative names control.json and out.wav resolve beside devices.json, so tests reach them
// through dir.file(). The output accepts 44100 to 48000 Hz, while the input gives no range and so
// takes 48000 Hz only.
const char* kOutIn = R"({"clock": "free", "control": "control.json", "devices": [
  {"id": "virtual:Out", "name": "Sortie", "direction": "output", "default": true, "format": "i16",
   "channels": 2, "rate": 48000, "minRate": 44100, "maxRate": 48000, "buffer": 100, "wav": "out.wav"},
  {"id": "virtual:Sine", "name": "Sinus", "direction": "input", "default": true, "format": "f32",
   "channels": 2, "rate": 48000, "buffer": 64, "source": {"sine": 1000, "amplitude": 0.25}}]})";

// Fills five buffers with a pattern that encodes buffer number and position, then reads the WAV
// back to show that nothing was lost, reordered or converted.
TEST_F(VirtualHostTest, OutputBuffersAreAppendedToTheWavInTheDeviceFormat) {
  auto host = open(kOutIn);
  ASSERT_TRUE(host);
  std::atomic<int> calls{0};
  std::atomic<uint64_t> last_cb{0}, last_play{0};
  auto s = host->build_output_stream(
      "virtual:Out", {2, 44100, SampleFormat::I16, std::nullopt},
      [&](void* buf, std::size_t n, SampleFormat f, const StreamTiming& t) {
        ASSERT_EQ(f, SampleFormat::I16);
        // The count is in samples, not frames: the default 100 frames times 2 channels gives 200.
        ASSERT_EQ(n, 200u);
        auto* p = static_cast<int16_t*>(buf);
        const int k = calls.load();
        // Buffer k holds k * 1000 + i, so buffer 3 runs from 3000 to 3199. The counter stops at 5,
        // which keeps the largest value at 5199, well inside 16 bits however long the stream goes
        // on.
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<int16_t>(k * 1000 + static_cast<int>(i));
        last_cb = t.callback_ns;
        last_play = t.device_ns;
        if (k < 5) calls.fetch_add(1);
      },
      nullptr);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ((*s)->config().buffer_frames, 100u);  // the device's default
  ASSERT_TRUE((*s)->start().ok());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 5; }));
  // The two instants are stored separately, so they are compared only once the stream is dropped;
  // read earlier, they could come from different callbacks. Here the difference is 2267573 ns, the
  // fraction cut off.
  s->reset();
  // Playback instant = callback instant + one buffer (100 frames at 44.1 kHz).
  EXPECT_EQ(last_play.load() - last_cb.load(), static_cast<uint64_t>(100 * 1e9 / 44100));

  auto w = wav_read(dir.file("out.wav"));
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(w->rate, 44100u);
  EXPECT_EQ(w->channels, 2u);
  // Five buffers of 200 samples are the least the file must hold; the free clock may have added
  // more before the stream was dropped.
  ASSERT_GE(w->samples.size(), 1000u);
  // The odd step of 37 lands on even and odd positions, so both channels are sampled. For k = 3
  // and i = 37, sample 637 must be 3037 / 32768, which a float holds exactly.
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 200; i += 37) EXPECT_EQ(w->samples[k * 200 + i], (k * 1000 + i) / 32768.0f);
}

TEST_F(VirtualHostTest, BuildRefusesWhatTheDeviceCannotDo) {
  auto host = open(kOutIn);
  ASSERT_TRUE(host);
  auto cb = [](void*, std::size_t, SampleFormat, const StreamTiming&) {};
  struct Case {
    std::string id;
    StreamRequest r;
    std::string text;
  };
  // The first five rows depart from a valid request in one respect each. A buffer of 0 is an
  // explicit size and is refused, whereas nullopt asks for the device's default. The last row
  // matches the input's own format, channels and rate, so that only its direction is wrong.
  const Case cases[] = {
      {"virtual:Out", {2, 12345, SampleFormat::I16, std::nullopt}, "12345 Hz"},
      {"virtual:Out", {2, 48000, SampleFormat::F32, std::nullopt}, "format f32"},
      {"virtual:Out", {3, 48000, SampleFormat::I16, std::nullopt}, "3 canaux"},
      {"virtual:Out", {2, 48000, SampleFormat::I16, 0}, "tampon"},
      {"virtual:Nope", {2, 48000, SampleFormat::I16, std::nullopt}, "introuvable"},
      {"virtual:Sine", {2, 48000, SampleFormat::F32, std::nullopt}, "n'est pas une sortie"},
  };
  for (const auto& c : cases) {
    auto s = host->build_output_stream(c.id, c.r, cb, nullptr);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.error().message.find(c.text), std::string::npos) << s.error().message;
  }
}

// Takes a running output away and checks the whole effect: one error, no further callbacks, and a
// device that can no longer be found, chosen as default or opened.
TEST_F(VirtualHostTest, LossReachesTheErrorCallbackOnceAndStopsTheStream) {
  auto host = open(kOutIn);
  ASSERT_TRUE(host);
  std::atomic<int> calls{0}, errors{0};
  std::atomic<StreamErrorKind> kind{StreamErrorKind::Other};
  auto s = host->build_output_stream(
      "virtual:Out", {2, 48000, SampleFormat::I16, std::nullopt},
      [&](void*, std::size_t, SampleFormat, const StreamTiming&) { calls.fetch_add(1); },
      [&](StreamErrorKind k, std::string_view) {
        kind = k;
        errors.fetch_add(1);
      });
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->start().ok());
  ASSERT_TRUE(eventually([&] { return calls.load() > 10; }));
  ASSERT_TRUE(host->set_lost("virtual:Out", true));
  ASSERT_TRUE(eventually([&] { return errors.load() > 0; }));
  // Read after the error has arrived, so the count must already be final: the stream may not call
  // back once it has reported the loss.
  const int calls_at_loss = calls.load();
  // Leaves time for a second error or a stray callback to show up; on a free clock a stream still
  // running would add calls well within 30 ms.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(kind.load(), StreamErrorKind::DeviceGone);
  EXPECT_EQ(calls.load(), calls_at_loss);  // no callback after the loss
  EXPECT_FALSE(host->find_device("virtual:Out").has_value());
  EXPECT_FALSE(host->default_device(Direction::Output).has_value());
  EXPECT_FALSE(host->build_output_stream(
                       "virtual:Out", {2, 48000, SampleFormat::I16, std::nullopt},
                       [](void*, std::size_t, SampleFormat, const StreamTiming&) {}, nullptr)
                   .ok());
  s->reset();  // dropping a stream of a lost device returns

  host->set_lost("virtual:Out", false);
  EXPECT_TRUE(host->find_device("virtual:Out").has_value());
}

// Same loss as above, but caused by rewriting the control file while an input runs. Nothing calls
// the host about the change, so the test waits for its effects.
TEST_F(VirtualHostTest, TheControlFileTakesDevicesAwayAndGivesThemBack) {
  auto host = open(kOutIn);
  ASSERT_TRUE(host);
  std::atomic<int> errors{0};
  std::atomic<StreamErrorKind> kind{StreamErrorKind::Other};
  auto s = host->build_input_stream(
      "virtual:Sine", {2, 48000, SampleFormat::F32, std::nullopt},
      [](const void*, std::size_t, SampleFormat, const StreamTiming&) {},
      [&](StreamErrorKind k, std::string_view) {
        kind = k;
        errors.fetch_add(1);
      });
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->start().ok());
  testing::write_text(dir.file("control.json"), R"({"lost": ["virtual:Sine"]})");
  ASSERT_TRUE(eventually([&] { return errors.load() > 0; }));
  EXPECT_EQ(kind.load(), StreamErrorKind::DeviceGone);
  // Checked with no further wait, so the device must already be hidden from lookup when its error
  // is reported.
  EXPECT_FALSE(host->find_device("virtual:Sine").has_value());
  EXPECT_TRUE(host->find_device("virtual:Out").has_value());
  // An empty list gives the device back. Lookup is polled because the host notices the rewritten
  // file only some time after the write.
  testing::write_text(dir.file("control.json"), R"({"lost": []})");
  ASSERT_TRUE(eventually([&] { return host->find_device("virtual:Sine").has_value(); }));
  // The device's return must not make the old stream report again, so the error count is checked
  // after a short pause.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(errors.load(), 1);
}

TEST_F(VirtualHostTest, DevicesListedAsLostAtStartAreNeverSeen) {
  // Written before the host opens and followed by no wait: the first listing must already leave
  // the device out.
  testing::write_text(dir.file("control.json"), R"({"lost": ["virtual:Out"]})");
  auto host = open(kOutIn);
  ASSERT_TRUE(host);
  auto all = host->devices();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, "virtual:Sine");
}

// Collects the first `frames` frames an input stream delivers, as floats.
std::vector<float> capture(VirtualHost& host, const std::string& id, StreamRequest r, std::size_t frames) {
  // The mutex guards the samples, while the atomic flag lets the waiting thread poll without
  // taking it. All three are declared before the stream, whose callback holds references to them,
  // so they are destroyed after it.
  std::mutex m;
  std::vector<float> got;
  std::atomic<bool> full{false};
  auto s = host.build_input_stream(
      id, r,
      [&](const void* buf, std::size_t n, SampleFormat f, const StreamTiming& t) {
        // A captured frame cannot be dated later than the callback that hands it over.
        EXPECT_LE(t.device_ns, t.callback_ns);
        std::lock_guard lk(m);
        // Surplus samples of the last buffer are dropped, so a capture that completes has exactly
        // frames * channels samples: 8 stereo frames give 16.
        for (std::size_t i = 0; i < n && got.size() < frames * r.channels; ++i)
          got.push_back(read_sample(buf, i, f));
        if (got.size() >= frames * r.channels) full = true;
      },
      nullptr);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
  if (!s.ok()) return {};
  EXPECT_TRUE((*s)->start().ok());
  EXPECT_TRUE(eventually([&] { return full.load(); }));
  // The stream goes first, so no callback can still be writing when the samples are returned
  // without the lock.
  s->reset();
  return got;
}

TEST_F(VirtualHostTest, InputSources) {
  {
    // The inner scope destroys the sink before the host opens the file. Three frames are fewer
    // than the 4-frame buffers used below, so the end of the file falls inside the first buffer.
    auto w = WavSink::create(dir.file("in.wav"), 48000, 1, SampleFormat::I16);
    ASSERT_TRUE(w.ok());
    const int16_t v[3] = {1000, 2000, 3000};
    ASSERT_TRUE(w->append(v, 3));
  }
  auto host = open(R"({"clock": "free", "devices": [
    {"id": "virtual:Sine", "name": "s", "direction": "input", "format": "i16", "channels": 1, "rate": 48000,
     "buffer": 32, "source": {"sine": 1000, "amplitude": 0.5}},
    {"id": "virtual:Once", "name": "o", "direction": "input", "format": "i32", "channels": 2, "rate": 48000,
     "buffer": 4, "source": {"wav": "in.wav"}},
    {"id": "virtual:Loop", "name": "l", "direction": "input", "format": "u16", "channels": 1, "rate": 48000,
     "buffer": 4, "source": {"wav": "in.wav", "loop": true}},
    {"id": "virtual:Quiet", "name": "q", "direction": "input", "format": "u16", "channels": 1, "rate": 48000,
     "source": "silence"}]})");
  ASSERT_TRUE(host);

  // At 48 kHz a 1000 Hz period is 48 frames, so 96 frames cover two periods and three 32-frame
  // buffers; a phase restarted at a buffer boundary would show.
  const auto sine = capture(*host, "virtual:Sine", {1, 48000, SampleFormat::I16, std::nullopt}, 96);
  ASSERT_EQ(sine.size(), 96u);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    // The expected value takes the same trip through 16 bits as the device's samples, which is
    // what allows an exact comparison.
    const float want =
        i16_to_f32(f32_to_i16(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000))));
    EXPECT_EQ(sine[i], want) << i;
  }
  // A mono file on a stereo device: both channels, then silence once the file ends.
  const auto once = capture(*host, "virtual:Once", {2, 48000, SampleFormat::I32, std::nullopt}, 8);
  const float a = 1000 / 32768.0f, b = 2000 / 32768.0f, c = 3000 / 32768.0f;
  EXPECT_EQ(once, (std::vector<float>{a, a, b, b, c, c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto loop = capture(*host, "virtual:Loop", {1, 48000, SampleFormat::U16, std::nullopt}, 8);
  // The wrap comes after frame 3, in the middle of a buffer, and the read position must carry over
  // into the second buffer.
  EXPECT_EQ(loop, (std::vector<float>{a, b, c, a, b, c, a, b}));
  const auto quiet = capture(*host, "virtual:Quiet", {1, 48000, SampleFormat::U16, std::nullopt}, 8);
  // Unsigned silence is the middle of the range, not zero bytes, so this also shows that the
  // source writes the right resting value for u16.
  EXPECT_EQ(quiet, std::vector<float>(8, 0.0f));
}

TEST_F(VirtualHostTest, LoopbackHearsTheOutputAfterTheSetDelay) {
  auto host = open(R"({"clock": "free", "devices": [
    {"id": "virtual:Out", "name": "o", "direction": "output", "format": "f32", "channels": 2, "rate": 48000,
     "buffer": 64},
    {"id": "virtual:Back", "name": "b", "direction": "input", "format": "f32", "channels": 1, "rate": 48000,
     "buffer": 50, "source": {"loopback": "virtual:Out", "delayFrames": 100}}]})");
  ASSERT_TRUE(host);
  std::mutex m;
  std::vector<float> got;
  std::atomic<bool> full{false};
  // The input starts first, so input frame n hears output frame n - 100.
  auto in = host->build_input_stream(
      "virtual:Back", {1, 48000, SampleFormat::F32, std::nullopt},
      [&](const void* buf, std::size_t n, SampleFormat, const StreamTiming&) {
        std::lock_guard lk(m);
        const float* p = static_cast<const float*>(buf);
        // Collection stops at 1000 samples. The list never shrinks, so the flag stays true once
        // set.
        for (std::size_t i = 0; i < n && got.size() < 1000; ++i) got.push_back(p[i]);
        full = got.size() >= 1000;
      },
      nullptr);
  ASSERT_TRUE(in.ok());
  // Touched by the output callback alone, so it needs no lock.
  uint64_t frame = 0;
  auto out = host->build_output_stream(
      "virtual:Out", {2, 48000, SampleFormat::F32, std::nullopt},
      [&](void* buf, std::size_t n, SampleFormat, const StreamTiming&) {
        float* p = static_cast<float*>(buf);
        for (std::size_t i = 0; i < n; i += 2, ++frame) {
          // Adding 1 keeps every played sample away from 0, which then can only mean silence, and
          // dividing by 1024 keeps the values exact. The right channel's constant -1 would spoil
          // the result if the mono input mixed both channels instead of taking the left.
          p[i] = static_cast<float>(frame % 1000 + 1) / 1024.0f;  // left: the frame number
          p[i + 1] = -1.0f;
        }
      },
      nullptr);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE((*in)->start().ok());
  ASSERT_TRUE((*out)->start().ok());
  ASSERT_TRUE(eventually([&] { return full.load(); }));
  in->reset();
  out->reset();
  for (std::size_t i = 0; i < 1000; ++i) {
    // Input frame 100 must hear output frame 0, worth 1 / 1024, and input frame 999 must hear
    // frame 899, worth 900 / 1024.
    const float want = i < 100 ? 0.0f : static_cast<float>((i - 100) % 1000 + 1) / 1024.0f;
    ASSERT_EQ(got[i], want) << i;
  }
}

// What a loopback shows through the instants: an input frame's capture instant lies exactly the delay
// after the playback instant of the output frame it hears, whatever the clock and the order the streams
// start in. The output's left channel carries its frame number so each heard frame can be told.
TEST_F(VirtualHostTest, LoopbackInstantsShowExactlyTheSetDelay) {
  struct Case {
    const char* clock;
    bool input_first;
  };
  // Named modes carry their JSON quotes and the factor does not, so each value can be pasted into
  // the document as it stands. The factor 4 makes the device clock run four times faster than real
  // time.
  for (const Case c : {Case{"\"free\"", true}, Case{"\"free\"", false}, Case{"\"paced\"", true},
                       Case{"\"paced\"", false}, Case{"4", false}}) {
    SCOPED_TRACE(std::string(c.clock) + (c.input_first ? " input first" : " output first"));
    auto host = open(std::string(R"({"clock": )") + c.clock + R"(, "devices": [
      {"id": "virtual:Out", "name": "o", "direction": "output", "format": "f32", "channels": 2,
       "rate": 48000, "buffer": 64},
      {"id": "virtual:Back", "name": "b", "direction": "input", "format": "f32", "channels": 1,
       "rate": 48000, "buffer": 50, "source": {"loopback": "virtual:Out", "delayFrames": 100}}]})");
    ASSERT_TRUE(host);
    constexpr double kNsPerFrame = 1e9 / 48000;
    // 4800 frames are 100 ms of device time, delivered in 96 buffers of 50.
    constexpr uint64_t kWanted = 4800;  // input frames
    struct Buffer {
      uint64_t first = 0;  // output: frame number of the first frame
      StreamTiming t;
      std::vector<float> samples;  // input only
    };
    std::mutex m;
    // Ordered by first frame, so the buffer that holds a given output frame can be found by
    // search.
    std::map<uint64_t, Buffer> played;  // by first frame
    std::vector<Buffer> captured;
    uint64_t input_frames = 0;
    std::atomic<bool> full{false};
    uint64_t frame = 0;
    auto out = host->build_output_stream(
        "virtual:Out", {2, 48000, SampleFormat::F32, std::nullopt},
        [&](void* buf, std::size_t n, SampleFormat, const StreamTiming& t) {
          float* p = static_cast<float*>(buf);
          {
            std::lock_guard lk(m);
            // The limit bounds memory, since an output on a free clock is not held to real time.
            if (played.size() < 200000) played[frame] = Buffer{frame, t, {}};
          }
          for (std::size_t i = 0; i < n; i += 2, ++frame) {
            // A float represents whole numbers up to 16777216 exactly, so a frame number survives
            // the division and can be recovered later. Frame 0 is stored as 1 / 16777216, leaving
            // 0 to mean silence.
            p[i] = static_cast<float>(frame + 1) / 16777216.0f;
            p[i + 1] = 0.0f;
          }
        },
        nullptr);
    auto in = host->build_input_stream(
        "virtual:Back", {1, 48000, SampleFormat::F32, std::nullopt},
        [&](const void* buf, std::size_t n, SampleFormat, const StreamTiming& t) {
          const float* p = static_cast<const float*>(buf);
          std::lock_guard lk(m);
          if (input_frames >= kWanted) return;
          captured.push_back(Buffer{input_frames, t, std::vector<float>(p, p + n)});
          input_frames += n;
          if (input_frames >= kWanted) full = true;
        },
        nullptr);
    ASSERT_TRUE(out.ok() && in.ok());
    if (c.input_first) {
      ASSERT_TRUE((*in)->start().ok());
    }
    ASSERT_TRUE((*out)->start().ok());
    if (!c.input_first) {
      // Gives the output a head start, so the input joins a device that is already playing.
      std::this_thread::sleep_for(5ms);
      ASSERT_TRUE((*in)->start().ok());
    }
    ASSERT_TRUE(eventually([&] { return full.load(); }));
    in->reset();
    out->reset();

    const bool free = std::string(c.clock) == "\"free\"";
    for (const auto& [first, b] : played) {
      if (free) {
        // On a free clock the instants are exact: 64 frames make 1333333 ns after truncation.
        // Paced streams depend on scheduling, so this equality is not asked of them.
        ASSERT_EQ(b.t.device_ns - b.t.callback_ns, static_cast<uint64_t>(64 * 1e9 / 48000));
      }
    }
    std::size_t heard = 0;
    for (const auto& b : captured) {
      ASSERT_LE(b.t.device_ns, b.t.callback_ns);
      if (free) {
        ASSERT_EQ(b.t.callback_ns - b.t.device_ns, static_cast<uint64_t>(50 * 1e9 / 48000));
      }
      for (std::size_t i = 0; i < b.samples.size(); ++i) {
        // Silence carries no frame number: it comes from before the delay has passed or from a
        // stretch the output did not fill.
        if (b.samples[i] == 0.0f) continue;
        // Undoes the encoding: a sample of 131 / 16777216 gives output frame 130.
        const auto j = static_cast<uint64_t>(std::lround(b.samples[i] * 16777216.0)) - 1;
        // Finds the first buffer that starts after frame j, then steps back one. With buffers at
        // 0, 64, 128 and 192, frame 130 finds 192, steps back to 128 and lies 2 frames into it.
        auto it = played.upper_bound(j);
        ASSERT_NE(it, played.begin());
        --it;
        ASSERT_LT(j - it->first, 64u);
        const double play =
            static_cast<double>(it->second.t.device_ns) + static_cast<double>(j - it->first) * kNsPerFrame;
        const double capture = static_cast<double>(b.t.device_ns) + static_cast<double>(i) * kNsPerFrame;
        // One hundred frames are about 2083333 ns. The 2 ns of tolerance absorb the fractions lost
        // when both instants are cut to whole nanoseconds.
        ASSERT_NEAR(capture - play, 100 * kNsPerFrame, 2.0)
            << "input frame " << b.first + i << ", output frame " << j;
        ++heard;
      }
    }
    // The output was heard: all of it from the delay on when a free input starts first; paced, enough
    // to show (a loaded machine may make a stream skip ahead, leaving silence).
    EXPECT_GE(heard, free && c.input_first ? kWanted - 100 : kWanted / 4);
  }
}

TEST_F(VirtualHostTest, PacedClockKeepsRealTime) {
  auto host = open(R"({"clock": "paced", "devices": [
    {"id": "virtual:Out", "name": "o", "direction": "output", "format": "f32", "channels": 1, "rate": 48000,
     "buffer": 480}]})");
  ASSERT_TRUE(host);
  std::atomic<int> calls{0};
  auto s = host->build_output_stream(
      "virtual:Out", {1, 48000, SampleFormat::F32, std::nullopt},
      [&](void*, std::size_t, SampleFormat, const StreamTiming&) { calls.fetch_add(1); }, nullptr);
  ASSERT_TRUE(s.ok());
  // Taken before the start, so the measured time cannot come out too short. The limit sits 5 ms
  // under the nominal 100, and there is no upper limit, so a loaded machine does not fail the
  // test.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*s)->start().ok());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 11; }));
  // Ten 10 ms buffers lie between the first and the eleventh call: never faster than real time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
}

// A device slow to start: its first buffer comes after the delay, captured then, not back-dated to the
// start; a stream dropped while it waits stops at once.
TEST_F(VirtualHostTest, AnInputSlowToStartDeliversItsFirstBufferAfterItsDelay) {
  auto host = open(R"({"clock": "paced", "devices": [
    {"id": "virtual:Lent", "name": "l", "direction": "input", "format": "f32", "channels": 1, "rate": 48000,
     "buffer": 480, "startDelayMs": 300, "source": {"sine": 440}}]})");
  ASSERT_TRUE(host);
  // Must read the same clock as the stream instants it is compared with; at pace 1 the device
  // clock is the monotonic clock.
  const auto now_ns = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  std::atomic<uint64_t> first_call{0}, first_capture{0};
  auto s = host->build_input_stream(
      "virtual:Lent", {1, 48000, SampleFormat::F32, std::nullopt},
      [&](const void*, std::size_t, SampleFormat, const StreamTiming& t) {
        // Only the first callback finds 0 and stores its instants. The expected value is local
        // because a failed exchange overwrites it.
        uint64_t none = 0;
        // The capture instant is stored after the call instant, so the wait below, which watches
        // the capture, knows that both are set.
        if (first_call.compare_exchange_strong(none, now_ns())) first_capture.store(t.device_ns);
      },
      nullptr);
  ASSERT_TRUE(s.ok());
  const uint64_t started = now_ns();
  ASSERT_TRUE((*s)->start().ok());
  ASSERT_TRUE(eventually([&] { return first_capture.load() != 0; }));
  // The capture bound below is 250 ms: 300 of delay less the 10 ms buffer, with 40 to spare. An
  // instant dated back to the start would fall far below it.
  EXPECT_GE(first_call.load() - started, 300'000'000u);
  // Captured one buffer (10 ms) before it came, give or take the scheduling.
  EXPECT_GE(first_capture.load(), started + 250'000'000u);
  s->reset();

  auto waiting = host->build_input_stream(
      "virtual:Lent", {1, 48000, SampleFormat::F32, std::nullopt},
      [](const void*, std::size_t, SampleFormat, const StreamTiming&) {}, nullptr);
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE((*waiting)->start().ok());
  // Dropped while the 300 ms delay is still running, the stream must return within 100 ms, which a
  // wait that could not be interrupted would exceed.
  const auto t0 = std::chrono::steady_clock::now();
  waiting->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST(HostSelect, VirtualFileOrAlsa) {
  testing::TempDir dir;
  testing::write_text(dir.file("d.json"), R"({"devices": []})");
  auto v = open_audio_host("virtual:" + dir.file("d.json"));
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ((*v)->name(), "virtual");
  // A description that cannot be read must fail at opening, with the file named in the message.
  auto bad = open_audio_host("virtual:" + dir.file("missing.json"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("missing.json"), std::string::npos);
  EXPECT_FALSE(open_audio_host("pulse").ok());
  auto alsa = open_audio_host("");
  ASSERT_TRUE(alsa.ok());
  EXPECT_EQ((*alsa)->name(), "ALSA");
}

TEST(HostSelect, TheProcessHostIsOpenedOnceFromTheEnvironment) {
  testing::TempDir dir;
  testing::write_text(dir.file("d.json"),
                      R"({"devices": [{"id": "virtual:O", "name": "o", "direction": "output",
    "format": "f32", "channels": 2, "rate": 48000}]})");
  // Set before the process host is first asked for, since that first call fixes the host for the
  // whole process. A test added here that calls process_audio_host() earlier would break this one.
  setenv("ZORVANE_AUDIO_HOST", ("virtual:" + dir.file("d.json")).c_str(), 1);
  auto a = process_audio_host();
  // Removed between the two calls: getting the same host again shows that the second call did not
  // choose afresh from the environment.
  unsetenv("ZORVANE_AUDIO_HOST");
  auto b = process_audio_host();
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*b)->name(), "virtual");
}

}  // namespace
}  // namespace zv::audio::host
