// What the headless recorder tests share: a folder of virtual devices (an output whose sound comes back
// on a loopback input unless told otherwise, a control file to lose devices), the real program over it,
// and calls that fail the test on an unexpected answer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/record/take_file.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::testing {

inline constexpr uint32_t kRate = 48000;
inline constexpr uint64_t kRoundTrip = 576;  // frames of the loopback: 12 ms

// A paced stereo output at 48 kHz written to out.wav, and a default stereo input hearing it 12 ms later.
inline const char* const kLoopbackDevices = R"([
  {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
   "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"},
  {"id": "virtual:Retour", "name": "Retour virtuel", "direction": "input", "default": true,
   "format": "f32", "channels": 2, "rate": 48000, "minRate": 44100, "maxRate": 48000, "buffer": 240,
   "source": {"loopback": "virtual:Sortie", "delayFrames": 576}}])";

// The same output and a stereo 440 Hz input at 0.1 of full scale, whose sound never comes back.
inline const char* const kToneDevices = R"([
  {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
   "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"},
  {"id": "virtual:Micro", "name": "Micro virtuel", "direction": "input", "default": true,
   "format": "f32", "channels": 2, "rate": 48000, "buffer": 240, "source": {"sine": 440, "amplitude": 0.1}}])";

inline JsonValue armed(const std::string& name, std::vector<int> channels, bool monitor = false) {
  JsonValue c = JsonValue::array();
  for (int ch : channels) c.push(JsonValue(static_cast<std::int64_t>(ch)));
  return obj({{"name", JsonValue(name)}, {"channels", c}, {"monitor", JsonValue(monitor)}});
}

inline JsonValue start_args(std::vector<JsonValue> tracks, double offset_ms = 0.0,
                            const char* click = "off") {
  JsonValue t = JsonValue::array();
  for (auto& a : tracks) t.push(std::move(a));
  return obj({{"tracks", t}, {"offsetMs", JsonValue(offset_ms)}, {"click", JsonValue(click)}});
}

inline std::vector<std::string> track_names(const JsonValue& view) {
  std::vector<std::string> out;
  for (const auto& t : view.find("document")->find("tracks")->as_array())
    out.push_back(t.find("name")->as_string());
  return out;
}

inline const JsonValue* track_named(const JsonValue& view, const std::string& name) {
  for (const auto& t : view.find("document")->find("tracks")->as_array())
    if (t.find("name")->as_string() == name) return &t;
  return nullptr;
}

// 1 ms at 0.5 of full scale at `click_seconds` in silence, stereo float at 48 kHz.
inline void write_click(const fs::path& path, double seconds, double click_seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  const auto at = static_cast<std::size_t>(click_seconds * kRate);
  std::vector<float> v(2 * frames, 0.0f);
  for (std::size_t i = at; i < at + kRate / 1000 && i < frames; ++i) v[2 * i] = v[2 * i + 1] = 0.5f;
  fs::create_directories(path.parent_path());
  auto w = audio::host::WavSink::create(path.string(), kRate, 2, audio::host::SampleFormat::F32);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->append(v.data(), v.size()));
}

class RecorderStudio {
 public:
  // `clock`: the virtual clock as its JSON value.
  explicit RecorderStudio(const std::string& devices, const std::string& clock = R"("paced")") {
    char tmpl[] = "/tmp/zv-rec-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "devices.json")
        << R"({"clock": )" << clock << R"(, "control": "control.json", "devices": )" << devices << "}";
    start();
  }
  // Kills the program as a crash would and starts it again over the same home.
  void crash_and_restart() {
    app->kill9();
    app.reset();
    start();
  }
  ~RecorderStudio() {
    app.reset();
    fs::remove_all(dir);
  }

  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app->call(cmd, args, 60s);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << " " << json_write(args) << ": " << (r ? json_write(*r) : "no answer") << "\n"
                    << app->stderr_text();
      return {};
    }
    return *r->find("ok");
  }
  // The error answer as compact text, or what came instead.
  std::string err(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app->call(cmd, args, 60s);
    if (!r || !r->find("err")) return r ? "answered " + json_write(*r) : "no answer";
    return json_write(*r->find("err"));
  }
  std::string code(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app->call(cmd, args, 60s);
    if (!r || !r->find("err") || !r->find("err")->is_object()) return r ? json_write(*r) : "no answer";
    return r->find("err")->find("code")->as_string();
  }

  void lose(const std::string& id) const {
    const auto tmp = dir / "control.tmp";
    std::ofstream(tmp) << R"({"lost": [")" + id + R"("]})";
    fs::rename(tmp, dir / "control.json");
  }

  // The player's volume at 100 %, so that what reaches the output is not scaled further.
  void full_volume() {
    JsonValue s = ok("settings_get");
    s.set("volume", JsonValue(static_cast<std::int64_t>(100)));
    ok("settings_update", obj({{"settings", s}}));
  }

  // A new project named "Séance"; with a file, one track of it named `track`, then saved.
  JsonValue project(const std::optional<fs::path>& file = std::nullopt, const std::string& track = "Voix",
                    const std::string& name = "Séance") {
    JsonValue view = ok("project_create", obj({{"name", JsonValue(name)}}));
    if (!file) return view;
    JsonValue paths = JsonValue::array();
    paths.push(JsonValue(file->string()));
    const JsonValue jobv = ok("library_import", obj({{"paths", paths}}));
    const std::int64_t job = num(jobv);
    EXPECT_TRUE(app->wait_event("jobs:update", 60s, [job](const JsonValue& v) {
      return num(*v.find("id")) == job && v.find("state")->as_string() == "done";
    }));
    std::int64_t id = -1;
    const JsonValue list = ok("library_list");
    for (const auto& row : list.as_array())
      if (row.find("path")->as_string() == file->string()) id = num(*row.find("id"));
    JsonValue ids = JsonValue::array();
    ids.push(JsonValue(id));
    view = ok("project_add_tracks", obj({{"fileIds", ids}}));
    JsonValue doc = with_track_member(*view.find("document"), 0, "name", JsonValue(track));
    ok("project_apply", obj({{"document", doc}, {"gesture", JsonValue()}}));
    return ok("project_save");
  }

  JsonValue player() { return ok("player_state"); }

  // Waits (bounded) until the player's state passes `pred`.
  bool player_until(const std::function<bool(const JsonValue&)>& pred, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(player())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // How many level reports have come so far: a mark before a take starts.
  std::size_t levels_mark() { return app->events("recorder:levels").size(); }
  // Waits until a report after `mark` says the running take holds `seconds`.
  bool recorded(double seconds, std::size_t mark) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      const auto levels = app->events("recorder:levels");
      for (std::size_t i = mark; i < levels.size(); ++i) {
        const JsonValue* r = levels[i].find("recorded");
        if (r && r->is_number() && r->as_double() >= seconds) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir;
  std::unique_ptr<HeadlessClient> app;

 private:
  void start() {
    app = std::make_unique<HeadlessClient>(HeadlessClient::Options{
        ZV_PROGRAM, dir / "home", {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}});
  }
};

}  // namespace zv::testing
