// A take recorded while the engine plays, through a virtual output whose sound comes back on a loopback
// input 12 ms later: aligned on the output clock with the round trip as input offset, a click of the
// project lies in the take where it lies on the timeline; without the offset it lies the round trip late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/host/tests/forwarding_host.h"
#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/recorder_thread.h"
#include "zorvane-audio/src/record/tests/test_files.h"

namespace zv::audio {
namespace {
namespace fs = std::filesystem;
using namespace record_testing;
using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;
constexpr uint64_t kRoundTrip = 576;         // frames: 12 ms
constexpr uint64_t kClickFrame = 5 * kRate;  // 5.000 s
constexpr double kTrackSeconds = 5.5;

struct NoEvents : RecorderEvents {
  void levels(const RecorderLevels&) override {}
  void lost() override {}
};

// Silence with a 1 ms click at 5.000 s, stereo.
std::string click_track(const fs::path& dir) {
  const auto frames = static_cast<std::size_t>(kTrackSeconds * kRate);
  std::vector<float> v(2 * frames, 0.0f);
  for (std::size_t i = kClickFrame; i < kClickFrame + kRate / 1000; ++i) v[2 * i] = v[2 * i + 1] = 0.5f;
  const std::string path = (dir / "click.wav").string();
  auto w = host::WavSink::create(path, kRate, 2, host::SampleFormat::F32);
  EXPECT_TRUE(w.ok());
  if (w.ok()) {
    EXPECT_TRUE(w->append(v.data(), v.size()));
  }
  return path;
}

// A paced stereo output and a stereo input hearing it after the round trip; buffers of different sizes,
// so neither lines up with the other.
std::shared_ptr<host::VirtualHost> loopback_host() {
  host::VirtualDeviceSpec out = testing::fixed_virtual_device(
      "virtual:Sortie", "Sortie virtuelle", host::Direction::Output, host::SampleFormat::F32, 2, kRate, 256);
  host::VirtualDeviceSpec in = testing::fixed_virtual_device(
      "virtual:Retour", "Retour virtuel", host::Direction::Input, host::SampleFormat::F32, 2, kRate, 240);
  in.source.kind = host::VirtualSource::Kind::Loopback;
  in.source.loopback_id = out.id;
  in.source.delay_frames = kRoundTrip;
  host::VirtualConfig cfg;
  cfg.clock = host::VirtualClock::Paced;
  cfg.devices = {out, in};
  auto h = host::VirtualHost::from_config(cfg);
  EXPECT_TRUE(h.ok());
  return h.ok() ? *h : nullptr;
}

// Forwards to the virtual host and counts the input buffers delivered, and the times an input left out
// time: a buffer captured more than one buffer after the one before. The virtual devices skip ahead so
// after a stall of the machine, and what the input left out is never heard, a click in it included.
class InputWatchingHost final : public testing::ForwardingHost {
 public:
  using ForwardingHost::ForwardingHost;
  host::HostResult<std::unique_ptr<host::Stream>> build_input_stream(std::string_view id,
                                                                     const host::StreamRequest& r,
                                                                     host::InputCallback d,
                                                                     host::ErrorCallback e) override {
    host::InputCallback counted = [d = std::move(d), skips = skips_, buffers = buffers_, rate = r.rate,
                                   channels = r.channels,
                                   last = uint64_t{0}](const void* buf, std::size_t n, host::SampleFormat f,
                                                       const host::StreamTiming& t) mutable {
      const uint64_t frames = n / std::max<uint16_t>(channels, 1);
      if (last != 0 && t.device_ns > last + 3 * frames * 1'000'000'000ull / rate / 2)
        skips->fetch_add(1, std::memory_order_relaxed);
      last = t.device_ns;
      d(buf, n, f, t);
      buffers->fetch_add(1, std::memory_order_release);
    };
    return inner().build_input_stream(id, r, std::move(counted), std::move(e));
  }
  uint64_t skips() const { return skips_->load(std::memory_order_relaxed); }
  uint64_t buffers() const { return buffers_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> skips_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> buffers_ = std::make_shared<std::atomic<uint64_t>>(0);
};

bool wait_for(const std::function<bool()>& pred) {
  return testing::wait_until(pred, 10s);
}

// The first reading of the output clock past `after` frames that shows the transport moving at the output's
// pace from the reading before, or nothing within 10 s: the buffer in which playback begins publishes the
// position from before the seek (the callback publishes before it takes its orders), and a loaded
// machine publishes late.
std::optional<OutputClockTime> paced_clock(const EngineHandle& e, uint64_t after) {
  std::optional<OutputClockTime> clock, previous;
  (void)wait_for([&] {
    const auto now = e.output_clock();
    if (!now || (previous && now->instant_ns == previous->instant_ns)) return false;
    const bool paced = previous && now->frames >= previous->frames &&
                       std::llabs(static_cast<long long>(now->frames - previous->frames) -
                                  static_cast<long long>((now->instant_ns - previous->instant_ns) *
                                                         now->rate / 1'000'000'000ull)) <= kRate / 1000;
    previous = now;
    if (paced && now->frames > after) clock = now;
    return clock.has_value();
  });
  return clock;
}

// The first frame of a mono take louder than half the click, or -1.
int64_t onset(const fs::path& take) {
  auto w = host::wav_read(take.string());
  EXPECT_TRUE(w.ok()) << take;
  if (!w.ok()) return -1;
  EXPECT_EQ(w->channels, 1u);
  EXPECT_EQ(w->rate, kRate);
  for (std::size_t i = 0; i < w->samples.size(); ++i)
    if (std::fabs(w->samples[i]) > 0.25f) return static_cast<int64_t>(i);
  return -1;
}

TEST(LoopbackTake, ClockAlignedTakePutsTheClickWhereItWasPlayed) {
  const auto dir = fresh_dir("click");
  auto virtual_host = loopback_host();
  ASSERT_TRUE(virtual_host);
  auto host = std::make_shared<InputWatchingHost>(virtual_host);
  auto engine = engine_start(host, OutputConfig{std::string("virtual:Sortie"), kRate, std::nullopt},
                             [](const EngineSnapshot&) {});
  ASSERT_TRUE(engine.ok()) << engine.error().code;
  EngineHandle& e = **engine;
  ASSERT_TRUE(e.load({TrackLoad{std::nullopt, click_track(dir)}}, false).ok());

  struct Case {
    double offset;  // seconds
    int64_t want;   // frame of the click in the take
  };
  const Case cases[] = {{0.012, static_cast<int64_t>(kClickFrame)},
                        {0.0, static_cast<int64_t>(kClickFrame + kRoundTrip)}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    // A machine that stalls until the click has played, or stalls the input so that it never hears the
    // click, gets another run; what is measured is where the take puts the click, not how fast the
    // machine lets this thread and the devices run.
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
      const fs::path take = dir / ("take" + std::to_string(n++) + ".wav");
      // A fresh input each time: the take's pre-roll (the last second of input) must not hold the click
      // of the run before, which it would place before the seek's position.
      const uint64_t buffers_before = host->buffers();
      auto started =
          recorder_thread_start(host, std::string("virtual:Retour"), kRate, std::make_shared<NoEvents>());
      ASSERT_TRUE(started.ok()) << started.error().code;
      std::unique_ptr<RecorderHandle> rec = std::move(started).value();
      const uint64_t skips_before = host->skips();
      // A take aligned on a clock begins at an input instant: the input must have delivered one.
      ASSERT_TRUE(wait_for([&] { return host->buffers() > buffers_before; }));
      // Start a little before the click, so each run lasts well under a second.
      e.seek(4.6);
      e.play();
      const std::optional<OutputClockTime> clock = paced_clock(e, static_cast<uint64_t>(4.65 * kRate));
      ASSERT_TRUE(clock);
      EXPECT_EQ(clock->rate, kRate);
      if (clock->frames < 4.95 * kRate) {
        // The take follows the output clock from the reading on, as the recorder's takes do: a single
        // reading holds only while the device keeps pace, and a loaded machine makes the paced output
        // fall behind and skip ahead after it, or the tracks run dry, which would put the click that
        // much later.
        const auto begun = recorder_request_start(
            *rec, {{take, {0}}}, clock_alignment(*clock, c.offset, e.output_clock_source()), kTrackSeconds);
        ASSERT_TRUE(begun.ok()) << begun.error().code << " " << begun.error().detail;
        // The round trip and a capture buffer past the click, with room for a recorder a loaded machine
        // runs late.
        ASSERT_TRUE(wait_for([&] { return e.state().position > 5.3; }));
        auto infos = recorder_request_stop(*rec);
        ASSERT_TRUE(infos.ok()) << infos.error().code;
        measured = host->skips() == skips_before;
      }
      rec.reset();
      e.pause();
      ASSERT_TRUE(wait_for([&] { return !e.state().playing; }));
      if (!measured) continue;
      EXPECT_EQ(e.state().underruns, 0u);

      const int64_t at = onset(take);
      ASSERT_GE(at, 0) << "no click in the take";
      // ±1 ms
      EXPECT_LE(std::llabs(at - c.want), static_cast<long long>(kRate / 1000))
          << "click at " << at << " (" << static_cast<double>(at) / kRate << " s), want " << c.want;
    }
    ASSERT_TRUE(measured) << "every run was stalled before the click or lost the input around it";
  }
  engine->reset();
}

// Tracks that run dry while a take runs (the control thread held off, as a loaded machine holds it): the
// musician hears the transport stand, and what the input took during that time is what the take leaves
// out, so that every click of the project lies where it lies on the timeline, those just before the
// stall included.
TEST(LoopbackTake, TracksThatRunDryCostTheTakeTheStallNotWhatWasPlayed) {
  const auto dir = fresh_dir("stall");
  auto virtual_host = loopback_host();
  ASSERT_TRUE(virtual_host);
  auto host = std::make_shared<InputWatchingHost>(virtual_host);
  auto engine = engine_start(host, OutputConfig{std::string("virtual:Sortie"), kRate, std::nullopt},
                             [](const EngineSnapshot&) {});
  ASSERT_TRUE(engine.ok()) << engine.error().code;
  EngineHandle& e = **engine;
  // A 1 ms click every 10 ms from 0.1 s on: wherever the stall falls, clicks lie just before it.
  constexpr std::size_t kEvery = kRate / 100;
  const std::size_t frames = 4 * kRate;
  std::vector<float> v(2 * frames, 0.0f);
  for (std::size_t c = kRate / 10; c + kRate / 1000 < frames; c += kEvery)
    for (std::size_t i = c; i < c + kRate / 1000; ++i) v[2 * i] = v[2 * i + 1] = 0.5f;
  const std::string path = (dir / "train.wav").string();
  {
    auto w = host::WavSink::create(path, kRate, 2, host::SampleFormat::F32);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append(v.data(), v.size()));
  }
  ASSERT_TRUE(e.load({TrackLoad{std::nullopt, path}}, false).ok());

  bool measured = false;
  for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
    const fs::path take = dir / ("take" + std::to_string(attempt) + ".wav");
    const uint64_t buffers_before = host->buffers();
    auto started =
        recorder_thread_start(host, std::string("virtual:Retour"), kRate, std::make_shared<NoEvents>());
    ASSERT_TRUE(started.ok()) << started.error().code;
    std::unique_ptr<RecorderHandle> rec = std::move(started).value();
    const uint64_t skips_before = host->skips();
    ASSERT_TRUE(wait_for([&] { return host->buffers() > buffers_before; }));
    e.seek(0.0);
    e.play();
    const std::optional<OutputClockTime> clock = paced_clock(e, 0);
    ASSERT_TRUE(clock);
    const double offset = static_cast<double>(kRoundTrip) / kRate;
    ASSERT_TRUE(recorder_request_start(*rec, {{take, {0}}},
                                       clock_alignment(*clock, offset, e.output_clock_source()), 4.0)
                    .ok());
    ASSERT_TRUE(wait_for([&] { return e.state().position > 0.5; }));
    // The tracks' rings hold a second: held for longer, they run dry and the transport stands.
    const uint64_t underruns = e.state().underruns;
    std::promise<void> release;
    e.hold_for_tests(release.get_future().share());
    std::this_thread::sleep_for(1400ms);
    release.set_value();
    ASSERT_TRUE(wait_for([&] { return e.state().position > 2.5; }));
    auto infos = recorder_request_stop(*rec);
    ASSERT_TRUE(infos.ok()) << infos.error().code;
    rec.reset();
    e.pause();
    ASSERT_TRUE(wait_for([&] { return !e.state().playing; }));
    ASSERT_GT(e.state().underruns, underruns) << "the transport never stood";
    // An input that skipped ahead on a loaded machine lost clicks of its own: that run gets another.
    measured = host->skips() == skips_before;
    if (!measured) continue;

    auto w = host::wav_read(take.string());
    ASSERT_TRUE(w.ok());
    std::vector<int64_t> onsets;
    for (std::size_t i = 1; i < w->samples.size(); ++i)
      if (std::fabs(w->samples[i]) > 0.25f && std::fabs(w->samples[i - 1]) <= 0.25f) onsets.push_back(i);
    // Every click from the take's first second of input to past the stall, where it was played (±1 ms),
    // and nothing else.
    const int64_t first = static_cast<int64_t>(clock->frames) + kRate / 20, last = 2 * kRate;
    std::size_t k = 0, missing = 0;
    for (int64_t c = kRate / 10; c < last; c += kEvery) {
      if (c < first) continue;
      while (k < onsets.size() && onsets[k] < c - static_cast<int64_t>(kEvery) / 2) ++k;
      if (k < onsets.size() && std::llabs(onsets[k] - c) <= kRate / 1000) continue;
      ++missing;
      ADD_FAILURE() << "the click at " << static_cast<double>(c) / kRate << " s lies at "
                    << (k < onsets.size() ? static_cast<double>(onsets[k]) / kRate : -1.0) << " s";
    }
    EXPECT_EQ(missing, 0u);
  }
  ASSERT_TRUE(measured) << "every run lost input of its own";
  engine->reset();
}
}  // namespace
}  // namespace zv::audio
