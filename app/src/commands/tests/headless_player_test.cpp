// The player, metronome and device commands through the real program on virtual audio devices.
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using testing::HeadlessClient;
using namespace std::chrono_literals;

// Runs the real program through HeadlessClient, with its audio host pointed at virtual devices
// described in a temporary JSON file. Each test declares its PlayerDevices before its client, so
// the client is destroyed first and the folder is still there while the program runs. Commands go
// in through call() and are judged by the ok or err member of the answer; device and metronome
// changes are awaited as player:state events instead. No folder or program is shared between
// tests, and each test ends by checking that the program exits with 0.
JsonValue parse(const std::string& text) {
  return json_parse(text).value();
}

// A folder with a virtual device file: one default output, one non-default output, one input.
struct PlayerDevices {
  std::filesystem::path dir;
  PlayerDevices() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv-player-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any client can start and read it. The control file named here does not exist until a
    // test writes it.
    std::ofstream(dir / "devices.json") << R"({"clock": "paced", "control": "control.json", "devices": [
      {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
       "format": "f32", "channels": 2, "rate": 48000, "minRate": 44100, "maxRate": 48000, "buffer": 256,
       "wav": "out.wav"},
      {"id": "virtual:Casque", "name": "Casque", "direction": "output", "format": "i16", "channels": 2,
       "rate": 44100, "minRate": 8000, "maxRate": 384000},
      {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
       "format": "i16", "channels": 1, "rate": 48000}]})";
  }
  // Owns the folder: a copy of this struct would delete it a second time, and while the original
  // still needs it.
  ~PlayerDevices() { std::filesystem::remove_all(dir); }
  HeadlessClient::Options options() const {
    return {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}};
  }
};

// Gives an empty string when there is no answer or no err, so a caller's text comparison fails
// instead of dereferencing nothing. A string error comes back bare, because json_write would add
// quotes and break the prefix checks below; any other error is returned as compact JSON.
std::string err_text(const std::optional<JsonValue>& answer) {
  if (!answer || !answer->find("err")) return "";
  const JsonValue* e = answer->find("err");
  return e->is_string() ? e->as_string() : json_write(*e);
}

TEST(HeadlessPlayer, EmptyStateAndDeviceLists) {
  PlayerDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  auto state = app.call("player_state");
  ASSERT_TRUE(state && state->find("ok")) << app.stderr_text();
  // Compared as exact text, so member order and number form (0.0, not 0) count too. The device is
  // null although a default output exists: none is opened until something needs it.
  EXPECT_EQ(json_write(*state->find("ok")),
            R"({"fileId":null,"project":null,"playing":false,"position":0.0,"duration":0.0,"peakLeft":0.0,)"
            R"("peakRight":0.0,"looped":null,"device":null,"sampleRate":null,"bufferFrames":null,)"
            R"("latencyMs":null,"error":null,"metronomeRunning":false,"metronome":null,"meter":null})");

  auto listed = app.call("audio_devices");
  ASSERT_TRUE(listed && listed->find("ok"));
  // The rates offered follow each device's range: 44100 to 48000 gives two, while 8000 to 384000
  // gives just the six from 44100 to 192000. The input has no range, so its own 48000 is the one
  // rate listed.
  EXPECT_EQ(
      json_write(*listed->find("ok")),
      R"({"outputs":[{"id":"virtual:Sortie","name":"Sortie virtuelle","isDefault":true,)"
      R"("sampleRates":[44100,48000]},{"id":"virtual:Casque","name":"Casque","isDefault":false,)"
      R"("sampleRates":[44100,48000,88200,96000,176400,192000]}],)"
      R"("inputs":[{"id":"virtual:Micro","name":"Micro virtuel","isDefault":true,"sampleRates":[48000]}]})");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessPlayer, ArgumentsAreCheckedAndCommandsAnswerNull) {
  PlayerDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  struct Case {
    const char* cmd;
    const char* args;
    // True expects an ok holding null; false expects a refusal of the arguments. A negative seek
    // is accepted, a loop is absent, null or exactly two numbers, and a volume of 150 passes where
    // 256, -1 and 50.5 do not.
    bool ok;
  } cases[] = {
      {"player_play", "{}", true},
      {"player_pause", "{}", true},
      {"player_stop", "{}", true},
      {"player_seek", R"({"seconds":-3.5})", true},
      {"player_seek", R"({"seconds":"x"})", false},
      {"player_loop", "{}", true},
      {"player_loop", R"({"looped":null})", true},
      {"player_loop", R"({"looped":[2.5,8]})", true},
      {"player_loop", R"({"looped":[1]})", false},
      {"player_loop", R"({"looped":[1,2,3]})", false},
      {"player_loop", R"({"looped":{"a":1}})", false},
      {"player_volume", R"({"percent":150})", true},
      {"player_volume", R"({"percent":0})", true},
      {"player_volume", R"({"percent":256})", false},
      {"player_volume", R"({"percent":-1})", false},
      {"player_volume", R"({"percent":50.5})", false},
      {"metronome_start", R"({"stopAfterCountIn":true})", false},
      {"metronome_stop", "{}", true},
  };
  for (const auto& c : cases) {
    auto a = app.call(c.cmd, parse(c.args));
    ASSERT_TRUE(a) << c.cmd;
    if (c.ok) {
      EXPECT_TRUE(a->find("ok") && a->find("ok")->is_null()) << c.cmd << " " << c.args << " " << err_text(a);
    } else {
      const std::string text = err_text(a);
      // rfind from position 0 can match at the very start only, which makes this a prefix test.
      EXPECT_EQ(text.rfind("invalid args `", 0), 0u) << c.cmd << " " << c.args << " " << text;
    }
  }
  // The table checked just the prefix for this call; here the whole message is pinned, including
  // the name of the missing key.
  auto missing = app.call("metronome_start", parse(R"({"stopAfterCountIn":true})"));
  EXPECT_EQ(err_text(missing),
            "invalid args `startPlayback` for command `metronome_start`: command "
            "metronome_start missing required key startPlayback");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessPlayer, MetronomeSettingsAreDecodedStrictly) {
  PlayerDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const std::string good =
      R"({"bpm":92.5,"beats":3,"accents":["accent","soft"],"subdivision":"triplets","sound":"wood",)"
      R"("countInBars":2,"volume":255})";
  struct Case {
    std::string settings;
    // Otherwise a fragment the message must contain, such as the bad value or the field's name.
    // The accepted rows show that settings may also be an array of seven values in field order,
    // that a sound may be written as an object with a null, and that an unknown member is ignored;
    // six values or a repeated field are refused.
    const char* fault;  // nullptr: accepted
  } cases[] = {
      {good, nullptr},
      {R"([120,4,[],"none",{"beep":null},0,100])", nullptr},
      {R"({"bpm":0,"beats":0,"accents":[],"subdivision":"none","sound":"beep","countInBars":12,"volume":0,"x":1})",
       nullptr},
      {R"({"bpm":120,"beats":4,"accents":[],"subdivision":"none","countInBars":0,"volume":100})", "sound"},
      {R"({"bpm":120,"bpm":121,"beats":4,"accents":[],"subdivision":"none","sound":"beep","countInBars":0,"volume":100})",
       "duplicate field `bpm`"},
      {R"({"bpm":120,"beats":4,"accents":[],"subdivision":"Swing","sound":"beep","countInBars":0,"volume":100})",
       "Swing"},
      {R"({"bpm":120,"beats":256,"accents":[],"subdivision":"none","sound":"beep","countInBars":0,"volume":100})",
       "256"},
      {R"({"bpm":120,"beats":4,"accents":["loud"],"subdivision":"none","sound":"beep","countInBars":0,"volume":100})",
       "loud"},
      {R"([120,4,[],"none","beep",0])", "invalid length"},
      {R"({"bpm":"fast","beats":4,"accents":[],"subdivision":"none","sound":"beep","countInBars":0,"volume":100})",
       "fast"},
  };
  for (const auto& c : cases) {
    // The settings are pasted in as text so that a row can repeat a key, which reaches the command
    // only if parsing keeps both members.
    auto a = app.call("metronome_set", parse(R"({"settings":)" + c.settings + "}"));
    ASSERT_TRUE(a);
    if (!c.fault) {
      EXPECT_TRUE(a->find("ok")) << c.settings << " " << err_text(a);
    } else {
      const std::string text = err_text(a);
      EXPECT_EQ(text.rfind("invalid args `settings` for command `metronome_set`: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.fault), std::string::npos) << text;
    }
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessPlayer, MetronomeOpensTheDeviceAndStatesFollow) {
  PlayerDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto started = app.call("metronome_start", parse(R"({"startPlayback":true,"stopAfterCountIn":false})"));
  ASSERT_TRUE(started && started->find("ok")) << err_text(started);

  // Waits for a beat as well as the running flag, since the beat's members are read below.
  auto running = app.wait_event("player:state", 5s, [](const JsonValue& p) {
    return p.find("metronomeRunning")->as_bool() && p.find("metronome") && !p.find("metronome")->is_null();
  });
  ASSERT_TRUE(running) << app.stderr_text();
  // The state carries the device's display name, not its id; the rate and buffer size are those in
  // devices.json.
  EXPECT_EQ(running->find("device")->as_string(), "Sortie virtuelle");
  EXPECT_EQ(running->find("sampleRate")->as_uint(), 48000u);
  EXPECT_EQ(running->find("bufferFrames")->as_uint(), 256u);
  EXPECT_TRUE(running->find("error")->is_null());
  EXPECT_TRUE(running->find("meter")->is_null());  // nothing plays
  const JsonValue* beat = running->find("metronome");
  ASSERT_TRUE(beat->find("bar") && beat->find("beat") && beat->find("sub"));

  auto stopped = app.call("metronome_stop");
  ASSERT_TRUE(stopped && stopped->find("ok"));
  // The answer to the stop is not taken as proof that the output closed; the state event has to
  // show it.
  auto closed = app.wait_event("player:state", 5s, [](const JsonValue& p) {
    return !p.find("metronomeRunning")->as_bool() && p.find("device")->is_null();
  });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->find("sampleRate")->is_null());
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessPlayer, ConfiguredDeviceLossAndReturn) {
  PlayerDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto started = app.call("metronome_start", parse(R"({"startPlayback":false,"stopAfterCountIn":false})"));
  ASSERT_TRUE(started && started->find("ok"));
  // The device must be open before it is taken away, or there would be no loss to report.
  ASSERT_TRUE(
      app.wait_event("player:state", 5s, [](const JsonValue& p) { return !p.find("device")->is_null(); }));

  // Devices are named by id here. The running program has to notice the change by itself, as no
  // command is sent.
  std::ofstream(devices.dir / "control.json") << R"({"lost": ["virtual:Sortie"]})";
  auto lost = app.wait_event("player:state", 5s, [](const JsonValue& p) {
    return !p.find("error")->is_null() && p.find("device")->is_null();
  });
  ASSERT_TRUE(lost);
  EXPECT_EQ(json_write(*lost->find("error")), R"({"code":"audio.deviceLost","params":{"detail":""}})");

  // Rewriting the file with an empty list brings the device back.
  std::ofstream(devices.dir / "control.json") << R"({"lost": []})";
  auto back = app.wait_event("player:state", 5s, [](const JsonValue& p) {
    return p.find("error")->is_null() && !p.find("device")->is_null();
  });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("device")->as_string(), "Sortie virtuelle");
  // No second metronome_start was sent, so the metronome has to survive the loss and go on once
  // the device is reopened.
  EXPECT_TRUE(back->find("metronomeRunning")->as_bool());
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
