// Takes through the real program on virtual devices: where a take lies on the project's timeline, the
// click modes, monitoring, and takes that end on a lost device or a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/src/commands/tests/headless_recorder_fixture.h"
#include "zorvane-audio/src/record/tests/test_files.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv::testing {
namespace {

bool metronome_running(const JsonValue& p) {
  return p.find("metronomeRunning")->as_bool();
}
bool playing(const JsonValue& p) {
  return p.find("playing")->as_bool();
}

// The first frame louder than a quarter of full scale in a take's first channel, or -1.
int64_t onset(const fs::path& take) {
  auto w = audio::host::wav_read(take.string());
  EXPECT_TRUE(w.ok()) << take;
  if (!w.ok() || w->channels == 0) return -1;
  for (std::size_t i = 0; i < w->samples.size(); i += w->channels)
    if (std::fabs(w->samples[i]) > 0.25f) return static_cast<int64_t>(i / w->channels);
  return -1;
}

double seconds(const fs::path& take) {
  auto w = audio::host::wav_read(take.string());
  return w.ok() && w->channels > 0 ? static_cast<double>(w->samples.size() / w->channels) / w->rate : -1.0;
}

// A take's header as the program writes it: 68 bytes, WAVE_FORMAT_EXTENSIBLE of 32-bit float, channel
// mask 4 for one channel and 3 for two, sizes that tell of the whole file.
void expect_take_header(const fs::path& take, uint16_t channels) {
  const auto bytes = audio::record_testing::read_bytes(take);
  ASSERT_GE(bytes.size(), 68u) << take;
  auto u16 = [&](std::size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return audio::record_testing::u32_at(bytes, at); };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u32(16), 40u);
  EXPECT_EQ(u16(20), 0xFFFEu);
  EXPECT_EQ(u16(22), channels);
  EXPECT_EQ(u32(24), kRate);
  EXPECT_EQ(u32(28), kRate * channels * 4);
  EXPECT_EQ(u16(32), channels * 4u);
  EXPECT_EQ(u16(34), 32u);
  EXPECT_EQ(u16(36), 22u);
  EXPECT_EQ(u16(38), 32u);
  EXPECT_EQ(u32(40), channels == 1 ? 4u : 3u);
  EXPECT_EQ(u32(44), 3u);  // the IEEE float sub-format's first word
  EXPECT_EQ(std::string(bytes.begin() + 60, bytes.begin() + 64), "data");
  EXPECT_EQ(u32(64), bytes.size() - 68);
}

TEST(HeadlessRecorderTake, TheRoundTripOffsetPutsTheClickWhereItPlayed) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready());
  write_click(s.dir / "clic.wav", 5.5, 5.0);
  const fs::path folder = s.project(s.dir / "clic.wav", "Clic").find("path")->as_string();
  // Playback starts four and a half seconds before the click, from the document's playhead: time in which
  // a loaded machine lets the tracks run dry and the paced virtual streams fall behind and skip. The take
  // keeps to the output clock through all of it.
  constexpr double kFrom = 0.5;
  JsonValue doc = *s.ok("project_current").find("document");
  doc.set("playhead", JsonValue(kFrom));
  s.ok("project_apply", obj({{"document", doc}, {"gesture", JsonValue()}}));
  s.ok("project_save");

  struct Case {
    double offset_ms;
    int64_t want;  // frame of the click in the take
    bool close;    // ended by closing the recorder, which keeps the file without adding it
  } cases[] = {{12.0, 5 * kRate, false},
               {0.0, 5 * kRate + kRoundTrip, false},
               {-500.0, 5 * kRate + kRate / 2 + kRoundTrip, true},
               {12.0, 5 * kRate, true}};
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE("offsetMs " + std::to_string(c.offset_ms));
    // A loaded machine may stall the input device so long that it skips ahead, over the click: the
    // program says so ("frames lost to an input overrun"), and that run gets another.
    int64_t at = -1;
    for (int attempt = 0; attempt < 3 && at < 0; ++attempt) {
      const std::size_t said = s.app->stderr_text().size();
      // A fresh input each time: a take begins with the last second of input, which must not hold the
      // click of the run before.
      s.ok("recorder_open");
      s.ok("player_seek", obj({{"seconds", JsonValue(kFrom)}}));
      ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Clic", {0})}, c.offset_ms)).is_null());
      ASSERT_TRUE(
          s.player_until([](const JsonValue& p) { return p.find("position")->as_double() > 5.3; }, 30s));
      s.ok(c.close ? "recorder_close" : "recorder_stop");
      // A close leaves playback running: the next take starts from a paused transport, as after a stop.
      if (c.close) {
        s.ok("player_pause");
        ASSERT_TRUE(s.player_until([](const JsonValue& p) { return !p.find("playing")->as_bool(); }));
      }
      at = onset(folder / "media" / ("Clic - prise " + std::to_string(n++) + ".wav"));
      if (at < 0 && s.app->stderr_text().find("frames lost", said) == std::string::npos) break;
    }
    ASSERT_GE(at, 0) << "no click in the take";
    EXPECT_LE(std::llabs(at - c.want), static_cast<long long>(kRate / 1000))
        << "click at " << at << ", want " << c.want;
  }
}

// A musician who records while the song plays all the time: a seek while playing, then a take. Until the
// seek reaches the mixer the transport plays on from the old position at its usual pace, which alone
// does not tell a reading of the old place from one of the new.
TEST(HeadlessRecorderTake, ATakeStartedAfterASeekWhilePlayingLinesUpWithTheSeek) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready());
  // Long enough to keep playing through every run; the click at 5 s.
  write_click(s.dir / "clic.wav", 60.0, 5.0);
  const fs::path folder = s.project(s.dir / "clic.wav", "Clic").find("path")->as_string();
  s.ok("studio_load", obj({{"autoplay", JsonValue(false)}}));
  const auto at_position = [&](auto pred) {
    return s.player_until([&](const JsonValue& p) { return pred(p.find("position")->as_double()); });
  };
  // A fresh input (the take's first second of input must not hold a click played before), a seek a
  // second before the click, a take, and the transport on past the click.
  int n = 1;
  const auto take_after_seek = [&](const char* end) {
    s.ok("recorder_open");
    s.ok("player_seek", obj({{"seconds", JsonValue(4.0)}}));
    EXPECT_TRUE(s.ok("recorder_start", start_args({armed("Clic", {0})}, 12.0)).is_null());
    EXPECT_TRUE(at_position([](double x) { return x < 4.9; }));
    EXPECT_TRUE(at_position([](double x) { return x > 5.3; }));
    s.ok(end);
    return folder / "media" / ("Clic - prise " + std::to_string(n++) + ".wav");
  };

  struct Case {
    const char* name;
    bool after_close;  // the take before ended by closing the recorder, which leaves playback running
  } cases[] = {{"playing", false}, {"after a close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      int64_t at = -1;
      fs::path take;
      for (int attempt = 0; attempt < 3 && at < 0; ++attempt) {
        const std::size_t said = s.app->stderr_text().size();
        if (c.after_close) {
          take_after_seek("recorder_close");
        } else {
          s.ok("player_seek", obj({{"seconds", JsonValue(5.4)}}));
          s.ok("player_play");
        }
        // Playing on past the click.
        ASSERT_TRUE(s.player_until([](const JsonValue& p) {
          return p.find("playing")->as_bool() && p.find("position")->as_double() > 5.6;
        }));
        take = take_after_seek("recorder_stop");
        ASSERT_TRUE(s.player_until([](const JsonValue& p) { return !p.find("playing")->as_bool(); }));
        at = onset(take);
        // A loaded machine may stall the input so long that it skips over the click, and says so.
        if (at < 0 && s.app->stderr_text().find("frames lost", said) == std::string::npos) break;
      }
      ASSERT_GE(at, 0) << "no click in the take of " << seconds(take) << " s";
      EXPECT_LE(std::llabs(at - int64_t{5 * kRate}), static_cast<long long>(kRate / 1000))
          << "click at " << at << " (" << static_cast<double>(at) / kRate << " s), want 5 s";
    }
  }
}

// An input that takes its time to deliver its first buffer once open, as devices do on a loaded machine:
// a take started at once waits for it and lines up; one that never delivers is refused, in bounded time.
TEST(HeadlessRecorderTake, ATakeStartedBeforeTheInputsFirstBufferWaitsForIt) {
  RecorderStudio s(R"([
    {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
     "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"},
    {"id": "virtual:Retour", "name": "Retour virtuel", "direction": "input", "default": true,
     "format": "f32", "channels": 2, "rate": 48000, "buffer": 240, "startDelayMs": 400,
     "source": {"loopback": "virtual:Sortie", "delayFrames": 576}},
    {"id": "virtual:Muet", "name": "Micro muet", "direction": "input", "format": "f32", "channels": 2,
     "rate": 48000, "buffer": 240, "startDelayMs": 600000, "source": "silence"}])");
  ASSERT_TRUE(s.app->wait_ready());
  write_click(s.dir / "clic.wav", 60.0, 5.0);
  const fs::path folder = s.project(s.dir / "clic.wav", "Clic").find("path")->as_string();
  s.ok("studio_load", obj({{"autoplay", JsonValue(false)}}));

  int64_t at = -1;
  fs::path take;
  for (int attempt = 1; attempt <= 3 && at < 0; ++attempt) {
    const std::size_t said = s.app->stderr_text().size();
    s.ok("recorder_open");
    s.ok("player_seek", obj({{"seconds", JsonValue(4.0)}}));
    ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Clic", {0})}, 12.0)).is_null());
    ASSERT_TRUE(s.player_until([](const JsonValue& p) { return p.find("position")->as_double() > 5.3; }));
    s.ok("recorder_stop");
    take = folder / "media" / ("Clic - prise " + std::to_string(attempt) + ".wav");
    at = onset(take);
    // A loaded machine may stall the input so long that it skips over the click, and says so.
    if (at < 0 && s.app->stderr_text().find("frames lost", said) == std::string::npos) break;
  }
  ASSERT_GE(at, 0) << "no click in the take of " << seconds(take) << " s";
  EXPECT_LE(std::llabs(at - int64_t{5 * kRate}), static_cast<long long>(kRate / 1000))
      << "click at " << at << " (" << static_cast<double>(at) / kRate << " s), want 5 s";

  s.ok("recorder_open", obj({{"device", JsonValue("virtual:Muet")}}));
  s.ok("player_seek", obj({{"seconds", JsonValue(4.0)}}));
  const auto sent = std::chrono::steady_clock::now();
  const std::string refused = s.err("recorder_start", start_args({armed("Clic", {0})}, 12.0));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
  EXPECT_NE(refused.find(R"("code":"audio.inputFailed")"), std::string::npos) << refused;
  EXPECT_NE(refused.find("muette"), std::string::npos) << refused;
  EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !playing(p); }));
  s.ok("recorder_close");
}

TEST(HeadlessRecorderTake, WithoutPlaybackTheTakeStartsAtOnceAndACountInClickRunsOn) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  const fs::path folder = s.project().find("path")->as_string();
  s.ok("recorder_open");
  const std::size_t mark = s.levels_mark();
  // The offset plays no part without playback.
  ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0})}, 300.0, "countIn")).is_null());
  ASSERT_TRUE(s.player_until(metronome_running));
  ASSERT_TRUE(s.recorded(1.0, mark));
  const JsonValue during = s.player();
  EXPECT_TRUE(metronome_running(during));
  EXPECT_FALSE(playing(during));

  const JsonValue view = s.ok("recorder_stop");
  EXPECT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
  EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !metronome_running(p); }));
  auto w = audio::host::wav_read((folder / "media" / "Chant - prise 1.wav").string());
  ASSERT_TRUE(w.ok());
  // The tone from the first frame on: no leading silence, no pre-roll skipped.
  float first_ms = 0.0f;
  for (std::size_t i = 0; i < kRate / 1000 && i < w->samples.size(); ++i)
    first_ms = std::fmax(first_ms, std::fabs(w->samples[i]));
  EXPECT_GT(first_ms, 0.05f);
  EXPECT_GE(w->samples.size(), std::size_t{kRate});
  expect_take_header(folder / "media" / "Chant - prise 1.wav", 1);
  if (std::system("command -v sox >/dev/null 2>&1") == 0) {
    const std::string said =
        audio::record_testing::sox_read_remarks(folder / "media" / "Chant - prise 1.wav");
    EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
    EXPECT_EQ(said.find("<failed>"), std::string::npos) << said;
  }
}

TEST(HeadlessRecorderTake, ClickModesWithPlayback) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  write_wav(s.dir / "voix.wav", 60.0);
  s.project(s.dir / "voix.wav");
  // One bar of count-in at 240 bpm: a second.
  s.ok(
      "metronome_set",
      obj({{"settings", json_parse(R"({"bpm":240,"beats":4,"accents":[],"subdivision":"none","sound":"beep",)"
                                   R"("countInBars":1,"volume":100})")
                            .value()}}));
  s.ok("recorder_open");

  struct Case {
    const char* click;
    bool running;  // the metronome, once the take runs
  } cases[] = {{"off", false}, {"always", true}, {"countIn", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.click);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Voix", {0})}, 0.0, c.click)).is_null());
    ASSERT_TRUE(s.player_until(playing));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(metronome_running(s.player()), c.running);
    // The answer waits for the output clock, which runs once the count-in is over.
    if (std::string(c.click) == "countIn") {
      EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s);
    }
    s.ok("recorder_stop");
    EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !playing(p) && !metronome_running(p); }));
  }
}

TEST(HeadlessRecorderTake, MonitoringReachesTheOutputAtTheClampedGain) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  auto monitor = [&](bool on, double gain_db) {
    JsonValue tracks = JsonValue::array();
    tracks.push(armed("Chant", {0, 1}, on));
    tracks.push(armed("Autre", {0}, false));
    return obj({{"tracks", tracks}, {"gainDb", JsonValue(gain_db)}});
  };
  EXPECT_EQ(s.err("recorder_monitor", monitor(true, 0.0)), R"({"code":"record.notOpen","params":{}})");
  s.full_volume();
  s.ok("recorder_open");
  EXPECT_TRUE(s.ok("recorder_monitor", monitor(true, 20.0)).as_bool());

  // +20 dB is held to +12 dB: 0.1 of full scale comes out at 0.398, the stereo track's channels kept apart.
  const fs::path out = s.dir / "out.wav";
  auto level = [&]() {
    auto w = audio::host::wav_read(out.string());
    float peak = 0.0f;
    if (!w.ok() || w->channels != 2) return peak;
    const std::size_t tail = std::min<std::size_t>(w->samples.size(), 2 * kRate / 5);  // the last 0.2 s
    for (std::size_t i = w->samples.size() - tail; i < w->samples.size(); ++i)
      peak = std::fmax(peak, std::fabs(w->samples[i]));
    return peak;
  };
  const float want = 0.1f * std::pow(10.0f, 12.0f / 20.0f);
  bool reached = false;
  for (int i = 0; i < 500 && !reached; ++i) {
    reached = std::fabs(level() - want) < 0.01f;
    if (!reached) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reached) << "output peak " << level() << ", want " << want;

  EXPECT_FALSE(s.ok("recorder_monitor", monitor(false, 20.0)).as_bool());
  EXPECT_TRUE(s.player_until([](const JsonValue& p) { return p.find("sampleRate")->is_null(); }))
      << "the idle output closes once monitoring is off";
}

TEST(HeadlessRecorderTake, MonitoringRefusesAnInputAtAnotherRateAndStaysAvailableToTheNextRecorder) {
  RecorderStudio s(R"([
    {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
     "format": "f32", "channels": 2, "rate": 48000, "buffer": 256},
    {"id": "virtual:Lent", "name": "Entrée 44,1", "direction": "input", "default": true,
     "format": "i16", "channels": 1, "rate": 44100, "source": {"sine": 440, "amplitude": 0.1}},
    {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "format": "f32", "channels": 2,
     "rate": 48000, "source": {"sine": 440, "amplitude": 0.1}}])");
  ASSERT_TRUE(s.app->wait_ready());
  JsonValue tracks = JsonValue::array();
  tracks.push(armed("Chant", {0}, true));
  const JsonValue args = obj({{"tracks", tracks}, {"gainDb", JsonValue(0.0)}});

  EXPECT_EQ(json_write(s.ok("recorder_open")),
            R"({"device":"Entrée 44,1","sampleRate":44100,"channels":1,"outputRate":null})");
  EXPECT_EQ(s.err("recorder_monitor", args),
            R"({"code":"record.monitorRate","params":{"detail":"44100 / 48000"}})");
  // An input at the output's rate can then be monitored: the refusal did not use up the engine's
  // monitor input.
  EXPECT_EQ(json_write(s.ok("recorder_open", obj({{"device", JsonValue("virtual:Micro")}}))),
            R"({"device":"Micro virtuel","sampleRate":48000,"channels":2,"outputRate":48000})");
  EXPECT_TRUE(s.ok("recorder_monitor", args).as_bool());
  // So can the input of a recorder opened again, or after a close, on the same output.
  s.ok("recorder_open", obj({{"device", JsonValue("virtual:Micro")}}));
  EXPECT_TRUE(s.ok("recorder_monitor", args).as_bool());
  s.ok("recorder_close");
  s.ok("recorder_open", obj({{"device", JsonValue("virtual:Micro")}}));
  EXPECT_TRUE(s.ok("recorder_monitor", args).as_bool());
}

TEST(HeadlessRecorderTake, ALostInputEndsTheTakeAndTheStopStillAddsIt) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  const fs::path folder = s.project().find("path")->as_string();
  s.ok("recorder_open");
  const std::size_t mark = s.levels_mark();
  ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0, 1})})).is_null());
  ASSERT_TRUE(s.recorded(0.5, mark));
  s.lose("virtual:Micro");
  ASSERT_TRUE(s.app->wait_event("recorder:lost", 10s));

  const JsonValue view = s.ok("recorder_stop");
  EXPECT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
  EXPECT_FALSE(view.find("dirty")->as_bool());
  auto w = audio::host::wav_read((folder / "media" / "Chant - prise 1.wav").string());
  ASSERT_TRUE(w.ok());
  EXPECT_GE(w->samples.size(), std::size_t{kRate});  // half a second, two channels
}

// The program starts with a file-size limit and SIGXFSZ ignored, both inherited from the test: the take
// file meets the limit a second or so in and its write fails.
TEST(HeadlessRecorderTake, AFailedWriteIsAnsweredAfterTheRecordedTakeIsAdded) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 512 * 1024;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  RecorderStudio s(R"([
    {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
     "format": "f32", "channels": 2, "rate": 48000, "buffer": 240, "source": {"sine": 440, "amplitude": 0.1}}])");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(s.app->wait_ready());

  const fs::path folder = s.project().find("path")->as_string();
  s.ok("recorder_open");
  const std::size_t mark = s.levels_mark();
  ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0, 1})})).is_null());
  ASSERT_TRUE(s.recorded(0.2, mark));
  // 384 kB a second: past the limit within two seconds, when the take stops growing.
  std::this_thread::sleep_for(2500ms);

  EXPECT_EQ(s.code("recorder_stop"), "record.writeFailed");
  const JsonValue current = s.ok("project_current");
  EXPECT_EQ(track_names(current), std::vector<std::string>{"Chant (prise 1)"});
  EXPECT_FALSE(current.find("dirty")->as_bool());
  const fs::path take = folder / "media" / "Chant - prise 1.wav";
  auto w = audio::host::wav_read(take.string());
  ASSERT_TRUE(w.ok());
  EXPECT_GT(w->samples.size(), std::size_t{kRate / 2});
  EXPECT_EQ(fs::file_size(take), audio::kTakeHeaderBytes + w->samples.size() * 4);
}

// A program killed mid-take: the take's header already tells of nearly all of it, and the next opening
// of the project offers the take no document lists; accepting adds it whole, refusing lets it go.
TEST(HeadlessRecorderTake, ATakeLeftByAKillIsOfferedAtTheNextOpening) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  const std::string folder = s.project().find("path")->as_string();
  const fs::path take = fs::path(folder) / "media" / "Chant - prise 1.wav";
  auto record_then_crash = [&](double seconds) {
    s.ok("recorder_open");
    const std::size_t mark = s.levels_mark();
    ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0, 1})})).is_null());
    ASSERT_TRUE(s.recorded(seconds, mark));
    s.crash_and_restart();
    ASSERT_TRUE(s.app->wait_ready());
  };
  record_then_crash(1.5);

  auto told = audio::host::wav_read(take.string());
  ASSERT_TRUE(told.ok()) << told.error().message;
  EXPECT_GE(told->samples.size(), 2u * kRate) << "the header told of less than a second of 1.5";

  JsonValue view = s.ok("project_open", obj({{"path", JsonValue(folder)}}));
  EXPECT_EQ(json_write(*view.find("unlistedTakes")), R"(["media/Chant - prise 1.wav"])");
  EXPECT_TRUE(track_names(view).empty());

  view = s.ok("project_recover_takes", obj({{"accept", JsonValue(true)}}));
  EXPECT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
  EXPECT_EQ(json_write(*view.find("unlistedTakes")), "[]");
  EXPECT_TRUE(view.find("dirty")->as_bool());
  const JsonValue& source = *view.find("document")->find("tracks")->as_array()[0].find("source");
  EXPECT_EQ(source.find("path")->as_string(), "media/Chant - prise 1.wav");
  // Mended to every whole frame that reached the disk, which the header may not have told of yet.
  auto whole = audio::host::wav_read(take.string());
  ASSERT_TRUE(whole.ok());
  EXPECT_GE(whole->samples.size(), told->samples.size());
  EXPECT_EQ(fs::file_size(take), audio::kTakeHeaderBytes + whole->samples.size() * 4);
  expect_take_header(take, 2);
  EXPECT_NEAR(source.find("durationMs")->as_double(), 1000.0 * whole->samples.size() / 2 / kRate, 1.0);
  s.ok("project_save");

  // Refused: nothing is added, the file stays, and a second answer finds no offer.
  record_then_crash(0.5);
  view = s.ok("project_open", obj({{"path", JsonValue(folder)}}));
  EXPECT_EQ(json_write(*view.find("unlistedTakes")), R"(["media/Chant - prise 2.wav"])");
  view = s.ok("project_recover_takes", obj({{"accept", JsonValue(false)}}));
  EXPECT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
  EXPECT_EQ(json_write(*view.find("unlistedTakes")), "[]");
  EXPECT_TRUE(fs::exists(fs::path(folder) / "media" / "Chant - prise 2.wav"));
  view = s.ok("project_recover_takes", obj({{"accept", JsonValue(true)}}));
  EXPECT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
}

// A take an earlier version left with its placeholder header when it was killed: the 58-byte layout of
// those versions (format tag 3, a `fact` chunk). Offered, mended in its own layout and read as a track.
TEST(HeadlessRecorderTake, ATakeOfAnEarlierVersionIsStillRead) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  const fs::path folder = s.project().find("path")->as_string();
  s.ok("project_close", obj({{"discard", JsonValue(true)}}));
  const uint8_t head[58] = {'R',  'I', 'F', 'F', 50, 0,   0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                            ' ',  18,  0,   0,   0,  3,   0,   2,   0,   0x80, 0xBB, 0,   0,   0,   0xDC,
                            0x05, 0,   8,   0,   32, 0,   0,   0,   'f', 'a',  'c',  't', 4,   0,   0,
                            0,    0,   0,   0,   0,  'd', 'a', 't', 'a', 0,    0,    0,   0};
  const std::size_t frames = kRate / 2;
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = 0.25f * std::sin(i * 0.05);
  const fs::path take = folder / "media" / "Chant - prise 1.wav";
  fs::create_directories(take.parent_path());
  {
    std::ofstream out(take, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 4));
  }
  JsonValue view = s.ok("project_open", obj({{"path", JsonValue(folder.string())}}));
  EXPECT_EQ(json_write(*view.find("unlistedTakes")), R"(["media/Chant - prise 1.wav"])");
  view = s.ok("project_recover_takes", obj({{"accept", JsonValue(true)}}));
  ASSERT_EQ(track_names(view), std::vector<std::string>{"Chant (prise 1)"});
  const JsonValue& source = *view.find("document")->find("tracks")->as_array()[0].find("source");
  EXPECT_NEAR(source.find("durationMs")->as_double(), 500.0, 1.0);

  const auto bytes = audio::record_testing::read_bytes(take);
  ASSERT_EQ(bytes.size(), 58 + samples.size() * 4);
  EXPECT_EQ(audio::record_testing::u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(audio::record_testing::u32_at(bytes, 46), frames);  // the fact chunk
  EXPECT_EQ(audio::record_testing::u32_at(bytes, 54), samples.size() * 4);
  auto wav = audio::host::wav_read(take.string());
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav->samples, samples);
}

// A link at the project's media folder (a folder copied from elsewhere may hold one) used to send the
// takes wherever it pointed: the take is refused before it starts, and nothing is written there.
TEST(HeadlessRecorderTake, NoTakeIsWrittenThroughALinkAtTheMediaFolder) {
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  const fs::path folder = s.project().find("path")->as_string();
  const fs::path elsewhere = s.dir / "ailleurs";
  fs::create_directories(elsewhere);
  std::error_code ec;
  fs::remove(folder / "media", ec);  // an empty folder, when there is one
  fs::create_symlink(elsewhere, folder / "media");
  s.ok("recorder_open");
  EXPECT_EQ(s.err("recorder_start", start_args({armed("Chant", {0})})),
            R"({"code":"io.error","params":{"detail":"« media » n'est pas un dossier ordinaire"}})");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(HeadlessRecorderTake, WithoutAnOutputNoTakeStarts) {
  // No output device at all: loading the project for playback fails at once.
  {
    RecorderStudio s(R"([
      {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
       "format": "f32", "channels": 1, "rate": 48000, "source": {"sine": 440, "amplitude": 0.1}}])");
    ASSERT_TRUE(s.app->wait_ready());
    write_wav(s.dir / "voix.wav", 2.0);
    s.project(s.dir / "voix.wav");
    s.ok("recorder_open");
    EXPECT_EQ(s.code("recorder_start", start_args({armed("Voix", {0})})), "audio.noDevice");
  }
  // The output is lost once the project is loaded: playback is asked for, no clock ever runs, and after
  // 20 s the take is refused while other commands go on being answered.
  RecorderStudio s(kToneDevices);
  ASSERT_TRUE(s.app->wait_ready());
  write_wav(s.dir / "voix.wav", 2.0);
  s.project(s.dir / "voix.wav");
  s.ok("studio_load", obj({{"autoplay", JsonValue(false)}}));
  ASSERT_TRUE(s.player_until([](const JsonValue& p) { return p.find("sampleRate")->is_number(); }));
  s.lose("virtual:Sortie");
  ASSERT_TRUE(s.player_until([](const JsonValue& p) { return p.find("sampleRate")->is_null(); }));
  s.ok("recorder_open");

  const long long id = s.app->next_id();
  const auto sent = std::chrono::steady_clock::now();
  s.app->send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"recorder_start","args":)" +
                   json_write(start_args({armed("Voix", {0})}, 0.0, "always")) + "}");
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.app->call("player_state", JsonValue::object(), 5s)) << i;
  auto answer = s.app->wait_id(id, 60s);
  const auto waited = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(answer && answer->find("err")) << (answer ? json_write(*answer) : "no answer");
  EXPECT_EQ(json_write(*answer->find("err")), R"({"code":"record.noPlayback","params":{}})");
  EXPECT_GE(waited, 19500ms);
  EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !metronome_running(p); }));
}

}  // namespace
}  // namespace zv::testing
