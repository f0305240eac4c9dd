// What the headless project tests share: small JSON and file helpers, WAV files made on the spot, a
// virtual output device, and a fixture that runs the real program (restartable over the same home) with
// calls that fail the test on an unexpected answer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline JsonValue obj(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue o = JsonValue::object();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

// A 16-bit WAV at 48 kHz, stereo unless told otherwise: a sine, or no frame at all.
inline void write_wav(const fs::path& path, double seconds, double hz = 440.0, double amplitude = 0.5,
                      int channels = 2) {
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 48000.0);
  std::string data;
  data.reserve(frames * 2 * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s =
        static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / 48000.0)));
    for (int c = 0; c < channels; ++c) {
      data.push_back(static_cast<char>(s & 0xff));
      data.push_back(static_cast<char>((s >> 8) & 0xff));
    }
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto ch = static_cast<std::uint16_t>(channels);
  std::string h = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                  u16(ch) + u32(48000) + u32(48000 * 2 * ch) + u16(2 * ch) + u16(16) + "data" +
                  u32(static_cast<std::uint32_t>(data.size()));
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << h << data;
}

// The float samples of the virtual output so far (stereo interleaved), read while it grows.
inline std::vector<float> output_samples(const fs::path& wav) {
  const std::string bytes = read_text(wav);
  const auto at = bytes.find("data");
  if (at == std::string::npos || bytes.size() < at + 8) return {};
  std::vector<float> out((bytes.size() - at - 8) / 4);
  std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 4);
  return out;
}

struct Devices {
  fs::path dir;
  Devices() {
    char tmpl[] = "/tmp/zv-projdev-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "devices.json") << R"({"clock": "paced", "devices": [
      {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
       "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"}]})";
  }
  ~Devices() { fs::remove_all(dir); }
  fs::path wav() const { return dir / "out.wav"; }
};

class ProjectHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
  }

  // A new program over the same home, once the one before has ended (closed or killed); the calls below
  // go to it from then on.
  void restart(const std::map<std::string, std::string>& more_env = {}) {
    later.reset();
    std::map<std::string, std::string> e = env();
    for (const auto& [k, v] : more_env) e[k] = v;
    later = std::make_unique<HeadlessClient>(HeadlessClient::Options{ZV_PROGRAM, app.home(), e});
    ASSERT_TRUE(later->wait_ready()) << later->stderr_text();
  }
  // The program the calls go to: the last one started.
  HeadlessClient& current() { return later ? *later : app; }

  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = current().call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << " " << json_write(args) << ": " << (r ? json_write(*r) : "no answer");
      return {};
    }
    return *r->find("ok");
  }
  // The error answer as compact text.
  std::string err(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = current().call(cmd, args);
    if (!r || !r->find("err")) return r ? "answered " + json_write(*r) : "no answer";
    return json_write(*r->find("err"));
  }
  std::string code(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = current().call(cmd, args);
    if (!r || !r->find("err") || !r->find("err")->is_object()) return r ? json_write(*r) : "no answer";
    return r->find("err")->find("code")->as_string();
  }

  // Imports the files and answers their library ids in the order given.
  std::vector<std::int64_t> import(const std::vector<fs::path>& files) {
    JsonValue paths = JsonValue::array();
    for (const auto& f : files) paths.push(JsonValue(f.string()));
    const std::int64_t job = num(ok("library_import", obj({{"paths", paths}})));
    auto done = current().wait_event("jobs:update", 60s, [job](const JsonValue& v) {
      return num(*v.find("id")) == job && v.find("state")->as_string() == "done";
    });
    EXPECT_TRUE(done) << current().stderr_text();
    std::vector<std::int64_t> ids;
    const JsonValue list = ok("library_list");
    for (const auto& f : files)
      for (const auto& row : list.as_array())
        if (row.find("path")->as_string() == f.string()) ids.push_back(num(*row.find("id")));
    EXPECT_EQ(ids.size(), files.size());
    return ids;
  }

  // One short sine imported; its library id.
  std::int64_t one_file(const char* name, double hz = 440.0) {
    write_wav(media / name, 0.5, hz);
    return import({media / name})[0];
  }

  std::string sha_of(std::int64_t id) {
    const JsonValue list = ok("library_list");
    for (const auto& row : list.as_array())
      if (num(*row.find("id")) == id) return row.find("sha256")->as_string();
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  JsonValue add_tracks(const std::vector<std::int64_t>& ids) {
    JsonValue a = JsonValue::array();
    for (auto id : ids) a.push(JsonValue(id));
    return ok("project_add_tracks", obj({{"fileIds", a}}));
  }

  JsonValue apply(JsonValue document, std::optional<std::string> gesture) {
    return ok("project_apply", obj({{"document", std::move(document)},
                                    {"gesture", gesture ? JsonValue(*gesture) : JsonValue()}}));
  }

  // The first "player:state" after the first `from` of them that passes `pred`.
  std::optional<JsonValue> state_after(std::size_t from, const std::function<bool(const JsonValue&)>& pred) {
    for (int i = 0; i < 500; ++i) {
      const auto states = current().events("player:state");
      for (std::size_t k = from; k < states.size(); ++k)
        if (pred(states[k])) return states[k];
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::size_t changed_events() { return current().events("projects:changed").size(); }
  fs::path projects() const { return app.home() / "Documents" / "ZORVANE" / "Projets"; }

  std::map<std::string, std::string> env() const {
    return {{"ZORVANE_AUDIO_HOST", "virtual:" + (devices.dir / "devices.json").string()}};
  }

  Devices devices;
  HeadlessClient app{{ZV_PROGRAM, {}, env()}};
  std::unique_ptr<HeadlessClient> later;  // ends before `app`, which owns the home
  fs::path media;
};

// A member of an object to change in place (the object must have it).
inline JsonValue& at(JsonValue& o, std::string_view key) {
  for (auto& m : o.as_object())
    if (m.key == key) return m.value;
  ADD_FAILURE() << "no member " << key;
  static JsonValue none;
  return none;
}

inline JsonValue with_member(JsonValue o, const char* key, JsonValue v) {
  o.set(key, std::move(v));
  return o;
}

inline JsonValue with_track_member(JsonValue doc, std::size_t i, const char* key, JsonValue v) {
  at(doc, "tracks").as_array()[i].set(key, std::move(v));
  return doc;
}

}  // namespace zv::testing
