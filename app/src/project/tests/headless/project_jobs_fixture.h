// The project jobs through the real program: `zorvane --headless` over a temporary data root and a
// virtual output, projects made of generated WAV files imported into the library, the jobs followed to
// their end through "jobs:update", and shell tools (python3, unzip) run on the side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/src/core/json_parse.h"
#include "app/src/core/json_write.h"
#include "app/src/shell/testing/headless_client.h"

namespace zv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

inline JsonValue obj(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue o = JsonValue::object();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What a shell command prints on its standard output, and its exit status.
inline std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {status, out};
}

// A single-quoted shell word.
inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a python3 program with `dir` as its working folder; fails the test on a non-zero exit.
inline std::string python(const fs::path& dir, const std::string& program) {
  const fs::path script = dir / "script.py";
  write_file(script, program);
  auto [status, out] = run("cd " + quoted(dir.string()) + " && python3 " + quoted(script.string()) + " 2>&1");
  EXPECT_EQ(status, 0) << out;
  return out;
}

// A 16-bit WAV at 48 kHz with a 440 Hz sine on every channel.
inline void write_sine_wav(const fs::path& path, double seconds, int channels = 1, double amplitude = 0.5) {
  const auto frames = static_cast<std::uint32_t>(seconds * 48000.0);
  std::string data;
  data.reserve(frames * 2 * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0)));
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
  const std::string h = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) +
                        u16(1) + u16(ch) + u32(48000) + u32(48000 * 2 * ch) + u16(2 * ch) + u16(16) + "data" +
                        u32(static_cast<std::uint32_t>(data.size()));
  write_file(path, h + data);
}

// The names in a folder, hidden ones included.
inline std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

struct VirtualOutput {
  fs::path dir;
  VirtualOutput() {
    char tmpl[] = "/tmp/zv-projjobs-dev-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "devices.json") << R"({"clock": "paced", "devices": [
      {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
       "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"}]})";
  }
  ~VirtualOutput() { fs::remove_all(dir); }
  HeadlessClient::Options options(fs::path home = {}) const {
    return {
        ZV_PROGRAM, std::move(home), {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir / "devices.json").string()}}};
  }
};

class ProjectJobsHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
    out = app.home() / "sorties";
    fs::create_directories(out);
  }

  fs::path projects() const { return app.home() / "Documents" / "ZORVANE" / "Projets"; }

  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app.call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << " " << json_write(args) << ": " << (r ? json_write(*r) : "no answer");
      return {};
    }
    return *r->find("ok");
  }
  // The error answer as compact text, or what came instead.
  std::string err(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args);
    if (!r || !r->find("err")) return r ? "answered " + json_write(*r) : "no answer";
    return json_write(*r->find("err"));
  }
  std::int64_t start(const std::string& cmd, const JsonValue& args) {
    const JsonValue id = ok(cmd, args);
    return id.is_integer() ? num(id) : 0;
  }
  // The job's last "jobs:update" once it ended.
  JsonValue end_of(std::int64_t id) {
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    if (!ev) {
      ADD_FAILURE() << "job " << id << " did not end";
      return JsonValue::object();
    }
    return *ev;
  }
  std::string state_of(std::int64_t id) { return end_of(id).find("state")->as_string(); }
  // Log entries of a job other than its start and end, as "level code params" lines.
  std::vector<std::string> log_of(std::int64_t id) {
    std::vector<std::string> lines;
    const JsonValue entries = ok("job_log", obj({{"id", JsonValue(id)}}));
    if (!entries.is_array()) return lines;
    for (const auto& e : entries.as_array()) {
      const std::string code = e.find("code")->as_string();
      if (code == "jobs.started" || code == "jobs.done") continue;
      lines.push_back(e.find("level")->as_string() + " " + code + " " + json_write(*e.find("params")));
    }
    return lines;
  }
  // The job's failure as {"code","params"} text.
  std::string failure_of(std::int64_t id) {
    const JsonValue end = end_of(id);
    const JsonValue* e = end.find("error");
    return e && !e->is_null() ? json_write(*e) : "no failure: " + json_write(end);
  }

  // Imports the files into the library and answers their ids in order.
  std::vector<std::int64_t> import(const std::vector<fs::path>& files) {
    JsonValue paths = JsonValue::array();
    for (const auto& f : files) paths.push(JsonValue(f.string()));
    const std::int64_t job = start("library_import", obj({{"paths", paths}}));
    EXPECT_EQ(state_of(job), "done");
    std::vector<std::int64_t> ids;
    const JsonValue list = ok("library_list");
    for (const auto& f : files)
      for (const auto& row : list.as_array())
        if (row.find("path")->as_string() == f.string()) ids.push_back(num(*row.find("id")));
    EXPECT_EQ(ids.size(), files.size());
    return ids;
  }

  // Creates and opens a project with one track per file (a file may come twice), renames the tracks when
  // names are given, saves it and answers its folder.
  fs::path project(const std::string& name, const std::vector<fs::path>& files,
                   const std::vector<std::string>& track_names = {}) {
    const JsonValue view = ok("project_create", obj({{"name", JsonValue(name)}}));
    std::vector<fs::path> unique;
    for (const auto& f : files)
      if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    const auto ids = import(unique);
    JsonValue add = JsonValue::array();
    for (const auto& f : files)
      add.push(JsonValue(ids[std::find(unique.begin(), unique.end(), f) - unique.begin()]));
    JsonValue v = ok("project_add_tracks", obj({{"fileIds", add}}));
    if (!track_names.empty()) {
      JsonValue doc = *v.find("document");
      JsonValue tracks = *doc.find("tracks");
      for (std::size_t i = 0; i < track_names.size(); ++i) tracks.as_array()[i].set("name", track_names[i]);
      doc.set("tracks", tracks);
      ok("project_apply", obj({{"document", doc}, {"gesture", JsonValue()}}));
    }
    ok("project_save");
    return fs::path(view.find("path") ? view.find("path")->as_string() : std::string());
  }

  VirtualOutput output;
  HeadlessClient app{output.options()};
  fs::path media, out;
};

}  // namespace zv::testing
