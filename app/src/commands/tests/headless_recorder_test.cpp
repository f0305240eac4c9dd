// The recorder commands through the real program: opening, the checks before a take, takes becoming
// tracks of the open project, stopping and closing.
#include <gtest/gtest.h>

#include "app/src/commands/tests/headless_recorder_fixture.h"

namespace zv::testing {
namespace {

// Sends back the whole settings object with one key replaced, so the other settings keep their
// current values. A default-built JsonValue writes null under the key.
JsonValue settings_with(RecorderStudio& s, const char* key, JsonValue v) {
  JsonValue settings = s.ok("settings_get");
  settings.set(key, std::move(v));
  return obj({{"settings", settings}});
}

// Handed to player_until as a predicate, or negated to wait for a pause. The state must hold a
// boolean "playing": the result of find is dereferenced unchecked.
bool transport_playing(const JsonValue& state) {
  return state.find("playing")->as_bool();
}

TEST(HeadlessRecorder, OpenTakesTheOutputRateAndIsRefusedDuringATake) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();

  // No output open: the settings' rate is asked of the input.
  s.ok("settings_update", settings_with(s, "sampleRate", JsonValue(static_cast<std::int64_t>(44100))));
  // The whole reply is compared as text, so key order and the explicit null for outputRate are
  // part of what is checked.
  EXPECT_EQ(json_write(s.ok("recorder_open")),
            R"({"device":"Retour virtuel","sampleRate":44100,"channels":2,"outputRate":null})");
  // Back to null, so the 44100 asked for above can't influence the second open, which must find
  // 48000 from the output.
  s.ok("settings_update", settings_with(s, "sampleRate", JsonValue()));

  write_wav(s.dir / "voix.wav", 3.0);
  s.project(s.dir / "voix.wav");
  s.ok("studio_load", obj({{"autoplay", JsonValue(false)}}));
  // Loading without autoplay still opens the output. Its rate counts as known once the player
  // reports a number, and the next open depends on it.
  ASSERT_TRUE(s.player_until([](const JsonValue& p) { return p.find("sampleRate")->is_number(); }));
  EXPECT_EQ(json_write(s.ok("recorder_open", obj({{"device", JsonValue("virtual:Retour")}}))),
            R"({"device":"Retour virtuel","sampleRate":48000,"channels":2,"outputRate":48000})");

  // Taken before the start, so levels that arrive before the wait begins still belong to this
  // take.
  const std::size_t mark = s.levels_mark();
  EXPECT_TRUE(s.ok("recorder_start", start_args({armed("Voix", {0, 1})})).is_null());
  // The refusal must leave the running take alone: the wait and the stop below show that it still
  // records and still becomes a track.
  EXPECT_EQ(s.err("recorder_open"), R"({"code":"record.busy","params":{}})");
  ASSERT_TRUE(s.recorded(0.3, mark)) << "the take went on";
  const JsonValue view = s.ok("recorder_stop");
  EXPECT_EQ(track_names(view), (std::vector<std::string>{"Voix", "Voix (prise 1)"}));
}

TEST(HeadlessRecorder, StartChecksComeBeforeAnythingSounds) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();
  const JsonValue one = armed("Voix", {0});

  // No project is open in either call, yet the first answers record.invalid: the offset is checked
  // before the project.
  EXPECT_EQ(s.code("recorder_start", start_args({one}, 500.5)), "record.invalid");
  EXPECT_EQ(s.code("recorder_start", start_args({one}, 0.0)), "project.notOpen");

  // An empty project plays nothing, so the recorder is the next thing checked.
  JsonValue view = s.project();
  // The recorder is still closed, so record.notOpen means that the offset passed. The range
  // includes both ends: 500 and -500 get through, 500.5 and -500.5 do not.
  struct OffsetCase {
    double offset;
    const char* code;
  } offsets[] = {{500.0, "record.notOpen"},
                 {-500.0, "record.notOpen"},
                 {500.5, "record.invalid"},
                 {-500.5, "record.invalid"}};
  for (const auto& c : offsets)
    EXPECT_EQ(s.code("recorder_start", start_args({one}, c.offset)), c.code) << c.offset;

  // Speed is compared with a tolerance: 1.00001 is off by 0.00001 and refused, 1.0000005 is off by
  // 0.0000005 and passes on to the closed recorder. Half a semitone is refused even at speed 1.
  struct TempoCase {
    double speed, semitones;
    const char* code;
  } tempos[] = {
      {1.00001, 0.0, "record.tempo"}, {1.0, 0.5, "record.tempo"}, {1.0000005, 0.0, "record.notOpen"}};
  for (const auto& c : tempos) {
    // Both values are set on each round, so a case never inherits the speed or pitch of the one
    // before.
    JsonValue doc = *s.ok("project_current").find("document");
    doc.set("speed", JsonValue(c.speed));
    doc.set("semitones", JsonValue(c.semitones));
    s.ok("project_apply", obj({{"document", doc}, {"gesture", JsonValue("tempo")}}));
    EXPECT_EQ(s.code("recorder_start", start_args({one})), c.code) << c.speed << " " << c.semitones;
  }
  s.ok("project_close", obj({{"discard", JsonValue(true)}}));

  // Track checks come from the capture start, after playback started; playback is then paused.
  write_wav(s.dir / "voix.wav", 30.0);
  s.project(s.dir / "voix.wav", "Voix", "Séance 2");
  s.ok("recorder_open");
  // Each of the nine is valid alone, so only their number can be refused. Likewise {0, 1, 0} below
  // uses existing channels and fails on its count, while {2} is the first index past a two-channel
  // input.
  std::vector<JsonValue> nine(9, one);
  struct TrackCase {
    const char* what;
    std::vector<JsonValue> tracks;
  } cases[] = {{"nine tracks", nine},
               {"none", {}},
               {"three channels", {armed("Voix", {0, 1, 0})}},
               {"no channel", {armed("Voix", {})}},
               {"blank name", {armed(" \t ", {0})}},
               {"channel 2 of 2", {armed("Voix", {2})}}};
  for (const auto& c : cases) {
    EXPECT_EQ(s.code("recorder_start", start_args(c.tracks)), "record.invalid") << c.what;
    // Waiting for the pause also keeps the cases apart: the next start must not meet playback left
    // over from this one.
    EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !transport_playing(p); })) << c.what;
  }
  EXPECT_FALSE(fs::exists(fs::path(s.ok("project_current").find("path")->as_string()) / "media" /
                          "Voix - prise 1.wav"));
}

TEST(HeadlessRecorder, TakesBecomeTracksAndMuteTheEarlierTakes) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();
  write_wav(s.dir / "voix.wav", 30.0);
  const JsonValue created = s.project(s.dir / "voix.wav");
  const fs::path folder = created.find("path")->as_string();
  s.ok("recorder_open");

  // Records one short take and returns the project view from the stop. The checks are EXPECT
  // because gtest's ASSERT macros can't be used in a lambda that returns a value.
  auto take = [&](std::vector<JsonValue> tracks) {
    const std::size_t mark = s.levels_mark();
    EXPECT_TRUE(s.ok("recorder_start", start_args(std::move(tracks))).is_null());
    EXPECT_TRUE(s.recorded(0.3, mark));
    return s.ok("recorder_stop");
  };
  // A missing track fails the test here and then reads as unmuted, so EXPECT_FALSE(muted(...))
  // can't hide a wrong name.
  auto muted = [](const JsonValue& view, const std::string& name) {
    const JsonValue* t = track_named(view, name);
    EXPECT_TRUE(t) << name;
    return t && t->find("mute")->as_bool();
  };

  // The spaces around the armed name are dropped before the take is named. The track gets "(prise
  // 1)", its file "- prise 1".
  JsonValue view = take({armed("  Voix  ", {0})});
  EXPECT_EQ(track_names(view), (std::vector<std::string>{"Voix", "Voix (prise 1)"}));
  ASSERT_TRUE(track_named(view, "Voix (prise 1)"));
  EXPECT_EQ(track_named(view, "Voix (prise 1)")->find("source")->find("path")->as_string(),
            "media/Voix - prise 1.wav");
  // The stop saves the project itself: nothing is left dirty, and project.json already names the
  // new track.
  EXPECT_FALSE(view.find("dirty")->as_bool());
  EXPECT_FALSE(muted(view, "Voix"));
  EXPECT_FALSE(muted(view, "Voix (prise 1)"));
  EXPECT_NE(read_text(folder / "project.json").find("Voix (prise 1)"), std::string::npos);
  auto wav = audio::host::wav_read((folder / "media" / "Voix - prise 1.wav").string());
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->channels, 1u);
  EXPECT_EQ(wav->rate, kRate);
  // A quarter of a second of mono samples, a little under the 0.3 s waited for.
  EXPECT_GT(wav->samples.size(), kRate / 4);

  // Arming the same name again mutes take 1 but not the original "Voix", which is no take.
  view = take({armed("Voix", {1})});
  EXPECT_EQ(track_names(view), (std::vector<std::string>{"Voix", "Voix (prise 1)", "Voix (prise 2)"}));
  EXPECT_FALSE(muted(view, "Voix"));
  EXPECT_TRUE(muted(view, "Voix (prise 1)"));
  EXPECT_FALSE(muted(view, "Voix (prise 2)"));

  // Two tracks armed under one name get consecutive numbers, 3 and 4. They belong to the same
  // take, so they mute take 2 but not each other.
  view = take({armed("Voix", {0}), armed("Voix", {0, 1})});
  EXPECT_EQ(track_names(view), (std::vector<std::string>{"Voix", "Voix (prise 1)", "Voix (prise 2)",
                                                         "Voix (prise 3)", "Voix (prise 4)"}));
  EXPECT_FALSE(muted(view, "Voix"));
  EXPECT_TRUE(muted(view, "Voix (prise 2)"));
  EXPECT_FALSE(muted(view, "Voix (prise 3)"));
  EXPECT_FALSE(muted(view, "Voix (prise 4)"));
  EXPECT_EQ(num(*track_named(view, "Voix (prise 4)")->find("source")->find("channels")), 2);
  EXPECT_TRUE(fs::exists(folder / "media" / "Voix - prise 4.wav"));
  // What was answered is what was saved.
  const std::string saved = read_text(folder / "project.json");
  EXPECT_NE(saved.find("Voix (prise 4)"), std::string::npos);
  EXPECT_EQ(json_write(*s.ok("project_current").find("document")), json_write(*view.find("document")));
}

TEST(HeadlessRecorder, StopWithoutATakeOrAfterTheProjectChanged) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();
  // With no input open the answer is record.notOpen; once it is open but idle, the same call
  // answers record.notRecording.
  EXPECT_EQ(s.err("recorder_stop"), R"({"code":"record.notOpen","params":{}})");

  write_wav(s.dir / "voix.wav", 30.0);
  s.project(s.dir / "voix.wav");
  s.ok("recorder_open");
  s.ok("studio_load", obj({{"autoplay", JsonValue(true)}}));
  ASSERT_TRUE(s.player_until(transport_playing));
  EXPECT_EQ(s.err("recorder_stop"), R"({"code":"record.notRecording","params":{}})");
  // The stop was refused, yet it still pauses the playback that studio_load started.
  EXPECT_TRUE(s.player_until([](const JsonValue& p) { return !transport_playing(p); }));

  // A take in an empty project, stopped once another project is open.
  const fs::path first = s.project(std::nullopt, "", "Première").find("path")->as_string();
  const std::size_t mark = s.levels_mark();
  ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Basse", {0})})).is_null());
  ASSERT_TRUE(s.recorded(0.2, mark));
  s.project(std::nullopt, "", "Seconde");
  // The error concerns only the adding of tracks. The file is finished in the first project's
  // folder, and the second project stays empty.
  EXPECT_EQ(s.err("recorder_stop"), R"({"code":"record.projectClosed","params":{}})");
  EXPECT_TRUE(audio::host::wav_read((first / "media" / "Basse - prise 1.wav").string()).ok());
  EXPECT_TRUE(s.ok("project_current").find("document")->find("tracks")->as_array().empty());
  EXPECT_EQ(s.code("recorder_stop"), "record.notRecording");  // the take has ended all the same
}

TEST(HeadlessRecorder, CloseFinishesATakeInProgressWithoutAddingIt) {
  RecorderStudio s(kLoopbackDevices);
  ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();
  // Closing a recorder that was never opened succeeds, as does the repeated close at the end of
  // this test.
  EXPECT_TRUE(s.ok("recorder_close").is_null());

  const fs::path folder = s.project().find("path")->as_string();
  s.ok("recorder_open");
  const std::size_t mark = s.levels_mark();
  ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0, 1})})).is_null());
  ASSERT_TRUE(s.recorded(0.5, mark));
  EXPECT_TRUE(s.ok("recorder_close").is_null());

  auto wav = audio::host::wav_read((folder / "media" / "Chant - prise 1.wav").string());
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->channels, 2u);
  // The samples of both channels are counted: 0.5 s x kRate x 2 = kRate. Each takes 4 bytes in the
  // file.
  EXPECT_GE(wav->samples.size(), std::size_t{kRate});  // half a second, two channels
  // The header covers exactly what the file holds.
  EXPECT_EQ(fs::file_size(folder / "media" / "Chant - prise 1.wav"),
            audio::kTakeHeaderBytes + wav->samples.size() * 4);
  EXPECT_TRUE(s.ok("project_current").find("document")->find("tracks")->as_array().empty());
  // The close ended the input as well as the take, hence notOpen rather than notRecording.
  EXPECT_EQ(s.code("recorder_stop"), "record.notOpen");
  EXPECT_TRUE(s.ok("recorder_close").is_null());
}

// An input that delivers faster than the recorder writes (the free clock, or a paced one many times real
// time) keeps its rings full: the close must still be seen at once, with a take running or without.
TEST(HeadlessRecorder, CloseAnswersAtOnceWhateverTheInputDelivers) {
  // Each value is JSON text, so "free" carries its own quotes and 32 is a bare number.
  for (const char* clock : {R"("free")", "32"}) {
    for (const bool take : {false, true}) {
      SCOPED_TRACE(std::string(clock) + (take ? ", during a take" : ", open"));
      // A fresh program for each of the four combinations, so no run inherits rings or a take from
      // another.
      RecorderStudio s(kToneDevices, clock);
      ASSERT_TRUE(s.app->wait_ready()) << s.app->stderr_text();
      const fs::path folder = s.project().find("path")->as_string();
      s.ok("recorder_open");
      // An empty project: the take starts at once, without playback.
      if (take) {
        ASSERT_TRUE(s.ok("recorder_start", start_args({armed("Chant", {0, 1})})).is_null());
      }
      std::this_thread::sleep_for(1s);  // the rings are full by now
      const auto asked = std::chrono::steady_clock::now();
      // A loop that empties the rings before it looks at the stop never answers here. The bound leaves
      // room for sanitizer builds and a loaded machine.
      const auto closed = s.app->call("recorder_close", JsonValue::object(), 10s);
      const auto took = std::chrono::steady_clock::now() - asked;
      // The call gives up after 10 s, well beyond the 2 s limit, so a slow answer is reported with
      // its time and only a missing one ends the test here.
      ASSERT_TRUE(closed && closed->find("ok")) << "no answer to recorder_close";
      EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      if (take) {
        EXPECT_TRUE(audio::host::wav_read((folder / "media" / "Chant - prise 1.wav").string()).ok());
      }
      // The program must also exit normally after the close, with code 0.
      EXPECT_EQ(s.app->close_and_wait(), 0);
    }
  }
}

}  // namespace
}  // namespace zv::testing
