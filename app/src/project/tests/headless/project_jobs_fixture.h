// The project jobs through the real program, on the project tests' fixture: projects made of generated
// WAV files imported into the library, the jobs followed to their end through "jobs:update", and shell
// tools (python3, unzip) run on the side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv::testing {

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

// The names in a folder, hidden ones included.
inline std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The "encode" options of an MP3 at 192 kbit/s, the rest as the source has it.
inline JsonValue mp3_options() {
  return obj({{"codec", JsonValue("mp3")},
              {"bitrate", JsonValue(192)},
              {"sampleRate", JsonValue()},
              {"depth", JsonValue("s16")},
              {"channels", JsonValue("keep")},
              {"compression", JsonValue(5)}});
}

class ProjectJobsHeadless : public ProjectHeadless {
 protected:
  void SetUp() override {
    ProjectHeadless::SetUp();
    out = app.home() / "sorties";
    fs::create_directories(out);
  }

  std::int64_t start(const std::string& cmd, const JsonValue& args) {
    const JsonValue id = ok(cmd, args);
    return id.is_integer() ? num(id) : 0;
  }
  // The job's last "jobs:update" once it ended. A job that does not end fails the test and reads as
  // {"state": "not ended"} with its last state beside, so that the callers go on without a crash.
  JsonValue end_of(std::int64_t id) {
    auto ev = current().wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = text_of(v, "state");
      return job_id_of(v) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    if (!ev) {
      std::string last = "no update";
      for (const auto& v : current().events("jobs:update"))
        if (job_id_of(v) == id) last = json_write(v);
      ADD_FAILURE() << "job " << id << " did not end; its last update: " << last;
      return obj({{"state", JsonValue("not ended")}, {"last", JsonValue(last)}});
    }
    return *ev;
  }
  std::string state_of(std::int64_t id) { return text_of(end_of(id), "state"); }
  // Log entries of a job other than its start and end, as "level code params" lines.
  std::vector<std::string> log_of(std::int64_t id) {
    std::vector<std::string> lines;
    const JsonValue entries = ok("job_log", obj({{"id", JsonValue(id)}}));
    if (!entries.is_array()) return lines;
    for (const auto& e : entries.as_array()) {
      const std::string code = text_of(e, "code");
      if (code == "jobs.started" || code == "jobs.done") continue;
      const JsonValue* params = e.find("params");
      lines.push_back(text_of(e, "level") + " " + code + " " + (params ? json_write(*params) : "none"));
    }
    return lines;
  }
  // The job's failure as {"code","params"} text.
  std::string failure_of(std::int64_t id) {
    const JsonValue end = end_of(id);
    const JsonValue* e = end.find("error");
    return e && !e->is_null() ? json_write(*e) : "no failure: " + json_write(end);
  }
  // The code of the job's failure, or what came instead.
  std::string failure_code_of(std::int64_t id) { return code_in(failure_of(id)); }
  static std::string code_in(const std::string& failure) {
    auto v = json_parse(failure);
    return v.ok() && v.value().is_object() && !text_of(v.value(), "code").empty() ? text_of(v.value(), "code")
                                                                                  : failure;
  }

  // A string member, or "" when there is none.
  static std::string text_of(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.is_object() ? v.find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
  }
  static std::int64_t job_id_of(const JsonValue& v) {
    const JsonValue* m = v.is_object() ? v.find("id") : nullptr;
    return m && m->is_integer() ? num(*m) : -1;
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

  fs::path out;
};

}  // namespace zv::testing
