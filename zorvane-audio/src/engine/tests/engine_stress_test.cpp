// Two threads hammer the transport against a virtual device running at four times real time, each
// checking what it asked for: a seek is published at its target and then only moves forward from it; nothing
// plays after a pause; after an unload nothing plays and not one sample of the old material reaches the
// device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

#include "zorvane-audio/src/engine/tests/engine_fixture.h"
#include "zorvane-audio/src/engine/tests/probing_host.h"
#include "zorvane-audio/src/mixer/engine_shared.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls the published state for at most `limit`; the last state seen is left in `out`.
template <typename P>
bool poll(const EngineHandle& e, P pred, std::chrono::milliseconds limit, EngineSnapshot& out) {
  const auto end = Clock::now() + limit;
  do {
    out = e.state();
    if (pred(out)) return true;
    std::this_thread::sleep_for(1ms);
  } while (Clock::now() < end);
  return false;
}

struct Faults {
  std::mutex mu;
  std::vector<std::string> list;
  void add(const std::string& s) {
    std::lock_guard lock(mu);
    if (list.size() < 20) list.push_back(s);
  }
};

TEST(EngineStress, TwoThreadsHammerTheTransportAndEveryAnswerHolds) {
  testing::TempDir dir;
  testing::DeviceSpec d;
  d.rate = d.min_rate = d.max_rate = 8000;
  d.buffer = 64;
  d.wav = "";
  // Not free-running: a device that drains the rings faster than any decoder fills them keeps the
  // control thread's pump from ever finishing a turn, which no real device does.
  testing::write_text(dir / "devices.json", testing::device_file({d}, "4"));
  auto virt = host::VirtualHost::open((dir / "devices.json").string());
  ASSERT_TRUE(virt.ok()) << virt.error().message;

  AtomicF32 peak;  // of the device's output since the last reset
  testing::OutputProbe hooks;
  hooks.data = [&peak](const host::OutputCallback& cb, void* b, std::size_t n, host::SampleFormat f,
                       const host::StreamTiming& t) {
    cb(b, n, f, t);
    const float* s = static_cast<const float*>(b);
    float m = 0.0f;
    for (std::size_t i = 0; i < n; ++i) m = std::fmax(m, std::fabs(s[i]));
    peak.raise_to(m);
  };
  auto started =
      engine_start(std::make_shared<testing::ProbingHost>(std::move(virt).value(), std::move(hooks)),
                   OutputConfig{}, [](const EngineSnapshot&) {});
  ASSERT_TRUE(started.ok());
  std::unique_ptr<EngineHandle> engine = std::move(started).value();
  const auto track = dir / "a.wav";
  testing::write_wav_f32(track, 8000, 1, std::vector<float>(8000 * 60, 0.25f));
  const std::vector<TrackLoad> tracks{TrackLoad{std::nullopt, track.string()}};
  ASSERT_TRUE(engine->load(tracks, true).ok());

  Faults faults;
  std::atomic<bool> stop{false};
  std::atomic<int> seeks_checked{0}, pauses_checked{0}, unloads_checked{0};

  // Seeks, loops and speed changes; a seek is checked while no loop can wrap the position back.
  std::thread transport([&] {
    std::mt19937 rng(1);
    bool looping = false;
    while (!stop.load()) {
      const int op = static_cast<int>(rng() % 6);
      if (op <= 2 && !looping) {
        // Far from the end, so that a play from the end (which starts over at 0) cannot happen while the
        // position is watched.
        const double t = static_cast<double>(rng() % 3000) / 100.0;
        EngineSnapshot s;
        const uint64_t gen = engine->state().generation;
        engine->seek(t);
        // The state shows a seek's target as soon as it is sent: what is checked is where the control
        // thread put the transport, once the mark behind the seek says it has taken it.
        const auto taken = engine->mark_transport();
        const auto at_target = [&](const EngineSnapshot& x) {
          return !x.loaded || x.generation != gen || (x.position >= t - 1e-3 && x.position <= t + 4.0);
        };
        if (!poll(
                *engine, [&](const EngineSnapshot&) { return taken->generation().has_value(); }, 2000ms, s) ||
            !poll(*engine, at_target, 2000ms, s)) {
          std::ostringstream m;
          m << "seek to " << t << " never published, position " << s.position;
          faults.add(m.str());
          continue;
        }
        if (!s.loaded || s.generation != gen) continue;  // unloaded or reloaded meanwhile
        const auto end = Clock::now() + 20ms;
        while (Clock::now() < end) {
          const EngineSnapshot x = engine->state();
          if (!x.loaded || x.generation != gen) break;
          if (x.position < t - 1e-3) {
            std::ostringstream m;
            m << "after a seek to " << t << " the position went back to " << x.position;
            faults.add(m.str());
            break;
          }
          std::this_thread::sleep_for(1ms);
        }
        ++seeks_checked;
      } else if (op == 3) {
        looping = rng() % 2 == 0;
        if (looping) {
          const double a = static_cast<double>(rng() % 20);
          engine->set_loop(std::make_pair(a, a + 1.0 + static_cast<double>(rng() % 5)));
        } else {
          engine->set_loop(std::nullopt);
        }
      } else {
        engine->set_speed_pitch(op == 4 ? 1.25 : 1.0, rng() % 2 == 0 ? 0.0 : 2.0);
      }
      // Each of these rebuilds or repositions the streams; sent faster than the control thread can
      // rebuild, they would only queue up.
      if (op >= 3) std::this_thread::sleep_for(20ms);
    }
  });

  // Play, pause, unload and load, each checked where it promises something.
  std::thread player([&] {
    std::mt19937 rng(2);
    while (!stop.load()) {
      const int op = static_cast<int>(rng() % 8);
      EngineSnapshot s;
      if (op <= 2) {
        // Commands apply in order: once the play shows, a later pause cannot be overtaken by it.
        engine->play();
        if (!poll(
                *engine, [](const EngineSnapshot& x) { return x.playing || !x.loaded; }, 5000ms, s))
          faults.add("a play was never published");
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      } else if (op <= 4) {
        engine->pause();
        if (!poll(
                *engine, [](const EngineSnapshot& x) { return !x.playing; }, 2000ms, s)) {
          faults.add("a pause was never published");
          continue;
        }
        if (poll(
                *engine, [](const EngineSnapshot& x) { return x.playing; }, 20ms, s))
          faults.add("playing again after a pause");
        ++pauses_checked;
      } else if (op == 5) {
        engine->unload();
        if (!poll(
                *engine, [](const EngineSnapshot& x) { return !x.loaded; }, 2000ms, s)) {
          faults.add("an unload was never published");
          continue;
        }
        std::this_thread::sleep_for(20ms);  // the mixer's next passes take the order
        peak.exchange(0.0f);
        if (poll(
                *engine, [](const EngineSnapshot& x) { return x.playing || x.loaded; }, 20ms, s))
          faults.add("playing or loaded after an unload");
        if (const float p = peak.load(); p != 0.0f)
          faults.add("the old material reached the device after an unload: peak " + std::to_string(p));
        ++unloads_checked;
        if (!engine->load(tracks, false).ok()) faults.add("reload refused");
      } else {
        if (!engine->load(tracks, false).ok()) faults.add("load refused");
      }
    }
  });

  // At least 3 s, and on a slow machine (or under a sanitizer) until every kind of check has run a few
  // times.
  const auto started_at = Clock::now();
  while (Clock::now() - started_at < 3s ||
         ((seeks_checked.load() <= 5 || pauses_checked.load() <= 5 || unloads_checked.load() <= 2) &&
          Clock::now() - started_at < 120s))
    std::this_thread::sleep_for(50ms);
  stop = true;
  transport.join();
  player.join();
  engine.reset();

  for (const auto& f : faults.list) ADD_FAILURE() << f;
  EXPECT_GT(seeks_checked.load(), 5);
  EXPECT_GT(pauses_checked.load(), 5);
  EXPECT_GT(unloads_checked.load(), 2);
}

}  // namespace
}  // namespace zv::audio
