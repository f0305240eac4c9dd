// The tuner's microphone commands through the real program on virtual input devices.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using testing::HeadlessClient;
using namespace std::chrono_literals;

// A 440 Hz tone at -20 dBFS (peak) on the default input, a silent second input, and the control file
// through which a test makes a device disappear.
struct MicDevices {
  std::filesystem::path dir;
  MicDevices() {
    char tmpl[] = "/tmp/zv-mic-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "devices.json") << R"({"clock": "paced", "control": "control.json", "devices": [
      {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
       "format": "i16", "channels": 2, "rate": 48000, "buffer": 480, "source": {"sine": 440, "amplitude": 0.1}},
      {"id": "virtual:Muet", "name": "Entrée muette", "direction": "input", "format": "f32", "channels": 1,
       "rate": 44100, "buffer": 441}]})";
  }
  ~MicDevices() { std::filesystem::remove_all(dir); }
  HeadlessClient::Options options() const {
    return {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}};
  }
  void lose(const std::string& id) const {
    const auto tmp = dir / "control.tmp";
    std::ofstream(tmp) << R"({"lost": [")" + id + R"("]})";
    std::filesystem::rename(tmp, dir / "control.json");
  }
};

const JsonValue* ok_of(const std::optional<JsonValue>& answer) {
  return answer ? answer->find("ok") : nullptr;
}

TEST(HeadlessMic, TunerFramesOfATone) {
  MicDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  auto started = app.call("mic_start");
  const JsonValue* info = ok_of(started);
  ASSERT_TRUE(info) << (started ? json_write(*started) : "no answer") << app.stderr_text();
  EXPECT_EQ(json_write(*info), R"({"device":"Micro virtuel","sampleRate":48000})");

  std::this_thread::sleep_for(1s);
  auto stopped = app.call("mic_stop");
  ASSERT_TRUE(ok_of(stopped));
  EXPECT_TRUE(ok_of(stopped)->is_null());
  const auto frames = app.events("mic:frame");
  // About 50 a second; the analysis starts a few milliseconds after the answer.
  EXPECT_GE(frames.size(), 35u);
  EXPECT_LE(frames.size(), 60u);
  ASSERT_GE(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    ASSERT_TRUE(f.is_object());
    const auto& members = f.as_object();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "time");
    EXPECT_EQ(members[1].key, "hz");
    EXPECT_EQ(members[2].key, "clarity");
    EXPECT_EQ(members[3].key, "levelDb");
    EXPECT_NEAR(f.find("time")->as_double(), 0.02 * (i + 1), 1e-9);
    if (i < 2) continue;  // the window starts with zeros
    ASSERT_TRUE(f.find("hz")->is_number()) << json_write(f);
    EXPECT_NEAR(f.find("hz")->as_double(), 440.0, 1.0);
    EXPECT_NEAR(f.find("levelDb")->as_double(), -23.0, 0.1);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.events("mic:frame").size(), frames.size());  // nothing after the stop
  EXPECT_TRUE(ok_of(app.call("mic_stop")));                  // nothing running: still null
}

TEST(HeadlessMic, SilenceThenLoss) {
  MicDevices devices;
  HeadlessClient app(devices.options());
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto settings = app.call("settings_get");
  ASSERT_TRUE(ok_of(settings));
  JsonValue next = *ok_of(settings);
  next.set("inputDevice", "virtual:Muet");
  JsonValue args = JsonValue::object();
  args.set("settings", next);
  ASSERT_TRUE(ok_of(app.call("settings_update", args))) << app.stderr_text();

  auto started = app.call("mic_start");
  ASSERT_TRUE(ok_of(started)) << (started ? json_write(*started) : "");
  EXPECT_EQ(json_write(*ok_of(started)), R"({"device":"Entrée muette","sampleRate":44100})");
  auto first = app.wait_event("mic:frame", 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(json_write(*first), R"({"time":0.02,"hz":null,"clarity":0.0,"levelDb":-100.0})");

  devices.lose("virtual:Muet");
  ASSERT_TRUE(app.wait_event("mic:lost", 5s));
  const std::size_t frames_at_loss = app.events("mic:frame").size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.events("mic:lost").size(), 1u);
  EXPECT_EQ(app.events("mic:frame").size(), frames_at_loss);
  EXPECT_TRUE(app.events("mic:lost")[0].is_null());
  EXPECT_TRUE(ok_of(app.call("mic_stop")));
}

// One audio host serves the player and the microphone: an input that listens back to the output hears
// the metronome the player plays. (Two hosts would each have their own output, and the input would hear
// one that never plays.)
TEST(HeadlessMic, HearsThePlayersOutputThroughTheSameHost) {
  char tmpl[] = "/tmp/zv-mic-loop-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "devices.json") << R"({"clock": "paced", "devices": [
    {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
     "format": "f32", "channels": 2, "rate": 48000, "buffer": 480},
    {"id": "virtual:Retour", "name": "Retour", "direction": "input", "default": true, "format": "f32",
     "channels": 2, "rate": 48000, "buffer": 480, "source": {"loopback": "virtual:Sortie", "delayFrames": 0}}]})";
  HeadlessClient app(
      {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(ok_of(app.call("mic_start"))) << app.stderr_text();
  JsonValue args = JsonValue::object();
  args.set("startPlayback", false);
  args.set("stopAfterCountIn", false);
  ASSERT_TRUE(ok_of(app.call("metronome_start", args))) << app.stderr_text();
  // Clicks every half second: within 3 s some hop carries one.
  const auto loud = app.wait_event("mic:frame", 3s,
                                   [](const JsonValue& f) { return f.find("levelDb")->as_double() > -60.0; });
  EXPECT_TRUE(loud) << "the microphone never heard the clicks";
  ASSERT_TRUE(ok_of(app.call("metronome_stop")));
  ASSERT_TRUE(ok_of(app.call("mic_stop")));
  EXPECT_EQ(app.close_and_wait(), 0);
  std::filesystem::remove_all(dir);
}

// An input that delivers faster than the analysis runs (the free clock, or a paced one many times real
// time) never leaves the ring empty: the stop must be seen between batches, not once it is drained.
TEST(HeadlessMic, AStopAnswersAtOnceWhateverTheInputDelivers) {
  for (const char* clock : {R"("free")", "32"}) {
    SCOPED_TRACE(clock);
    char tmpl[] = "/tmp/zv-mic-fast-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "devices.json") << R"({"clock": )" << clock << R"(, "devices": [
      {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
       "format": "f32", "channels": 2, "rate": 192000, "buffer": 1920, "source": {"sine": 440, "amplitude": 0.5}}]})";
    HeadlessClient app(
        {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(ok_of(app.call("mic_start"))) << app.stderr_text();
    ASSERT_TRUE(app.wait_event("mic:frame", 5s));
    std::this_thread::sleep_for(1s);  // the ring is full by now
    const auto asked = std::chrono::steady_clock::now();
    // A loop that empties the ring before it looks at the stop never answers here. The bound leaves
    // room for sanitizer builds and a loaded machine.
    const auto stopped = app.call("mic_stop", JsonValue::object(), 10s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ok_of(stopped)) << "no answer to mic_stop";
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(app.close_and_wait(), 0);
    std::filesystem::remove_all(dir);
  }
}

TEST(HeadlessMic, NoInputDevice) {
  char tmpl[] = "/tmp/zv-mic-none-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "devices.json") << R"({"devices": []})";
  HeadlessClient app(
      {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto started = app.call("mic_start");
  ASSERT_TRUE(started && started->find("err"));
  EXPECT_EQ(json_write(*started->find("err")), R"({"code":"audio.noInput","params":{"detail":""}})");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv
