// The engine end to end on virtual devices: what reaches the device file, the transport rules, the
// device choice and its failures, and the control thread's publishing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "zorvane-audio/src/engine/tests/engine_fixture.h"
#include "zorvane-audio/src/source/tests/fixtures.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-stretch/src/lib/stretch_detail.h"
#include "zorvane/test_hooks.h"

namespace zv::audio {
namespace {

using namespace std::chrono_literals;
using testing::DeviceSpec;
using testing::EngineRun;
using testing::TempDir;

// Mono file at 8 kHz: one sample per frame, value irrelevant.
std::vector<float> quiet(std::size_t frames) {
  return std::vector<float>(frames, 0.01f);
}

DeviceSpec dev8k() {
  DeviceSpec d;
  d.rate = d.min_rate = d.max_rate = 8000;
  d.buffer = 64;
  return d;
}

// The first seconds of a 60-s song cut short, keeping the Xing header of the whole song: at 128 kbit/s
// the first 96,000 bytes hold some 6 s.
bool write_cut_song(const std::filesystem::path& cut) {
  const auto song = testing::make_fixture("song-60s.mp3",
                                          "ffmpeg -nostdin -y -f lavfi -i sine=frequency=220:duration=60 -ac "
                                          "2 -ar 44100 -c:a libmp3lame -b:a 128k "
                                          "{out}");
  std::ifstream in(song, std::ios::binary);
  std::vector<std::uint8_t> head(96000);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (in.gcount() != static_cast<std::streamsize>(head.size())) return false;
  testing::write_bytes(cut, head);
  return true;
}

// Waits for a state, then for the callback to have taken the newest play set (8 ms device
// buffers): positionings faster than the callback takes them fill its play-set ring.
bool reach(const EngineHandle& e, const std::function<bool(const EngineSnapshot&)>& pred) {
  const bool ok = testing::wait_state(e, pred);
  std::this_thread::sleep_for(20ms);
  return ok;
}

TEST(EnginePlayback, DeviceFileIsTheSourceAfterTheRampAndPositionsRise) {
  DeviceSpec d;
  // At real pace: sped up, half a second of material plays between two publications and a loaded
  // machine falls behind the device.
  EngineRun run({d}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  constexpr std::size_t kFrames = 24000;
  const auto src = testing::stereo_ramp(kFrames);
  const auto path = run.file("ramp.wav", 48000, 2, src);

  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, path}}, false).ok());
  auto s = run.engine->state();  // published before the answer
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.position, 0.0);
  EXPECT_EQ(s.duration, 0.5);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.device, "Sortie virtuelle");
  EXPECT_FALSE(s.error);

  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.playing; }));
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return !x.playing; }));
  EXPECT_EQ(run.engine->state().underruns, 0u);
  {
    std::lock_guard lock(run.mu);
    double last = -1.0;
    int rising = 0;
    for (const auto& p : run.published) {
      if (!p.playing) continue;
      EXPECT_GE(p.position, last);
      if (p.position > last) ++rising;
      last = p.position;
    }
    EXPECT_GE(rising, 2);
  }
  run.engine.reset();  // the stream closes, and its file is whole

  auto wav = host::wav_read((run.dir / "out.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  const auto& out = wav.value().samples;
  std::size_t j0 = 0;
  while (j0 < out.size() / 2 && out[2 * j0] == 0.0f) ++j0;
  ASSERT_LT(j0 + kFrames, out.size() / 2);
  // After the fade-in, every frame is the source's, and nothing follows the end.
  std::size_t mismatches = 0;
  for (std::size_t m = 480; m < kFrames; ++m)
    if (out[2 * (j0 + m)] != src[2 * m] || out[2 * (j0 + m) + 1] != src[2 * m + 1]) ++mismatches;
  EXPECT_EQ(mismatches, 0u);
  for (std::size_t m = kFrames; m < kFrames + 4800 && 2 * (j0 + m) + 1 < out.size(); ++m)
    ASSERT_EQ(out[2 * (j0 + m)], 0.0f) << m;
}

TEST(EngineTransport, SeekLoopStopAndPlayFromTheEnd) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto long_file = run.file("long.wav", 8000, 1, quiet(8000 * 120));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, long_file}}, false).ok());
  ASSERT_EQ(run.engine->state().duration, 120.0);

  struct SeekCase {
    double to, want;
  } seeks[] = {{std::numeric_limits<double>::quiet_NaN(), 0.0}, {-3.0, 0.0}, {1e9, 120.0}, {12.5, 12.5}};
  for (const auto& c : seeks) {
    run.engine->seek(c.to);
    EXPECT_TRUE(reach(*run.engine, [&](const EngineSnapshot& x) { return x.position == c.want; }))
        << c.to << " -> " << run.engine->state().position;
  }

  run.engine->set_loop(std::make_pair(-5.0, 1e9));
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.loop_range.has_value(); }));
  EXPECT_EQ(*run.engine->state().loop_range, std::make_pair(0.0, 120.0));
  run.engine->set_loop(std::make_pair(10.0, 10.04));
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return !x.loop_range; }));

  run.engine->seek(45.0);
  run.engine->set_loop(std::make_pair(30.0, 40.0));
  EXPECT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.position == 30.0; }));
  run.engine->seek(35.0);
  run.engine->stop();
  EXPECT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.position == 30.0; }));
  EXPECT_FALSE(run.engine->state().playing);

  const auto minute = run.file("minute.wav", 8000, 1, quiet(8000 * 60));
  {
    auto r = run.engine->load({TrackLoad{std::nullopt, minute}}, false);
    ASSERT_TRUE(r.ok()) << r.error().code << " " << r.error().detail;
  }
  EXPECT_EQ(run.engine->state().generation, 2u);
  EXPECT_FALSE(run.engine->state().loop_range);
  run.engine->seek(59.995);
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.position == 59.995; }));
  run.engine->play();
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.playing; }));
  EXPECT_LT(run.engine->state().position, 1.0);
  run.engine->pause();
  run.engine->seek(59.98);
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.position == 59.98; }));
  run.engine->play();
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return !x.playing && x.position > 59.98; }))
      << run.engine->state().playing << " " << run.engine->state().position;
  EXPECT_GE(run.engine->state().position, 59.98);
}

// A seek sent while playing reaches the mixer later: until then the old position plays on at its pace.
// The readings of the output clock tell which they are, and a mark behind the seek says which to wait for.
TEST(EngineTransport, ClockReadingsTellWhetherTheyReflectTheOrdersSent) {
  EngineRun run({DeviceSpec{}}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  EngineHandle& e = *run.engine;
  constexpr uint32_t kRate = 48000;
  ASSERT_TRUE(
      e.load({TrackLoad{std::nullopt, run.file("long.wav", kRate, 2, std::vector<float>(2 * kRate * 40))}},
             false)
          .ok());
  e.play();
  ASSERT_TRUE(testing::wait_state(e, [](const EngineSnapshot& x) { return x.position > 1.0; }));

  // The control thread is held, so the seek stays behind it.
  std::promise<void> release;
  e.hold_for_tests(release.get_future().share());
  e.seek(30.0);
  const auto mark = e.mark_transport();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(mark->generation());
  const auto old = e.output_clock();
  ASSERT_TRUE(old);
  EXPECT_LT(old->frames, 10u * kRate);
  release.set_value();

  std::optional<OutputClockTime> seen;
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       !seen && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
    const auto g = mark->generation();
    const auto c = e.output_clock();
    if (g && c && c->generation >= *g) seen = c;
  }
  ASSERT_TRUE(seen) << "no reading of the marked orders";
  EXPECT_GT(seen->generation, old->generation);
  EXPECT_GE(seen->frames, 30u * kRate);
  EXPECT_LT(seen->frames, 31u * kRate);
}

// A seek reports its target at once, while the control thread is still busy (here held) with what came
// before it, and the target goes through the same limits as the seek itself; the latest of several is
// shown; with nothing loaded a seek moves nothing. Once the control thread has taken it, the position
// is the transport's again: playing, it runs on from the target.
TEST(EngineTransport, ASeekReportsItsTargetAtOnceWhileTheControlThreadIsBusy) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  EngineHandle& e = *run.engine;
  ASSERT_TRUE(
      e.load({TrackLoad{std::nullopt, run.file("long.wav", 8000, 1, quiet(8000 * 120))}}, false).ok());
  struct SeekCase {
    double to, want;
  };
  // Held while each case's seeks are sent; paused for the limits (a seek to the end while playing would
  // end the material there).
  const auto held = [&](std::initializer_list<SeekCase> seeks) {
    std::promise<void> release;
    e.hold_for_tests(release.get_future().share());
    const bool playing = e.state().playing;
    for (const auto& c : seeks) {
      e.seek(c.to);
      EXPECT_EQ(e.state().position, c.want) << "a seek to " << c.to << " while the control thread is busy";
      EXPECT_EQ(e.state().playing, playing);
    }
    release.set_value();
  };
  held({{std::numeric_limits<double>::quiet_NaN(), 0.0}, {-3.0, 0.0}, {1e9, 120.0}, {12.5, 12.5}});
  ASSERT_TRUE(testing::wait_state(e, [](const EngineSnapshot& x) { return x.position == 12.5; }));

  e.play();
  ASSERT_TRUE(testing::wait_state(e, [](const EngineSnapshot& x) { return x.playing && x.position > 13.0; }));
  held({{77.25, 77.25}, {64.5, 64.5}});
  ASSERT_TRUE(testing::wait_state(e, [](const EngineSnapshot& x) { return x.position > 65.0; }))
      << "the position runs on from the last target: " << e.state().position;
  EXPECT_LT(e.state().position, 75.0);

  e.unload();
  ASSERT_TRUE(testing::wait_state(e, [](const EngineSnapshot& x) { return !x.loaded; }));
  std::promise<void> again;
  e.hold_for_tests(again.get_future().share());
  e.seek(30.0);
  EXPECT_EQ(e.state().position, 0.0) << "nothing loaded: the seek goes nowhere";
  again.set_value();
}

TEST(EngineLoad, RefusalsLeaveTheLoadedSetAlone) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto a = run.file("a.wav", 8000, 1, quiet(8000));
  const auto b = run.file("b.wav", 8000, 1, quiet(16000));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}, TrackLoad{std::nullopt, b}}, false).ok());
  EXPECT_EQ(run.engine->state().duration, 2.0);
  run.engine->seek(1.5);
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position == 1.5; }));

  auto empty = run.engine->load({}, true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "audio.unsupported");
  EXPECT_EQ(empty.error().detail, "aucune piste");
  auto missing =
      run.engine->load({TrackLoad{std::nullopt, a}, TrackLoad{1.0, (run.dir / "nope.wav").string()},
                        TrackLoad{std::nullopt, b}},
                       true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "audio.openFailed");
  const auto s = run.engine->state();
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.position, 1.5);
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.error);
}

// The first seconds of a song cut short keep the Xing header of the whole song: the length measured by
// decoding them (the library's, a project track's) is what the engine reports and plays to; without a
// measure the header's length serves.
TEST(EngineLoad, AMeasuredLengthStandsOverTheLengthTheHeaderDeclares) {
  EngineRun run({DeviceSpec{}}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto cut = run.dir / "cut.mp3";
  ASSERT_TRUE(write_cut_song(cut));
  auto opened = source_open(cut);
  ASSERT_TRUE(opened.ok()) << opened.error().detail;
  const auto& d = opened.value().description();
  ASSERT_TRUE(d.frames) << "the header declares the whole song";
  const double declared = static_cast<double>(*d.frames) / d.sample_rate;
  const double measured = static_cast<double>(testing::decode_all(opened.value()).frames()) / d.sample_rate;
  ASSERT_GT(declared, 59.0);
  ASSERT_GT(measured, 5.0);
  ASSERT_LT(measured, 7.0);

  const struct {
    std::optional<double> given;
    double want;
  } cases[] = {{measured, measured},
               {std::nullopt, declared},
               {0.0, declared},
               {std::numeric_limits<double>::quiet_NaN(), declared},
               {std::numeric_limits<double>::infinity(), declared}};
  for (const auto& c : cases) {
    ASSERT_TRUE(run.engine->load({TrackLoad{c.given, cut.string()}}, false).ok());
    EXPECT_EQ(run.engine->state().duration, c.want) << (c.given ? *c.given : -1.0);
  }
  // Seeks stop where the audio does (to a frame of the device's rate).
  ASSERT_TRUE(run.engine->load({TrackLoad{measured, cut.string()}}, false).ok());
  run.engine->seek(1e9);
  EXPECT_TRUE(reach(*run.engine, [&](const EngineSnapshot& x) {
    return std::fabs(x.position - measured) < 1e-3;
  })) << run.engine->state().position;
}

// A measure is of the content it was taken from. A WAV exported again under its name since it was
// measured has a length of its own, which its header tells; a file that is still the measured content
// (the cut MP3 above) keeps its measure whatever its header declares.
TEST(EngineLoad, AMeasureOfAContentTheFileNoLongerHoldsGivesWayToTheHeader) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto wav = run.file("mix.wav", 8000, 1, quiet(8000));
  const auto before = sha256_file(wav, nullptr);
  ASSERT_TRUE(before.ok());
  run.file("mix.wav", 8000, 1, quiet(16000));
  const auto after = sha256_file(wav, nullptr);
  ASSERT_TRUE(after.ok());

  const auto cut = run.dir / "cut.mp3";
  ASSERT_TRUE(write_cut_song(cut));
  const auto cut_sha = sha256_file(cut, nullptr);
  ASSERT_TRUE(cut_sha.ok());
  const double cut_declared = [&] {
    auto s = source_open(cut);
    return s.ok() && s.value().description().frames
               ? static_cast<double>(*s.value().description().frames) / s.value().description().sample_rate
               : 0.0;
  }();
  ASSERT_GT(cut_declared, 59.0);

  const struct {
    const char* what;
    std::string path;
    double measure;
    std::string sha256;
    double want;
  } cases[] = {
      {"rewritten since measured", wav, 1.0, before.value(), 2.0},
      {"measured as it is", wav, 1.0, after.value(), 1.0},
      {"no content named", wav, 1.0, "", 1.0},
      {"cut, measured as it is", cut.string(), 6.0, cut_sha.value(), 6.0},
      {"cut, measured from another content", cut.string(), 6.0, before.value(), cut_declared},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run.engine->load({TrackLoad{c.measure, c.path, c.sha256}}, false).ok()) << c.what;
    EXPECT_EQ(run.engine->state().duration, c.want) << c.what;
  }
  // Seeks go as far as the file's own audio.
  ASSERT_TRUE(run.engine->load({TrackLoad{1.0, wav, before.value()}}, false).ok());
  run.engine->seek(1.5);
  EXPECT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return std::fabs(x.position - 1.5) < 1e-3; }))
      << run.engine->state().position;
}

TEST(EngineControl, SpeedPitchRunsCollapseAndIdleEnginesStayQuiet) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto a = run.file("a.wav", 8000, 1, quiet(8000));
  const auto slow = run.file("slow.wav", 8000, 1, quiet(8000 * 30));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
  // Every rebuild reopens the file: with it gone, any rebuild shows as an error.
  std::filesystem::remove(a);

  std::thread loader([&] { (void)run.engine->load({TrackLoad{std::nullopt, slow}}, false); });
  std::this_thread::sleep_for(1ms);
  loader.join();
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, slow}}, false).ok());
  std::filesystem::remove(slow);
  run.engine->seek(3.0);
  std::promise<void> release;
  run.engine->hold_for_tests(release.get_future().share());  // a slow command the speed changes queue behind
  for (int i = 0; i < 49; ++i) run.engine->set_speed_pitch(1.5, static_cast<double>(i % 5));
  run.engine->set_speed_pitch(1.0, 0.0);
  run.engine->pause();
  release.set_value();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position == 3.0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(run.engine->state().error) << run.engine->state().error->code;

  // Nothing changes: the callbacks stop. A loaded machine may deliver the last ones late, so this waits
  // (10 s at most) for a quiet 300 ms; an engine that kept publishing while idle never gets one.
  bool quiet = false;
  for (int i = 0; i < 30 && !quiet; ++i) {
    const std::size_t n = run.publications();
    std::this_thread::sleep_for(300ms);
    quiet = run.publications() == n;
  }
  EXPECT_TRUE(quiet);

  // A lone change does rebuild (and here fails, the file being gone).
  run.engine->set_speed_pitch(1.5, 0.0);
  EXPECT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.error.has_value(); }));
}

TEST(EngineControl, AFaultInTheControlThreadStopsTheEngineAndSaysSo) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto a = run.file("a.wav", 8000, 1, quiet(8000 * 20));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, true).ok());
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position > 0.05; }));
  run.engine->inject_fault_for_tests();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) {
    return x.error && x.error->code == "audio.engineStopped";
  }));
  const auto s = run.engine->state();
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.loaded);
  EXPECT_FALSE(s.sample_rate);  // the output is closed
  // The process lives on; what is asked of the stopped engine is refused, never left waiting.
  const auto again = run.engine->load({TrackLoad{std::nullopt, a}}, false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "audio.engineStopped");
}

// What the state callback refers to may go with the handle: once the drop returns, no call is running
// or starts, and the thread has ended (its state, with the callback, is gone). Dropped from the callback
// itself, the handle does not wait for its own thread.
TEST(EngineControl, DroppingTheHandleWaitsForTheStateCallbackAndTheThread) {
  struct Probe {
    std::atomic<bool> armed{false}, inside{false}, dropped{false}, called_after_drop{false};
    std::atomic<bool> drop_from_callback{false};
    std::unique_ptr<EngineHandle> engine;
  };
  for (const bool from_callback : {false, true}) {
    SCOPED_TRACE(from_callback ? "dropped from the callback" : "dropped from another thread");
    TempDir dir;
    testing::write_text(dir / "devices.json", testing::device_file({dev8k()}, "\"paced\""));
    auto h = host::VirtualHost::open((dir / "devices.json").string());
    ASSERT_TRUE(h.ok()) << h.error().message;
    auto probe = std::make_shared<Probe>();
    probe->drop_from_callback = from_callback;
    auto e = engine_start(std::move(h).value(), {}, [probe](const EngineSnapshot&) {
      if (probe->dropped.load()) probe->called_after_drop = true;
      if (!probe->armed.exchange(false)) return;
      if (probe->drop_from_callback.load()) {
        probe->engine.reset();
        return;
      }
      probe->inside = true;
      std::this_thread::sleep_for(50ms);  // a drop that did not wait would return meanwhile
      if (probe->dropped.load()) probe->called_after_drop = true;
    });
    ASSERT_TRUE(e.ok());
    EngineHandle* engine = e.value().get();
    if (from_callback) probe->engine = std::move(e).value();
    const auto path = dir / "a.wav";
    testing::write_wav_f32(path, 8000, 1, quiet(8000 * 20));
    ASSERT_TRUE(engine->load({TrackLoad{std::nullopt, path.string()}}, true).ok());
    probe->armed = true;  // playing: publications keep coming
    if (from_callback) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (probe.use_count() > 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
      EXPECT_EQ(probe.use_count(), 1) << "the thread never ended";
      continue;
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!probe->inside.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(probe->inside.load());
    e.value().reset();
    probe->dropped = true;
    EXPECT_EQ(probe.use_count(), 1);
    EXPECT_FALSE(probe->called_after_drop.load());
  }
}

#ifdef ZORVANE_TEST_HOOKS
TEST(EngineStretch, AProcessorThatCannotBeMadeRefusesTheSpeedChangeAndTheEngineLives) {
  struct Reset {
    ~Reset() { zv_stretch_fail_for_tests(ZvStretchTestFailure::None); }
  } reset;
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  const auto a = run.file("a.wav", 8000, 1, quiet(8000 * 20));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, true).ok());
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position > 0.05; }));

  zv_stretch_fail_for_tests(ZvStretchTestFailure::RefuseNew);
  run.engine->set_speed_pitch(1.5, 0.0);
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) {
    return x.error && x.error->code == "audio.stretchFailed";
  }));
  const auto refused = run.engine->state();
  EXPECT_FALSE(refused.playing);
  EXPECT_TRUE(refused.loaded);
  EXPECT_EQ(refused.error->detail.find("ubber"), std::string::npos);  // names no library

  // Once processors can be made again, the same request is not taken for a repeat of the current one.
  zv_stretch_fail_for_tests(ZvStretchTestFailure::None);
  run.engine->set_speed_pitch(1.5, 0.0);
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [&](const EngineSnapshot& x) {
    return x.playing && !x.error && x.position > refused.position + 0.1;
  }));

  // A processor failing while it plays ends the material with the error shown, not silence as audio.
  zv_stretch_fail_for_tests(ZvStretchTestFailure::FailCalls);
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) {
    return x.error && x.error->code == "audio.stretchFailed";
  }));
  zv_stretch_fail_for_tests(ZvStretchTestFailure::None);
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, true).ok());
}
#endif

// Settings given before the output opens reach the new stream's clicks, and changes while they run reach
// them through the control thread.
TEST(EngineMetronome, SettingsReachTheClicksBeforeAndWhileTheyRun) {
  EngineRun run({dev8k()}, "\"paced\"");
  ASSERT_TRUE(run.engine);
  dsp::MetronomeSettings m;
  m.bpm = 400.0f;  // a beat every 150 ms
  m.beats = 2;
  run.engine->set_metronome(m, 1.0f);
  run.engine->metronome_start(false, false);
  const auto beat = [](const EngineSnapshot& x) {
    return x.metronome_position ? int{x.metronome_position->beat} : -1;
  };
  ASSERT_TRUE(testing::wait_state(*run.engine, [&](const EngineSnapshot& x) { return beat(x) == 1; }));
  // Two bars of two beats: no third beat ever shows.
  for (int i = 0; i < 8; ++i) {
    EXPECT_LT(beat(run.engine->state()), 2);
    std::this_thread::sleep_for(40ms);
  }
  m.beats = 3;
  run.engine->set_metronome(m, 1.0f);
  EXPECT_TRUE(testing::wait_state(*run.engine, [&](const EngineSnapshot& x) { return beat(x) == 2; }));
  run.engine->metronome_stop();
}

TEST(EngineDevices, ChoiceAndFallbacks) {
  DeviceSpec other;
  other.id = "virtual:Autre";
  other.name = "Autre sortie";
  other.is_default = false;
  other.wav = "autre.wav";
  const auto config = [](std::optional<std::string> d, std::optional<uint32_t> r, std::optional<uint32_t> b) {
    OutputConfig c;
    c.device = std::move(d);
    c.sample_rate = r;
    c.buffer_frames = b;
    return c;
  };
  struct Case {
    OutputConfig config;
    std::string code;  // empty: no warning
    std::string device;
    uint32_t rate;
  };
  const std::vector<Case> cases = {
      {config(std::nullopt, std::nullopt, std::nullopt), "", "Sortie virtuelle", 48000},
      {config("virtual:Autre", std::nullopt, std::nullopt), "", "Autre sortie", 48000},
      {config("virtual:Absente", std::nullopt, std::nullopt), "audio.deviceMissing", "Sortie virtuelle",
       48000},
      {config("pas un identifiant", std::nullopt, std::nullopt), "audio.deviceMissing", "Sortie virtuelle",
       48000},
      {config(std::nullopt, 44100u, 128u), "", "Sortie virtuelle", 44100},
      {config(std::nullopt, 12345u, std::nullopt), "audio.configFallback", "Sortie virtuelle", 48000},
      {config("virtual:Absente", 12345u, std::nullopt), "audio.configFallback", "Sortie virtuelle", 48000},
  };
  for (const auto& c : cases) {
    EngineRun run({DeviceSpec{}, other}, "\"paced\"", c.config);
    ASSERT_TRUE(run.engine);
    const auto a = run.file("a.wav", 48000, 2, testing::stereo_ramp(4800));
    ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
    const auto s = run.engine->state();
    EXPECT_EQ(s.error ? s.error->code : "", c.code) << c.device;
    if (s.error && c.code == "audio.configFallback") {
      EXPECT_FALSE(s.error->detail.empty());
    }
    if (s.error && c.code == "audio.deviceMissing") {
      EXPECT_EQ(s.error->detail, "");
    }
    EXPECT_EQ(s.device, c.device);
    EXPECT_EQ(s.sample_rate, c.rate);
    EXPECT_EQ(run.engine->output_rate(), c.rate);
    if (c.config.buffer_frames) {
      EXPECT_EQ(s.buffer_frames, *c.config.buffer_frames);
    }
  }
}

TEST(EngineDevices, RefusedDevicesAndNoDevice) {
  DeviceSpec u8;
  u8.format = "u8";
  {
    EngineRun run({u8}, "\"paced\"");
    const auto a = run.file("a.wav", 48000, 2, testing::stereo_ramp(480));
    auto r = run.engine->load({TrackLoad{std::nullopt, a}}, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "audio.deviceFailed");
    EXPECT_EQ(r.error().detail, "u8");
    // A failed build announces nothing.
    EXPECT_FALSE(run.engine->output_rate());
    EXPECT_FALSE(run.engine->take_monitor_input());
    EXPECT_FALSE(run.engine->state().loaded);
  }
  {
    DeviceSpec lone;
    lone.is_default = false;
    EngineRun run({lone}, "\"paced\"");
    const auto a = run.file("a.wav", 48000, 2, testing::stereo_ramp(480));
    auto r = run.engine->load({TrackLoad{std::nullopt, a}}, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "audio.noDevice");
    run.engine->metronome_start(true, false);
    EXPECT_TRUE(testing::wait_state(
        *run.engine, [](const EngineSnapshot& x) { return x.error && x.error->code == "audio.noDevice"; }));
  }
}

TEST(EngineDevices, MonitorProducerOncePerStreamAndClosedWhenIdle) {
  EngineRun run({DeviceSpec{}}, "\"paced\"");
  run.engine->set_monitoring(true);
  ASSERT_TRUE(
      testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.sample_rate.has_value(); }));
  auto m = run.engine->take_monitor_input();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rate, 48000u);
  EXPECT_EQ(m->producer->capacity(), 2u * (48000 / 5));
  EXPECT_FALSE(run.engine->take_monitor_input());
  run.engine->metronome_start(false, false);
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.metronome_running; }));
  run.engine->set_monitoring(false);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run.engine->state().sample_rate);  // the metronome still needs it
  run.engine->metronome_stop();
  EXPECT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return !x.sample_rate; }));
  EXPECT_FALSE(run.engine->output_rate());
}

TEST(EngineDevices, LossHoldsThePositionAndTheReturnedDeviceContinues) {
  EngineRun run({dev8k()}, "\"paced\"");
  const auto a = run.file("a.wav", 8000, 1, quiet(8000 * 20));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
  run.engine->seek(5.0);
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position > 5.2; }));
  ASSERT_TRUE(run.host->set_lost("virtual:Sortie", true));
  ASSERT_TRUE(testing::wait_state(
      *run.engine, [](const EngineSnapshot& x) { return x.error && x.error->code == "audio.deviceLost"; }));
  auto s = run.engine->state();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.error->detail, "");
  EXPECT_FALSE(s.device);
  const double held = s.position;
  EXPECT_GT(held, 5.2);

  run.engine->play();  // still gone: nothing plays
  // Past a reopen retry (one a second) and the play's own attempt: the position holds, and the loss
  // stays the error while the device is away, so a message the user closed does not come back.
  std::this_thread::sleep_for(1500ms);
  s = run.engine->state();
  EXPECT_EQ(s.position, held);
  EXPECT_FALSE(s.playing);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->code, "audio.deviceLost");

  ASSERT_TRUE(run.host->set_lost("virtual:Sortie", false));
  // The pending reopen retries every second.
  ASSERT_TRUE(testing::wait_state(
      *run.engine, [](const EngineSnapshot& x) { return x.device.has_value(); }, 3s));
  s = run.engine->state();
  EXPECT_FALSE(s.playing);
  EXPECT_NEAR(s.position, held, 1.0 / 8000);
  // Playback goes on from the held position: no further on than the time since the play asked for.
  const auto asked = std::chrono::steady_clock::now();
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.playing; }));
  const double resumed = run.engine->state().position;
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(resumed, held - 1.0 / 8000);
  EXPECT_LE(resumed, held + since.count() + 0.05);
}

}  // namespace
}  // namespace zv::audio

namespace zv::audio {
namespace {

std::vector<float> sine(std::size_t frames, double hz, uint32_t rate) {
  std::vector<float> s(frames);
  for (std::size_t k = 0; k < frames; ++k)
    s[k] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(k) / rate));
  return s;
}

// First and last non-silent frame of the device file's left channel.
std::pair<std::size_t, std::size_t> audible_span(const std::vector<float>& out) {
  std::size_t first = 0, last = 0;
  bool any = false;
  for (std::size_t k = 0; 2 * k < out.size(); ++k) {
    if (std::fabs(out[2 * k]) > 1e-3f) {
      if (!any) first = k;
      last = k;
      any = true;
    }
  }
  return {first, last};
}

// Frames of [first, last] that sound: a missed paced clock plays blocks of exact silence, which would
// otherwise lengthen the span on a loaded machine.
double sounding_seconds(const std::vector<float>& out, std::size_t first, std::size_t last, double rate) {
  std::size_t n = 0;
  for (std::size_t k = first; k <= last && 2 * k < out.size(); ++k)
    if (out[2 * k] != 0.0f) ++n;
  return static_cast<double>(n) / rate;
}

TEST(EngineStretch, DoubleSpeedPlaysTenSecondsInFive) {
  // At real pace: faster, the stretch would ask a loaded machine for more than it has, and the gaps of
  // its underruns would lengthen the sound this measures.
  EngineRun run({dev8k()}, "\"paced\"");
  const auto a = run.file("ten.wav", 8000, 1, sine(8000 * 10, 300.0, 8000));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
  run.engine->set_speed_pitch(2.0, 0.0);
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.playing; }));
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return !x.playing; }));
  const auto s = run.engine->state();
  EXPECT_FALSE(s.error);
  EXPECT_NEAR(s.position, 10.0, 0.1);
  EXPECT_EQ(s.underruns, 0u);
  run.engine->unload();
  std::this_thread::sleep_for(50ms);
  auto wav = host::wav_read((run.dir / "out.wav").string());
  ASSERT_TRUE(wav.ok());
  const auto [first, last] = audible_span(wav.value().samples);
  EXPECT_NEAR(sounding_seconds(wav.value().samples, first, last, 8000.0), 5.0, 0.1);
}

TEST(EngineStretch, PitchUpAnOctaveDoublesTheFrequencyAtTheSameLength) {
  EngineRun run({dev8k()}, "4");
  const auto a = run.file("two.wav", 8000, 1, sine(8000 * 2, 250.0, 8000));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
  run.engine->set_speed_pitch(1.0, 12.0);
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return x.playing; }));
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return !x.playing; }));
  run.engine->unload();
  std::this_thread::sleep_for(50ms);
  auto wav = host::wav_read((run.dir / "out.wav").string());
  ASSERT_TRUE(wav.ok());
  const auto& out = wav.value().samples;
  const auto [first, last] = audible_span(out);
  EXPECT_NEAR(sounding_seconds(out, first, last, 8000.0), 2.0, 0.1);
  // Zero crossings over the middle second, 2 per period of 500 Hz. A loaded machine can miss the paced
  // clock and play a block of silence; only the frames that sound count towards the duration.
  std::size_t crossings = 0, sounding = 0;
  const std::size_t from = first + 4000, to = first + 12000;
  for (std::size_t k = from + 1; k < to; ++k) {
    if (out[2 * k] == 0.0f && out[2 * k - 2] == 0.0f) continue;
    ++sounding;
    if ((out[2 * k - 2] < 0.0f) != (out[2 * k] < 0.0f)) ++crossings;
  }
  ASSERT_GT(sounding, 4000u);
  EXPECT_NEAR(static_cast<double>(crossings) * 8000.0 / (2.0 * static_cast<double>(sounding)), 500.0, 15.0);
}

}  // namespace
}  // namespace zv::audio

namespace zv::audio {
namespace {

// A device that comes back while a reopen is pending: starting the metronome reopens through the
// rebuild, so the loaded tracks are there at the held position.
TEST(EngineDevices, MetronomeStartDuringAPendingReopenKeepsTheTracks) {
  EngineRun run({dev8k()}, "\"paced\"");
  const auto a = run.file("a.wav", 8000, 1, quiet(8000 * 20));
  ASSERT_TRUE(run.engine->load({TrackLoad{std::nullopt, a}}, false).ok());
  run.engine->seek(7.0);
  ASSERT_TRUE(reach(*run.engine, [](const EngineSnapshot& x) { return x.position == 7.0; }));
  ASSERT_TRUE(run.host->set_lost("virtual:Sortie", true));
  ASSERT_TRUE(testing::wait_state(*run.engine, [](const EngineSnapshot& x) { return !x.device; }));
  ASSERT_TRUE(run.host->set_lost("virtual:Sortie", false));
  run.engine->metronome_start(false, false);  // before the once-a-second retry
  run.engine->play();
  ASSERT_TRUE(testing::wait_state(
      *run.engine, [](const EngineSnapshot& x) { return x.playing; }, 500ms));
  ASSERT_TRUE(testing::wait_state(
      *run.engine, [](const EngineSnapshot& x) { return x.position > 7.05; }, 2s))
      << run.engine->state().position;
  EXPECT_LT(run.engine->state().position, 8.0);
  EXPECT_TRUE(run.engine->state().metronome_running);
}

}  // namespace
}  // namespace zv::audio
