// Separation through the real program: the plan and the refusals of the two commands, then four tones
// separated by the real worker over Debian's torch with the band-splitting test model, the reuse, a
// better level, the device a stored CUDA health asks for, the one-job admission of calls sent together,
// a cancellation in the worker run and its retry, and the listening project made from a result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <set>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/separation/models.h"
#include "app/src/separation/separate_job.h"
#include "app/src/separation/tests/separation_test_data.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessClient;
using testing::num;
using testing::obj;

using testing::amplitude;
using testing::kToneOwner;
using testing::kTones;
constexpr int kFrames = testing::kToneFrames;
constexpr const char* kTestHub = "http://127.0.0.1:9";  // the test models' table; nothing is fetched

std::string cuda_runtime_json(bool cuda) {
  std::string record = testing::runtime_json(1700000000000, "\"cuda\"");
  if (cuda) record.replace(record.find("\"cuda\":false"), 12, "\"cuda\":true");
  return record;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class SeparateHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORVANE_TEST_MODEL_HUB", kTestHub, 1);  // this process's table is the program's
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    source = testing::four_tones();
    const fs::path song = app.home() / "musique" / "tones.wav";
    fs::create_directories(song.parent_path());
    const auto wav = audio::wav_bytes_stereo(44100, audio::ExportFormat::Float32, source).value();
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    JsonValue paths = JsonValue::array();
    paths.push(song.string());
    const std::int64_t job = num(ok("library_import", obj({{"paths", paths}})));
    ASSERT_TRUE(wait_state(job, "done"));
    const JsonValue list = ok("library_list");
    for (const JsonValue& row : list.as_array())
      if (row.find("path")->as_string() == song.string()) {
        file_id = num(*row.find("id"));
        sha = row.find("sha256")->as_string();
        duration_ms = num(*row.find("durationMs"));
      }
    ASSERT_GT(file_id, 0);
  }
  void TearDown() override { ::unsetenv("ZORVANE_TEST_MODEL_HUB"); }

  // A venv of Debian's interpreter with its torch as the runtime, and every test model in place.
  void install_runtime_and_models(bool cuda_health) {
    const fs::path runtime = app.data_root() / "ai-runtime";
    ASSERT_TRUE(testing::debian_venv(runtime, ZV_PYTHON, true));
    testing::write_text(runtime / "runtime.json", cuda_runtime_json(cuda_health));
    install_models();
  }
  void install_models() {
    testing::install_test_models(app.data_root() / "ai-models", fs::path(ZV_TEST_MODELS_DIR) / "hub");
  }

  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app.call(cmd, args, 60s);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << " " << json_write(args) << ": " << (r ? json_write(*r) : "no answer");
      return {};
    }
    return *r->find("ok");
  }
  std::string err(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args, 60s);
    if (!r || !r->find("err")) return r ? "answered " + json_write(*r) : "no answer";
    return json_write(*r->find("err"));
  }
  bool wait_state(std::int64_t job, const std::string& state) {
    return app
        .wait_event("jobs:update", 180s,
                    [&](const JsonValue& p) {
                      return num(*p.find("id")) == job && p.find("state")->as_string() == state;
                    })
        .has_value();
  }
  std::vector<std::string> log_codes(std::int64_t job) {
    std::vector<std::string> out;
    const JsonValue log = ok("job_log", obj({{"id", job}}));
    for (const JsonValue& e : log.as_array()) {
      const std::string code = e.find("code")->as_string();
      if (!code.starts_with("jobs.")) out.push_back(code);
    }
    return out;
  }
  JsonValue separate_args(const char* model, const char* preset) {
    return obj({{"fileId", file_id}, {"model", model}, {"preset", preset}});
  }
  // Runs one separation to its end; the job id.
  std::int64_t separate(const char* model, const char* preset) {
    const std::int64_t job = num(ok("ai_separate", separate_args(model, preset)));
    EXPECT_TRUE(wait_state(job, "done")) << app.stderr_text();
    return job;
  }
  std::size_t separate_jobs() {
    std::size_t n = 0;
    const JsonValue list = ok("jobs_list");
    for (const JsonValue& v : list.as_array()) n += v.find("kind")->as_string() == kAiSeparateKind;
    return n;
  }
  fs::path stems_root() const { return app.data_root() / "ai-stems"; }
  fs::path folder(const std::string& model, const std::string& suffix = "") const {
    return stems_root() / (sha.substr(0, 16) + "-" + model + suffix);
  }

  testing::Devices devices;
  HeadlessClient app{{ZV_PROGRAM,
                      {},
                      {{"ZORVANE_AUDIO_HOST", "virtual:" + (devices.dir / "devices.json").string()},
                       {"ZORVANE_TEST_MODEL_HUB", kTestHub}}}};
  std::vector<float> source;
  std::int64_t file_id = 0;
  std::string sha;
  std::int64_t duration_ms = 0;
};

TEST_F(SeparateHeadless, PlanAndRefusals) {
  const JsonValue plan = ok("ai_separation_plan", separate_args("htdemucs", "fast"));
  const double cores = static_cast<double>(num(*ok("hardware_profile").find("physicalCores")));
  const auto expected = static_cast<std::int64_t>(
      ((1 * 0.75) / (1 - 0.1)) * (1 * ((4.32 / std::max(cores, 1.0)) * static_cast<double>(duration_ms))) +
      5000);
  EXPECT_EQ(json_write(plan),
            R"({"device":"cpu","level":0,"estimatedMs":)" + std::to_string(expected) + R"(,"reuse":null})");

  const std::string unknown = R"({"code":"ai.unknownModel","params":{"model":"HTDemucs"}})";
  EXPECT_EQ(err("ai_separation_plan", separate_args("HTDemucs", "fast")), unknown);
  EXPECT_EQ(err("ai_separate", separate_args("HTDemucs", "fast")), unknown);
  EXPECT_EQ(err("ai_separate", separate_args("htdemucs_6s", "fast")),
            R"({"code":"ai.modelMissing","params":{"model":"htdemucs_6s"}})");
  for (const char* cmd : {"ai_separate", "ai_separation_plan"}) {
    const std::string refused = err(cmd, separate_args("htdemucs", "Max"));
    EXPECT_TRUE(refused.starts_with("\"invalid args `preset` for command `")) << refused;
  }
  // The plan needs its preset; the separation takes "auto" for a missing one (refused here only for
  // the model).
  EXPECT_TRUE(
      err("ai_separation_plan", obj({{"fileId", file_id}, {"model", "htdemucs"}})).starts_with("\"invalid"));
  EXPECT_EQ(err("ai_separate", obj({{"fileId", file_id}, {"model", "htdemucs"}, {"preset", JsonValue()}})),
            R"({"code":"ai.modelMissing","params":{"model":"htdemucs"}})");
  EXPECT_EQ(separate_jobs(), 0u);
}

TEST_F(SeparateHeadless, FourTonesThroughTheCommand) {
  install_runtime_and_models(true);
  // CUDA working by the stored health: planned for it; the worker finds none and the processor is used.
  EXPECT_EQ(ok("ai_separation_plan", separate_args("htdemucs", "balanced")).find("device")->as_string(),
            "cuda");
  const std::int64_t first = separate("htdemucs", "balanced");
  const std::vector<std::string> codes = log_codes(first);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "ai.cudaUnavailable"), codes.end())
      << json_write(ok("job_log", obj({{"id", first}})));
  const fs::path standard = folder("htdemucs");
  EXPECT_EQ(names_in(stems_root()), std::set<std::string>{standard.filename().string()});
  EXPECT_EQ(names_in(standard),
            (std::set<std::string>{"bass.wav", "drums.wav", "other.wav", "stems.json", "vocals.wav"}));

  const JsonValue record = json_parse(testing::file_text(standard / "stems.json")).value();
  std::vector<std::string> members;
  for (const auto& m : record.as_object()) members.push_back(m.key);
  EXPECT_EQ(members, (std::vector<std::string>{"sourceSha256", "sourceName", "sourcePath", "model", "stems",
                                               "sampleRate", "frames", "device", "createdAt", "dir",
                                               "project", "level"}));
  EXPECT_EQ(record.find("device")->as_string(), "cpu");
  EXPECT_EQ(num(*record.find("frames")), kFrames);

  // Each tone in its stem and nowhere else, the stems summing to the source.
  const std::vector<std::uint8_t> header = stem_wav_header(8u * kFrames);
  std::vector<double> sum(2 * kFrames, 0.0);
  for (const char* stem : kToneOwner) {
    const std::string bytes = testing::file_text(standard / (std::string(stem) + ".wav"));
    ASSERT_EQ(bytes.size(), 68u + 8u * kFrames) << stem;
    EXPECT_EQ(bytes.substr(0, 68), std::string(header.begin(), header.end())) << stem;
    std::vector<float> x(2 * kFrames);
    std::memcpy(x.data(), bytes.data() + 68, 8u * kFrames);
    for (std::size_t k = 0; k < 4; ++k) {
      const double a = amplitude(x.data(), kFrames, kTones[k]) / 0.2;
      if (std::string(stem) == kToneOwner[k]) {
        EXPECT_GE(a, 0.9) << stem << " " << kTones[k];
      } else {
        EXPECT_LE(a, 0.05) << stem << " " << kTones[k];
      }
    }
    for (std::size_t i = 0; i < x.size(); ++i) sum[i] += x[i];
  }
  double worst = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::abs(sum[i] - source[i]));
  EXPECT_LT(worst, 1e-3);

  // A lower level reuses: nothing written.
  const auto written = fs::last_write_time(standard / "stems.json");
  const std::int64_t fast = separate("htdemucs", "fast");
  EXPECT_EQ(log_codes(fast), std::vector<std::string>{"ai.stemsReused"});
  EXPECT_EQ(fs::last_write_time(standard / "stems.json"), written);
  EXPECT_EQ(names_in(stems_root()).size(), 1u);

  // A better level makes its own folder, which then serves a fast plan and the library's stems.
  separate("htdemucs", "max");
  const fs::path best = folder("htdemucs", "-q2");
  EXPECT_EQ(names_in(stems_root()),
            (std::set<std::string>{standard.filename().string(), best.filename().string()}));
  const JsonValue reuse = *ok("ai_separation_plan", separate_args("htdemucs", "fast")).find("reuse");
  ASSERT_TRUE(reuse.is_object());
  EXPECT_EQ(reuse.find("dir")->as_string(), best.string());
  EXPECT_EQ(num(*reuse.find("level")), 2);
  EXPECT_EQ(json_write(ok("library_stems", obj({{"id", file_id}}))), R"(["drums","bass","other","vocals"])");
  EXPECT_EQ(ok("ai_separations").as_array().size(), 2u);
}

TEST_F(SeparateHeadless, OneJobOfCallsSentTogetherThenCancelledAndRetried) {
  install_runtime_and_models(false);
  const JsonValue args = separate_args("htdemucs_6s", "balanced");
  std::vector<long long> ids;
  for (int k = 0; k < 5; ++k) {
    ids.push_back(app.next_id());
    app.send_line(R"({"id":)" + std::to_string(ids.back()) + R"(,"cmd":"ai_separate","args":)" +
                  json_write(args) + "}");
  }
  std::optional<std::int64_t> job;
  int busy = 0;
  for (long long id : ids) {
    const auto r = app.wait_id(id, 60s);
    ASSERT_TRUE(r);
    if (const JsonValue* v = r->find("ok")) {
      EXPECT_FALSE(job) << "a second job was queued";
      job = num(*v);
    } else {
      EXPECT_EQ(json_write(*r->find("err")), R"({"code":"ai.busy","params":{}})");
      ++busy;
    }
  }
  ASSERT_TRUE(job);
  EXPECT_EQ(busy, 4);
  EXPECT_EQ(separate_jobs(), 1u);

  // Cancelled once the worker is on its way: no work folder, no result.
  ASSERT_TRUE(app.wait_event("jobs:update", 120s, [&](const JsonValue& p) {
    const JsonValue* step = p.find("step");
    return num(*p.find("id")) == *job && step && step->is_string() &&
           (step->as_string() == "ai.loadingModel" || step->as_string() == "ai.separating");
  }));
  ok("job_cancel", obj({{"id", *job}}));
  ASSERT_TRUE(wait_state(*job, "cancelled"));
  EXPECT_TRUE(names_in(stems_root()).empty());
  EXPECT_EQ(json_write(ok("ai_separations")), "[]");

  // The retry rebuilds the same request.
  const std::int64_t retried = num(ok("job_retry", obj({{"id", *job}})));
  ASSERT_TRUE(wait_state(retried, "done")) << app.stderr_text();
  const JsonValue list = ok("ai_separations");
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(list.as_array()[0].find("dir")->as_string(), folder("htdemucs_6s").string());
  EXPECT_EQ(list.as_array()[0].find("stems")->as_array().size(), 6u);
}

// A worker that ends with the job manager's own "jobs.cancelled": nobody cancelled, so the job failed.
TEST_F(SeparateHeadless, AWorkerSayingCancelledFailsTheJob) {
  install_models();
  const fs::path runtime = app.data_root() / "ai-runtime";
  testing::write_text(runtime / "runtime.json", testing::runtime_json());
  testing::script_interpreter(
      runtime,
      "read request\n"
      "echo '{\"event\": \"error\", \"code\": \"jobs.cancelled\", \"detail\": \"arrêt\"}'\n"
      "exit 1\n");
  const std::int64_t job = num(ok("ai_separate", separate_args("htdemucs", "balanced")));
  const auto end = app.wait_event("jobs:update", 180s, [&](const JsonValue& p) {
    const std::string s = p.find("state")->as_string();
    return num(*p.find("id")) == job && (s == "done" || s == "failed" || s == "cancelled");
  });
  ASSERT_TRUE(end) << app.stderr_text();
  EXPECT_EQ(end->find("state")->as_string(), "failed");
  const JsonValue* error = end->find("error");
  EXPECT_EQ(error ? json_write(*error) : "<none>",
            R"({"code":"ai.workerFailed","params":{"detail":"arrêt"}})");
  EXPECT_TRUE(names_in(stems_root()).empty());
}

// A separation killed while its worker runs leaves "<folder>.work" holding the decoded input (hundreds
// of megabytes for a song), and one killed while it replaced an unreadable result leaves that result set
// aside as "<folder>.old-<t>"; no later separation of another model or content removed them. The next
// start does, and leaves the finished results as they are.
TEST_F(SeparateHeadless, WhatAKilledSeparationWasWritingGoesAtTheNextStart) {
  install_models();
  const fs::path runtime = app.data_root() / "ai-runtime";
  testing::write_text(runtime / "runtime.json", testing::runtime_json());
  // A worker that reads its request and then only waits: its input ends when the program is gone.
  testing::script_interpreter(runtime, "read request\nwhile read line; do :; done\nexit 1\n");
  const std::int64_t job = num(ok("ai_separate", separate_args("htdemucs", "balanced")));
  ASSERT_TRUE(app.wait_event("jobs:update", 120s, [&](const JsonValue& p) {
    const JsonValue* step = p.find("step");
    return num(*p.find("id")) == job && step && step->is_string() && step->as_string() == "ai.loadingModel";
  }));
  const std::set<std::string> at_work = names_in(stems_root());
  ASSERT_EQ(at_work.size(), 1u);
  ASSERT_TRUE(at_work.begin()->ends_with(".work")) << *at_work.begin();
  EXPECT_TRUE(fs::is_regular_file(stems_root() / *at_work.begin() / "input.f32"));
  const fs::path aside = folder("htdemucs_6s", ".old-1700000000000");
  testing::write_text(aside / "stems.json", "{");
  const fs::path kept = folder("htdemucs_ft");
  testing::write_text(kept / "vocals.wav", "RIFF");
  testing::write_text(kept / "stems.json.4242-0-17.tmp", "{");
  app.kill9();

  HeadlessClient again{{ZV_PROGRAM,
                        app.home(),
                        {{"ZORVANE_AUDIO_HOST", "virtual:" + (devices.dir / "devices.json").string()},
                         {"ZORVANE_TEST_MODEL_HUB", kTestHub}}}};
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_EQ(names_in(stems_root()), std::set<std::string>{kept.filename().string()});
  EXPECT_EQ(names_in(kept), std::set<std::string>{"vocals.wav"});
  EXPECT_EQ(again.close_and_wait(), 0);
}

// A result written by the test (stems in a shuffled order, one of a name no model has), made into a
// listening project, found again, and made anew when its project is gone or no longer one.
TEST_F(SeparateHeadless, ListeningProjectFromAResult) {
  install_models();
  const fs::path result = folder("htdemucs");
  const char* stored[] = {"other", "bass", "vocals", "drums", "synth"};
  JsonValue stems = JsonValue::array();
  for (const char* stem : stored) {
    testing::write_wav(result / (std::string(stem) + ".wav"), 0.25, 220.0);
    stems.push(stem);
  }
  auto write_record = [&](const fs::path& dir, const std::string& source_path, const JsonValue& names) {
    JsonValue r = obj({{"sourceSha256", sha},
                       {"sourceName", "Tones"},
                       {"sourcePath", source_path},
                       {"model", "htdemucs"},
                       {"stems", names},
                       {"sampleRate", 44100},
                       {"frames", 11025},
                       {"device", "cpu"},
                       {"createdAt", 7},
                       {"dir", "x"}});
    testing::write_text(dir / "stems.json", json_write(r));
  };
  const std::string song = (app.home() / "musique" / "tones.wav").string();
  write_record(result, song, stems);

  auto tracks = [](const JsonValue& view) {
    std::vector<std::string> out;
    for (const JsonValue& t : view.find("document")->find("tracks")->as_array())
      out.push_back(t.find("name")->as_string() + (t.find("mute")->as_bool() ? " muted" : ""));
    return out;
  };
  auto recorded = [&]() -> std::string {
    const JsonValue list = ok("ai_separations");
    for (const JsonValue& s : list.as_array())
      if (s.find("dir")->as_string() == result.string())
        return s.find("project")->is_string() ? s.find("project")->as_string() : "null";
    return "not listed";
  };
  const JsonValue args =
      obj({{"dir", result.string()}, {"name", "Pistes"}, {"names", obj({{"vocals", "Voix"}})}});
  const std::vector<std::string> expected = {"original muted", "Voix", "drums", "bass", "other", "synth"};

  // Another project with unsaved changes is left as it was, and nothing is made or recorded.
  ok("project_create", obj({{"name", "Autre"}}));
  JsonValue ids = JsonValue::array();
  ids.push(file_id);
  ok("project_add_tracks", obj({{"fileIds", ids}}));
  EXPECT_EQ(err("ai_separation_project", args), R"({"code":"project.unsaved","params":{"name":"Autre"}})");
  EXPECT_EQ(recorded(), "null");
  EXPECT_TRUE(ok("project_current").find("dirty")->as_bool());
  ok("project_close", obj({{"discard", true}}));

  const std::size_t changes = app.events("ai:changed").size();
  const JsonValue first = ok("ai_separation_project", args);
  EXPECT_EQ(tracks(first), expected);
  EXPECT_FALSE(first.find("dirty")->as_bool());
  const std::string path = first.find("path")->as_string();
  EXPECT_TRUE(fs::exists(fs::path(path) / "project.json"));
  EXPECT_EQ(recorded(), path);
  EXPECT_GT(app.events("ai:changed").size(), changes);
  EXPECT_EQ(ok("ai_separation_project", args).find("path")->as_string(), path);  // again: the same one

  // Its folder deleted: a new project, recorded in place of the old one.
  ok("project_close", obj({{"discard", true}}));
  fs::remove_all(path);
  const JsonValue remade = ok("ai_separation_project", args);
  const std::string second = remade.find("path")->as_string();
  EXPECT_TRUE(fs::exists(fs::path(second) / "project.json"));
  EXPECT_EQ(tracks(remade), expected);
  EXPECT_EQ(recorded(), second);
  // A recorded folder that no longer holds a project is not opened.
  ok("project_close", obj({{"discard", true}}));
  fs::remove(fs::path(second) / "project.json");
  const JsonValue third = ok("ai_separation_project", args);
  EXPECT_NE(third.find("path")->as_string(), second);
  EXPECT_EQ(tracks(third), expected);

  // Without its source file the stems alone, none muted.
  ok("project_close", obj({{"discard", true}}));
  const fs::path other = folder("htdemucs_6s");
  testing::write_wav(other / "piano.wav", 0.25, 440.0);
  testing::write_wav(other / "vocals.wav", 0.25, 440.0);
  JsonValue two = JsonValue::array();
  two.push("piano");
  two.push("vocals");
  write_record(other, (app.home() / "gone.wav").string(), two);
  EXPECT_EQ(tracks(ok("ai_separation_project",
                      obj({{"dir", other.string()}, {"name", "P"}, {"names", JsonValue::object()}}))),
            (std::vector<std::string>{"vocals", "piano"}));

  // Removing the model keeps its results; a result missing a stem file is none.
  ok("ai_model_remove", obj({{"id", "htdemucs"}}));
  EXPECT_FALSE(fs::exists(app.data_root() / "ai-models" / "htdemucs"));
  EXPECT_EQ(ok("ai_separations").as_array().size(), 2u);
  fs::remove(result / "synth.wav");
  EXPECT_EQ(err("ai_separation_project", args), R"({"code":"ai.separationMissing","params":{}})");
}

}  // namespace
}  // namespace zv
