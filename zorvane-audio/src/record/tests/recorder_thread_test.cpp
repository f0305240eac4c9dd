/*
 * Drives a recorder thread from outside, the way a client does: a virtual input device feeds it,
 * requests go in through its handle, and levels and losses come back through a collector of
 * events. The callbacks and the test body share the collector's mutex. The tests wait on what has
 * been reported, such as seconds recorded, before sending the next request, then read the finished
 * WAV files back and compare them with the known source signal. The closing test is independent of
 * the thread and checks how a take's base name is derived.
 */
#include "zorvane-audio/src/record/recorder_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "zorvane-audio/src/host/tests/virtual_device.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/take_name.h"
#include "zorvane-audio/src/record/tests/test_files.h"

namespace zv::audio {
namespace {
namespace fs = std::filesystem;
using namespace record_testing;
using namespace std::chrono_literals;

// `mu` guards the fields declared after it: the callbacks write them while a test polls or reads
// them, so a test reading them directly must hold the lock too.
struct Collector : RecorderEvents {
  // Waits (10 s at most) until the levels seen so far satisfy `pred`.
  template <typename Pred>
  bool wait_levels(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      {
        // The predicate runs under the lock, so it must not take `mu` itself. The inner scope
        // releases it before the sleep; otherwise the callbacks would be held up for most of the
        // wait.
        std::lock_guard lk(mu);
        if (pred(levels_seen)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, RecorderLevels>> levels_seen;
  int lost_count = 0;
  // How many levels had arrived when the loss was reported. Comparing it later with
  // `levels_seen.size()` shows whether a level followed the loss.
  std::size_t levels_at_loss = 0;
  void levels(const RecorderLevels& l) override {
    std::lock_guard lk(mu);
    levels_seen.emplace_back(std::chrono::steady_clock::now(), l);
  }
  void lost() override {
    std::lock_guard lk(mu);
    ++lost_count;
    levels_at_loss = levels_seen.size();
  }
};

// A stereo input whose left channel is a 1 kHz tone and whose right channel is silent, at real pace.
std::shared_ptr<host::VirtualHost> tone_host(const fs::path& dir) {
  const std::string wav = (dir / "tone.wav").string();
  {
    // One second holds exactly 1000 periods of the tone, so the looped source joins end to start
    // without a jump. The block ends the sink's life before the host is given the path.
    std::vector<float> v(2 * 48000, 0.0f);
    for (std::size_t i = 0; i < 48000; ++i)
      v[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
    auto w = host::WavSink::create(wav, 48000, 2, host::SampleFormat::F32);
    // Checks in this helper are EXPECT because the ASSERT macros return void and cannot be used in
    // a function that returns a value.
    EXPECT_TRUE(w.ok());
    EXPECT_TRUE(w->append(v.data(), v.size()));
  }
  host::VirtualDeviceSpec s = testing::fixed_virtual_device(
      "virtual:Carte", "Carte virtuelle", host::Direction::Input, host::SampleFormat::F32, 2, 48000, 240);
  s.source.kind = host::VirtualSource::Kind::Wav;
  s.source.wav_path = wav;
  s.source.loop = true;
  host::VirtualConfig cfg;
  cfg.clock = host::VirtualClock::Paced;
  cfg.devices = {s};
  auto h = host::VirtualHost::from_config(cfg);
  EXPECT_TRUE(h.ok());
  return *h;
}

TEST(RecorderThread, RecordsTakesAndReportsLevels) {
  const auto dir = fresh_dir("takes");
  auto host = tone_host(dir);
  auto events = std::make_shared<Collector>();
  const auto window_start = std::chrono::steady_clock::now();  // before any level can have been sent
  auto rec = recorder_thread_start(host, std::string("virtual:Carte"), 48000, events);
  ASSERT_TRUE(rec.ok()) << rec.error().code;
  RecorderHandle& h = **rec;
  EXPECT_EQ(h.device_name(), "Carte virtuelle");
  EXPECT_EQ(h.sample_rate(), 48000u);
  EXPECT_EQ(h.channels(), 2);

  // Two levels before the start request ensure that some reports carry no `recorded` value, which
  // the `some_idle` check at the end needs.
  ASSERT_TRUE(events->wait_levels([](const auto& seen) { return seen.size() >= 2; }));
  ASSERT_TRUE(
      recorder_request_start(h, {{dir / "mono.wav", {1}}, {dir / "stereo.wav", {1, 0}}}, FixedAlignment{0.0})
          .ok());
  // A refused start must leave the running take alone: the stop below still returns the two files
  // of the first request.
  EXPECT_EQ(recorder_request_start(h, {{dir / "x.wav", {0}}}, FixedAlignment{0.0}).error().code,
            "record.busy");
  // Each bound covers a later check: five levels for the size assertion, and 0.25 s, which is 12
  // 000 frames, for the take length that must exceed 9 600.
  ASSERT_TRUE(events->wait_levels([](const auto& seen) {
    return seen.size() >= 5 && seen.back().second.recorded && *seen.back().second.recorded >= 0.25;
  }));
  auto infos = recorder_request_stop(h);
  ASSERT_TRUE(infos.ok()) << infos.error().code;
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ(recorder_request_stop(h).error().code, "record.notRecording");
  // `h` refers to the object released here and must not be used from this point on. The release
  // comes before the window is measured so that the window can cover the thread's whole life.
  rec->reset();
  // n levels have n - 1 intervals between them, so a window of 330 ms gives 330 / 33 = 10 and
  // allows at most 11 levels.
  const auto window = std::chrono::steady_clock::now() - window_start;  // holds every level sent

  auto mono = host::wav_read((dir / "mono.wav").string());
  auto stereo = host::wav_read((dir / "stereo.wav").string());
  ASSERT_TRUE(mono.ok() && stereo.ok());
  const std::size_t frames = mono->samples.size();
  EXPECT_GT(frames, 48000u / 5);
  // Both files are cut from the same input frames, so the stereo one holds exactly two samples for
  // each mono sample.
  EXPECT_EQ(stereo->samples.size(), 2 * frames);
  EXPECT_EQ(fs::file_size(dir / "mono.wav"), kTakeHeaderBytes + frames * 4);
  EXPECT_EQ(fs::file_size(dir / "stereo.wav"), kTakeHeaderBytes + frames * 8);
  float tone_peak = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(mono->samples[i], 0.0f);
    // The stereo take asked for channels {1, 0}, so the silent input channel comes first and the
    // tone second.
    ASSERT_EQ(stereo->samples[2 * i], 0.0f);
    tone_peak = std::max(tone_peak, std::fabs(stereo->samples[2 * i + 1]));
  }
  // A period is 48 frames and one of them falls on the crest, so the peak reaches 0.5 wherever in
  // the tone the take began.
  EXPECT_NEAR(tone_peak, 0.5f, 0.01f);

  std::lock_guard lk(events->mu);
  const auto& seen = events->levels_seen;
  ASSERT_GE(seen.size(), 5u);
  bool some_recorded = false, some_idle = false;
  float left_peak = 0.0f;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& l = seen[i].second;
    ASSERT_EQ(l.peaks.size(), 2u);
    EXPECT_EQ(l.peaks[1], 0.0f);
    left_peak = std::max(left_peak, l.peaks[0]);
    if (l.recorded) {
      some_recorded = true;
      // `recorded` is in seconds. For a take of 12 000 frames the limit is 0.25 + 0.05 = 0.30 s.
      EXPECT_LE(*l.recorded, static_cast<double>(frames) / 48000.0 + 0.05);  // never more than the take
    } else {
      some_idle = true;
    }
  }
  // Levels are sent 33 ms apart at least: a window that holds every send holds no more than that allows,
  // however late a loaded machine delivers them (a recorder that sent on every 5 ms turn would fail).
  EXPECT_LE(static_cast<int64_t>(seen.size()) - 1, window / 33ms);
  EXPECT_TRUE(some_recorded);
  EXPECT_TRUE(some_idle);
  // Some report saw the tone; not necessarily the last, whose 33 ms a loaded machine may have left empty.
  EXPECT_GT(left_peak, 0.4f);
  EXPECT_EQ(events->lost_count, 0);
}

TEST(RecorderThread, LossDuringATakeKeepsTheCompletedTakes) {
  const auto dir = fresh_dir("loss");
  auto host = tone_host(dir);
  auto events = std::make_shared<Collector>();
  // With neither device nor rate named, the recorder has to pick the host's single input, the one
  // marked lost below.
  auto rec = recorder_thread_start(host, std::nullopt, std::nullopt, events);
  ASSERT_TRUE(rec.ok());
  RecorderHandle& h = **rec;
  ASSERT_TRUE(recorder_request_start(h, {{dir / "l.wav", {0}}}, FixedAlignment{0.0}).ok());
  // The loss comes once the take holds a little input: a loaded machine may deliver less than a wall-clock
  // wait would suggest.
  ASSERT_TRUE(events->wait_levels([](const auto& seen) {
    // 0.15 s is 7 200 frames, comfortably above the 4 800 the finished file must exceed.
    return !seen.empty() && seen.back().second.recorded && *seen.back().second.recorded >= 0.15;
  }));
  ASSERT_TRUE(host->set_lost("virtual:Carte", true));
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lk(events->mu);
    return events->lost_count > 0;
  }));
  std::this_thread::sleep_for(100ms);  // a window in which no second loss and no level may come
  {
    std::lock_guard lk(events->mu);
    EXPECT_EQ(events->lost_count, 1);
    EXPECT_EQ(events->levels_seen.size(), events->levels_at_loss);
  }
  // The loss has already completed the take; this stop collects its result instead of ending a
  // running one.
  auto infos = recorder_request_stop(h);  // requests are still served
  ASSERT_TRUE(infos.ok()) << infos.error().code;
  auto w = host::wav_read((*infos)[0].path.string());
  ASSERT_TRUE(w.ok());
  EXPECT_GT(w->samples.size(), 48000u / 10);
}

// A take aligned on the output clock needs a capture instant. Started before the input's first buffer,
// it waits for it (bounded), a stop sent meanwhile served after it; a device lost meanwhile, or one that
// delivers nothing in time, refuses the take as mute.
TEST(RecorderThread, AClockAlignedStartWaitsForTheInputsFirstBuffer) {
  const auto dir = fresh_dir("first-buffer");
  const auto now_ns = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  // `at_least` and `at_most` bound the time until the start is answered. A delay of 600 000 ms is
  // ten minutes, so no buffer arrives within those cases. The lost case must end by 1 500 ms,
  // before the mute case may give up at 1 900 ms, which shows that the loss itself ends the wait
  // and not the timeout.
  const struct {
    const char* what;
    uint32_t delay_ms;
    bool lose;  // the device goes 100 ms after the start
    bool takes;
    std::chrono::milliseconds at_least, at_most;
  } cases[] = {
      {"slow to start", 300, false, true, 250ms, 1500ms},
      {"lost before its first buffer", 600000, true, false, 50ms, 1500ms},
      {"mute", 600000, false, false, 1900ms, 4000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::VirtualDeviceSpec s = testing::fixed_virtual_device(
        "virtual:Lent", "Carte lente", host::Direction::Input, host::SampleFormat::F32, 1, 48000, 240);
    s.source.kind = host::VirtualSource::Kind::Sine;
    s.source.sine_hz = 440.0;
    s.source.amplitude = 0.5;
    s.start_delay_ms = c.delay_ms;
    host::VirtualConfig cfg;
    cfg.clock = host::VirtualClock::Paced;
    cfg.devices = {s};
    auto host = host::VirtualHost::from_config(cfg);
    ASSERT_TRUE(host.ok());
    auto rec = recorder_thread_start(*host, std::nullopt, std::nullopt, std::make_shared<Collector>());
    ASSERT_TRUE(rec.ok());
    RecorderHandle& h = **rec;

    const auto sent = std::chrono::steady_clock::now();
    // The request blocks until it is answered, hence its own thread. The lambda borrows `h`; if an
    // assertion returns early, the future from `std::async` is destroyed before `rec` and its
    // destructor waits for the call to finish.
    auto started = std::async(std::launch::async, [&] {
      return recorder_request_start(h, {{dir / "t.wav", {0}}}, clock_alignment({now_ns(), 0, 48000}, 0.0));
    });
    // Gives the start time to be sent first; the order of the two requests rests on this pause.
    std::this_thread::sleep_for(100ms);
    if (c.lose) {
      ASSERT_TRUE((*host)->set_lost("virtual:Lent", true));
    }
    // Sent while the start waits: answered after it, on the take it began.
    auto stopped = std::async(std::launch::async, [&] { return recorder_request_stop(h); });
    const auto start = started.get();
    // Taken between the two results so that it measures the start alone, without the time the stop
    // takes.
    const auto waited = std::chrono::steady_clock::now() - sent;
    const auto stop = stopped.get();
    if (c.takes) {
      ASSERT_TRUE(start.ok()) << start.error().code << " " << start.error().detail;
      ASSERT_TRUE(stop.ok()) << stop.error().code;
      EXPECT_EQ(stop->size(), 1u);
    } else {
      ASSERT_FALSE(start.ok());
      EXPECT_EQ(start.error().code, "audio.inputFailed");
      EXPECT_EQ(start.error().detail, "entrée muette");
      // The refused start began no take, so the stop that waited behind it finds nothing to end.
      ASSERT_FALSE(stop.ok());
      EXPECT_EQ(stop.error().code, "record.notRecording");
    }
    EXPECT_GE(waited, c.at_least);
    EXPECT_LE(waited, c.at_most);
  }
}

TEST(RecorderThread, MonitorAndOpenErrors) {
  const auto dir = fresh_dir("monitor");
  auto host = tone_host(dir);
  auto rec = recorder_thread_start(host, std::nullopt, std::nullopt, std::make_shared<Collector>());
  ASSERT_TRUE(rec.ok());
  RecorderHandle& h = **rec;
  // Room for 9 600 stereo pairs, 0.2 s at 48 kHz.
  auto ring = std::make_shared<SpscRing<float>>(2 * 9600);
  // The ring's rate must equal the input's. The error detail gives the input rate first, then the
  // ring's, and the refusal does not prevent the matching connection that follows.
  auto wrong = recorder_connect_monitor(h, MonitorInput{ring, 44100});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code, "record.monitorRate");
  EXPECT_EQ(wrong.error().detail, "48000 / 44100");
  ASSERT_TRUE(recorder_connect_monitor(h, MonitorInput{ring, 48000}).ok());
  recorder_request_monitor(h, {{0, 1}});  // left input to the right side
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (ring->readable() < 2000 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_GE(ring->readable(), 2000u);
  // 2 000 samples are 1 000 pairs, about 21 ms or 20 whole periods of the tone. The left side must
  // stay exactly zero because the route feeds the right side alone.
  std::vector<float> pairs(2000);
  ring->pop_some(pairs.data(), pairs.size());
  float right = 0.0f;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    ASSERT_EQ(pairs[i], 0.0f);
    right = std::max(right, std::fabs(pairs[i + 1]));
  }
  EXPECT_GT(right, 0.4f);
  ASSERT_TRUE(recorder_connect_monitor(h, std::nullopt).ok());

  // A host without devices is a valid configuration; the error comes from starting a recorder on
  // it.
  host::VirtualConfig empty;
  auto none = host::VirtualHost::from_config(empty);
  ASSERT_TRUE(none.ok());
  auto failed = recorder_thread_start(*none, std::nullopt, std::nullopt, std::make_shared<Collector>());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "audio.noInput");
}

// One trailing "(prise N)" is removed, never two. Without a number, or with text after it, the
// group belongs to the name: "Solo (prise) (prise 3)" gives "Solo (prise)", and "Voix (prise 2)
// bis" stays whole.
TEST(TakeName, BaseOfATakeName) {
  struct Case {
    std::string_view name, base;
  };
  for (const auto& c : std::vector<Case>{{"Voix (prise 3)", "Voix"},
                                         {"Solo (prise) (prise 3)", "Solo (prise)"},
                                         {"Voix (prise 1) (prise 2)", "Voix (prise 1)"},
                                         {"Voix (prise 2) bis", "Voix (prise 2) bis"},
                                         {"Voix", "Voix"},
                                         {"(x)", "(x)"},
                                         {"", ""}})
    EXPECT_EQ(recorder_take_name(c.name), c.base) << c.name;
}

}  // namespace
}  // namespace zv::audio
