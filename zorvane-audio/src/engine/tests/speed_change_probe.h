// What the speed-change tests share: tone files played through the whole engine on a paced virtual
// device, and the analysis of what the device played for gaps and for the pitches heard.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zorvane-audio/src/engine/tests/engine_fixture.h"
#include "zorvane-audio/src/engine/tests/pitch_probe.h"

namespace zv::audio::testing {

using namespace std::chrono_literals;

constexpr uint32_t kFileRate = 44100;
constexpr uint32_t kOutRate = 48000;
constexpr double kTone = 1760.0;  // high enough for 40 ms windows to tell semitones apart

inline DeviceSpec dev48k() {
  DeviceSpec d;
  d.rate = d.min_rate = d.max_rate = kOutRate;
  d.buffer = 256;
  return d;
}

inline std::vector<float> tone(std::size_t frames, double hz, double amp) {
  std::vector<float> s(2 * frames);
  for (std::size_t k = 0; k < frames; ++k)
    s[2 * k] = s[2 * k + 1] = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * k / kFileRate));
  return s;
}

struct Heard {
  std::vector<int> semitones;      // per 40 ms window of the sounding span: the strongest candidate
  std::vector<std::size_t> quiet;  // first frames of the quiet 10 ms windows
};

// Which of the transpositions -12 .. 12 of the tone each window carries, and how many 10 ms windows fall
// below a quarter of the steady level (windows of exact silence are a paced clock the machine missed,
// counted by the device, not the engine: they are left out, and the engine's own shortfalls show in
// its underrun count).
inline Heard analyse(const std::vector<float>& out, std::size_t from, std::size_t to, double steady_rms) {
  Heard h;
  constexpr std::size_t kQuiet = kOutRate / 100;
  for (std::size_t w = from; w + kQuiet <= to; w += kQuiet / 2) {
    double e = 0;
    bool exact_zero = true;
    for (std::size_t i = w; i < w + kQuiet; ++i) {
      e += out[2 * i] * out[2 * i];
      exact_zero = exact_zero && out[2 * i] == 0.0f;
    }
    if (!exact_zero && std::sqrt(e / kQuiet) < 0.25 * steady_rms) h.quiet.push_back(w);
  }
  constexpr std::size_t kWindow = kOutRate / 25;
  for (std::size_t w = from; w + kWindow <= to; w += kWindow)
    h.semitones.push_back(strongest_semitone(out, w, kWindow, kTone, kOutRate));
  return h;
}

struct DragRun {
  EngineRun run{{dev48k()}, "\"paced\""};
  std::vector<std::string> files;

  explicit DragRun(int tracks) {
    for (int t = 0; t < tracks; ++t) {
      std::string name = "t";  // appended: GCC 12 warns falsely (-Wrestrict) on a chained concatenation
      name += std::to_string(t);
      name += ".wav";
      files.push_back(run.file(name, kFileRate, 2, tone(kFileRate * 12, kTone, 0.3 / tracks)));
    }
  }
  bool start(double pitch) {
    std::vector<TrackLoad> loads;
    for (const auto& f : files) loads.push_back(TrackLoad{std::nullopt, f});
    if (!run.engine || !run.engine->load(loads, false).ok()) return false;
    run.engine->set_speed_pitch(1.0, pitch);
    run.engine->play();
    return wait_state(*run.engine, [](const EngineSnapshot& x) { return x.position > 0.6; });
  }
  // As a project edit sends it: the speed and pitch, then the mastering settings (each edit carries the
  // whole document).
  void edit(double speed, double pitch) {
    run.engine->set_speed_pitch(speed, pitch);
    run.engine->set_mastering(dsp::Mastering{});
  }
  // Plays on for `seconds` of the timeline, then stops and reads what the device played.
  std::vector<float> finish(double seconds) {
    const double from = run.engine->state().position;
    EXPECT_TRUE(
        wait_state(*run.engine, [&](const EngineSnapshot& x) { return x.position > from + seconds; }));
    const auto end = run.engine->state();
    EXPECT_EQ(end.underruns, 0u);
    EXPECT_FALSE(end.error) << end.error->code << " " << end.error->detail;
    run.engine->unload();
    run.engine.reset();
    auto wav = host::wav_read((run.dir / "out.wav").string());
    EXPECT_TRUE(wav.ok());
    return wav.ok() ? wav.value().samples : std::vector<float>{};
  }
};

// A failed check leaves what the device played beside the test for a look.
inline void keep_output(const DragRun& d, const Heard& h, const char* name) {
  if (h.quiet.empty()) return;
  std::error_code ec;
  std::filesystem::copy_file(d.run.dir / "out.wav", std::filesystem::current_path() / name,
                             std::filesystem::copy_options::overwrite_existing, ec);
}

inline std::pair<std::size_t, std::size_t> sounding(const std::vector<float>& out) {
  std::size_t first = 0, last = 0;
  for (std::size_t k = 0; 2 * k < out.size(); ++k) {
    if (std::fabs(out[2 * k]) > 1e-3f) {
      if (first == 0) first = k;
      last = k;
    }
  }
  return {first, last};
}

// A slider dragged from -7 to 0 semitones, one step at a time as a hand moves it: the old pitch plays
// on until the new one takes over, so nothing falls silent, and the last value is what plays at the end.
// A large session on a small machine takes up to a second to build a set: the last value has two and a
// half seconds to come in.
inline void drag_pitch_and_listen(int tracks) {
  DragRun d(tracks);
  ASSERT_TRUE(d.start(-7.0));
  for (int st = -6; st <= 0; ++st) {
    d.edit(1.0, st);
    std::this_thread::sleep_for(40ms);  // the pace of a hand on the slider, not a wait for the engine
  }
  d.edit(1.25, 0.0);  // and the speed, for good measure
  const auto out = d.finish(3.0);
  ASSERT_FALSE(out.empty());
  const auto [first, last] = sounding(out);
  ASSERT_GT(last, first + 3 * kOutRate);
  const Heard h = analyse(out, first + kOutRate / 20, last - kOutRate / 20, 0.3 / std::sqrt(2.0));
  EXPECT_EQ(h.quiet, std::vector<std::size_t>{}) << "(frames from " << first << " to " << last << ")";
  keep_output(d, h, "speed_change_drag.wav");
  ASSERT_GE(h.semitones.size(), 20u);
  EXPECT_EQ(h.semitones.front(), -7);
  // The last half second: the last value only.
  for (std::size_t i = h.semitones.size() - 12; i < h.semitones.size(); ++i)
    EXPECT_EQ(h.semitones[i], 0) << i;
}

}  // namespace zv::audio::testing
