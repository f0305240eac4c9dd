// The AI runtime through the real program: `zorvane --headless` over a temporary data root, its runtime
// folder made by the test: a venv of Debian's python3 (torch real, or no system packages at all), or a
// shell script standing in for the interpreter to play each way a worker can answer.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::file_text;
using testing::HeadlessClient;
using testing::process_ended;
using testing::script_interpreter;
using testing::write_text;

// This build has no published uv digest: what every view says, before any click.
constexpr const char* kUnavailable = R"("unavailable":{"code":"modules.noDigest","params":{}})";

// A health answer, as the worker writes it.
std::string health_line(const std::string& torch = "2.9.1") {
  return R"({"event": "result", "protocol": 1, "python": "3.11.2", "torch": ")" + torch +
         R"(", "cudaBuild": null, "cuda": false, "device": null, "cudaError": null})";
}

// The processes whose command line starts with `program`.
std::vector<pid_t> processes_of(const fs::path& program) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    const std::string cmdline = file_text("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmdline.starts_with(program.string() + '\0') && !process_ended(pid)) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

class AiRuntimeHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    runtime = app.data_root() / "ai-runtime";
  }

  JsonValue call(const std::string& cmd, std::chrono::milliseconds timeout = 30s) {
    auto r = app.call(cmd, JsonValue::object(), timeout);
    if (!r) {
      ADD_FAILURE() << cmd << ": no answer";
      return JsonValue();
    }
    return *r;
  }
  // The answer's "ok" or "err" member as text: "ok:<json>" or "err:<json>".
  std::string answer(const std::string& cmd, std::chrono::milliseconds timeout = 30s) {
    const JsonValue r = call(cmd, timeout);
    if (const JsonValue* ok = r.find("ok")) return "ok:" + json_write(*ok);
    if (const JsonValue* err = r.find("err")) return "err:" + json_write(*err);
    return "none:" + json_write(r);
  }
  std::size_t changes() { return app.events("ai:changed").size(); }
  std::string view_of_nothing() {
    return R"(ok:{"info":null,"present":false,"dir":")" + runtime.string() + "\"," + kUnavailable + "}";
  }
  // A script runtime with a valid runtime.json.
  void script_runtime(const std::string& body) {
    write_text(runtime / "runtime.json", testing::runtime_json());
    script_interpreter(runtime, body);
  }

  HeadlessClient app{HeadlessClient::Options{ZV_PROGRAM, {}, {}}};
  fs::path runtime;
};

TEST_F(AiRuntimeHeadless, WithoutARuntimeTheViewIsEmptyAndTheCheckRefuses) {
  EXPECT_EQ(answer("ai_runtime"), view_of_nothing());
  EXPECT_EQ(answer("ai_runtime_check"), R"(err:{"code":"ai.runtimeMissing","params":{}})");
  EXPECT_EQ(changes(), 0u);

  // Removal: the runtime goes, the AI features' other folders beside it stay; announced every time.
  for (const char* sibling :
       {"ai-models/htdemucs/a.safetensors", "ai-stems/x/vocals.wav", "ai-karaoke/y.json"})
    write_text(app.data_root() / sibling, "kept");
  write_text(runtime / "venv" / "lib" / "python3.11" / "site-packages" / "x.py", "x");
  write_text(runtime / "runtime.json", testing::runtime_json());
  EXPECT_EQ(answer("ai_runtime_remove"), view_of_nothing());
  EXPECT_EQ(changes(), 1u);
  EXPECT_FALSE(fs::exists(runtime));
  for (const char* sibling :
       {"ai-models/htdemucs/a.safetensors", "ai-stems/x/vocals.wav", "ai-karaoke/y.json"})
    EXPECT_EQ(file_text(app.data_root() / sibling), "kept") << sibling;
  EXPECT_EQ(answer("ai_runtime_remove"), view_of_nothing());
  EXPECT_EQ(changes(), 2u);
}

TEST_F(AiRuntimeHeadless, WithoutThePublishedDigestTheInstallIsRefusedBeforeAnyJob) {
  for (const char* variant : {R"({"variant":"cpu"})", R"({"variant":"cuda"})"}) {
    auto r = app.call("ai_runtime_install", json_parse(variant).value(), 30s);
    ASSERT_TRUE(r && r->find("err")) << (r ? json_write(*r) : "no answer");
    EXPECT_EQ(json_write(*r->find("err")), R"({"code":"modules.noDigest","params":{}})");
  }
  // Nothing queued, nothing written: the page cannot take the runtime for an interrupted installation.
  EXPECT_EQ(answer("jobs_list"), "ok:[]");
  EXPECT_EQ(answer("ai_runtime"), view_of_nothing());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(AiRuntimeHeadless, StatusFollowsTheRecordAndTheInterpreter) {
  const fs::path python = runtime / "venv" / "bin" / "python";
  const fs::path real = runtime / "venv" / "bin" / "python3";
  const struct {
    const char* name;
    std::function<void()> make;
    bool info;
  } cases[] = {
      {"an empty folder", [&] { fs::create_directories(runtime); }, false},
      {"a record without interpreter", [&] { write_text(runtime / "runtime.json", testing::runtime_json()); },
       false},
      {"an interpreter that is a folder", [&] { fs::create_directories(python); }, false},
      {"a dangling link",
       [&] {
         fs::remove(python);
         fs::create_symlink("python3", python);
       },
       false},
      {"a link to a file", [&] { write_text(real, "#!/bin/sh\n"); }, true},
      {"a record that does not read",
       [&] { write_text(runtime / "runtime.json", testing::runtime_json() + "x"); }, false},
      {"the array form",
       [&] { write_text(runtime / "runtime.json", R"(["cpu",[1,"3","2",null,false,null,null],5,7])"); },
       true},
  };
  for (const auto& c : cases) {
    c.make();
    const JsonValue r = call("ai_runtime");
    const JsonValue* view = r.find("ok");
    ASSERT_TRUE(view) << c.name;
    EXPECT_TRUE(view->find("present")->as_bool()) << c.name;
    EXPECT_EQ(!view->find("info")->is_null(), c.info) << c.name << ": " << json_write(*view);
  }
}

TEST_F(AiRuntimeHeadless, CheckOnADebianVenvStoresTheNewHealth) {
  ASSERT_TRUE(testing::debian_venv(runtime, ZV_PYTHON, true));
  const std::string before =
      R"({"variant":{"cpu":null},"health":{"protocol":0,"python":"old","torch":"old","cudaBuild":"1","cuda":true,)"
      R"("device":"old","cudaError":"old"},"installedAt":1700000000123,"sizeBytes":987654321})";
  write_text(runtime / "runtime.json", before);
  const fs::path python = runtime / "venv" / "bin" / "python";
  const std::string versions = testing::command_output(
      "'" + python.string() +
      "' -c 'import platform, torch; print(platform.python_version()); print(torch.__version__)'");
  const auto nl = versions.find('\n');
  ASSERT_NE(nl, std::string::npos) << versions;
  const std::string py = versions.substr(0, nl), torch = versions.substr(nl + 1);

  const JsonValue r = call("ai_runtime_check", 200s);
  ASSERT_TRUE(r.find("ok")) << json_write(r);
  const std::string health = R"({"protocol":1,"python":")" + py + R"(","torch":")" + torch +
                             R"(","cudaBuild":null,"cuda":false,"device":null,"cudaError":null})";
  EXPECT_EQ(json_write(*r.find("ok")),
            R"({"info":{"variant":"cpu","health":)" + health +
                R"(,"installedAt":1700000000123,"sizeBytes":987654321},"present":true,"dir":")" +
                runtime.string() + "\"," + kUnavailable + "}");
  EXPECT_EQ(
      file_text(runtime / "runtime.json"),
      "{\n  \"variant\": \"cpu\",\n  \"health\": {\n    \"protocol\": 1,\n    \"python\": \"" + py +
          "\",\n    \"torch\": \"" + torch +
          "\",\n    \"cudaBuild\": null,\n    \"cuda\": false,\n    \"device\": null,\n"
          "    \"cudaError\": null\n  },\n  \"installedAt\": 1700000000123,\n  \"sizeBytes\": 987654321\n}");
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(processes_of(python), std::vector<pid_t>{});
}

TEST_F(AiRuntimeHeadless, CheckOnAVenvWithoutTorchFailsAndWritesNothing) {
  ASSERT_TRUE(testing::debian_venv(runtime, ZV_PYTHON, false));
  write_text(runtime / "runtime.json", testing::runtime_json());
  EXPECT_EQ(
      answer("ai_runtime_check", 200s),
      R"(err:{"code":"ai.workerFailed","params":{"detail":"ModuleNotFoundError: No module named 'torch'"}})");
  EXPECT_EQ(file_text(runtime / "runtime.json"), testing::runtime_json());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(AiRuntimeHeadless, PackageFilesFollowTheEmbeddedTexts) {
  script_runtime("read r; echo '" + health_line() + "'\n");
  const fs::path site = testing::site_packages_311(runtime);
  const fs::path init = site / "zorvane_worker" / "__init__.py",
                 main = site / "zorvane_worker" / "__main__.py";
  ASSERT_TRUE(answer("ai_runtime_check").starts_with("ok:"));
  const std::string init_text = file_text(fs::path(ZV_WORKER_DIR) / "zorvane_worker" / "__init__.py");
  const std::string main_text = file_text(fs::path(ZV_WORKER_DIR) / "zorvane_worker" / "__main__.py");
  EXPECT_EQ(file_text(init), init_text);
  EXPECT_EQ(file_text(main), main_text);
#ifdef ZORVANE_TEST_HOOKS
  // A test build lays the stand-ins beside the package; no other build carries them.
  EXPECT_EQ(file_text(site / "demucs" / "apply.py"),
            file_text(fs::path(ZV_WORKER_DIR) / "testing" / "demucs" / "apply.py"));
#else
  EXPECT_FALSE(fs::exists(site / "demucs"));
#endif

  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(init, old);
  write_text(main, main_text + "\n# edited by hand\n");
  ASSERT_TRUE(answer("ai_runtime_check").starts_with("ok:"));
  EXPECT_EQ(file_text(main), main_text);
  EXPECT_EQ(fs::last_write_time(init), old);
}

TEST_F(AiRuntimeHeadless, HowEachWorkerEndingIsAnswered) {
  const fs::path pids = app.home() / "pids";
  const std::string stderr_flood =
      "head -c 100000 /dev/zero | tr '\\0' 'e' >&2; printf '\\n Killed: last words \\n\\n' >&2; ";
  const struct {
    const char* name;
    std::string script;
    std::string answer;  // the exact answer, or its start when `prefix`
    bool prefix = false;
    std::size_t pids = 0;          // processes the script names in `pids`, all gone once answered
    const char* stored = nullptr;  // the torch version runtime.json then holds; nothing: left as it was
  } cases[] = {
      {"a result without torch after noise",
       "read r; echo 'Loading...'; echo '{\"event\": \"result\", \"protocol\": 1, \"python\": \"3\", "
       "\"cuda\": false}'\n",
       R"(err:{"code":"ai.badResponse","params":{"detail":"missing field `torch` at line 1)", true},
      {"protocol -1", "read r; echo '" + health_line() + "' | sed 's/\"protocol\": 1/\"protocol\": -1/'\n",
       R"(err:{"code":"ai.badResponse","params":{"detail":"invalid value: integer `-1`, expected u32)", true},
      {"an error without code",
       "read r; printf '%s\\n' '{\"event\": \"error\", \"detail\": \"Traceback:\\n  x\\nValueError: "
       "boom\\n\\n\"}'\n",
       R"(err:{"code":"ai.workerFailed","params":{"detail":"ValueError: boom"}})"},
      {"the worker's own code",
       "read r; echo '{\"event\": \"error\", \"code\": \"ai.outOfMemory\", \"detail\": \"\"}'\n",
       R"(err:{"code":"ai.outOfMemory","params":{"detail":""}})"},
      {"a silent exit", "read r; exit 0\n",
       R"(err:{"code":"ai.workerCrashed","params":{"detail":"","status":"exit code: 0"}})"},
      {"100,000 bytes of standard error, exit 7", "read r; " + stderr_flood + "exit 7\n",
       R"(err:{"code":"ai.workerCrashed","params":{"detail":"Killed: last words","status":"exit code: 7"}})"},
      {"killed by a signal", "read r; kill -9 $$\n",
       R"(err:{"code":"ai.workerCrashed","params":{"detail":"","status":"signal: 9"}})"},
      {"a line that is not UTF-8, then a result",
       "read r; printf 'caf\\351 \\377\\n'; echo '" + health_line("utf8-ok") + "'\n", "ok:", true, 0,
       "utf8-ok"},
      {"a result, then a long sleep",
       "read r; echo $$ > '" + pids.string() + "'; echo '" + health_line("then-slept") + "'; exec sleep 60\n",
       "ok:", true, 1, "then-slept"},
      {"a grandchild holding standard error",
       "read r; sleep 60 >/dev/null & echo \"$$ $!\" > '" + pids.string() + "'; echo starting >&2; exit 0\n",
       R"(err:{"code":"ai.workerCrashed","params":{"detail":"starting","status":"exit code: 0"}})", false, 2},
  };
  for (const auto& c : cases) {
    fs::remove(pids);
    script_runtime(c.script);
    const std::string got = answer("ai_runtime_check", 15s);
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(c.answer)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.answer) << c.name;
    }
    if (c.pids > 0) {
      const auto named = testing::pids_written(pids);
      ASSERT_EQ(named.size(), c.pids) << c.name;
      for (pid_t pid : named)
        EXPECT_TRUE(eventually([&] { return process_ended(pid); })) << c.name << " " << pid;
    }
    const std::string stored = file_text(runtime / "runtime.json");
    if (c.stored) {
      EXPECT_NE(stored.find("\"torch\": \"" + std::string(c.stored) + "\""), std::string::npos)
          << c.name << stored;
    } else {
      EXPECT_EQ(stored, testing::runtime_json()) << c.name;
    }
  }
}

TEST_F(AiRuntimeHeadless, TheWorkerIsStartedAsAModuleWithDefaultSignals) {
  const fs::path seen = app.home() / "seen";
  script_runtime("printf '%s\\n' \"$@\" > '" + seen.string() +
                 "'; IFS= read -r req; printf '%s\\n' \"$req\" >> '" + seen.string() +
                 "'\ngrep '^SigIgn' /proc/$PPID/status /proc/self/status | sed 's/.*SigIgn://' >> '" +
                 seen.string() + "'\necho '" + health_line() + "'\n");
  ASSERT_TRUE(answer("ai_runtime_check").starts_with("ok:"));
  std::istringstream in(file_text(seen));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 6u) << file_text(seen);
  EXPECT_EQ(lines[0], "-I");
  EXPECT_EQ(lines[1], "-m");
  EXPECT_EQ(lines[2], "zorvane_worker");
  EXPECT_EQ(lines[3], R"({"cmd":"health"})");
  // The studio ignores SIGPIPE (bit 12: signal 13); its worker starts without that.
  const auto parent = std::stoull(lines[4], nullptr, 16), own = std::stoull(lines[5], nullptr, 16);
  EXPECT_NE(parent & (1ull << 12), 0u) << lines[4];
  EXPECT_EQ(own & 0x7fffffffull, 0u) << lines[5];
}

TEST_F(AiRuntimeHeadless, ASlowCheckKeepsRemovalAndASecondCheckAway) {
  const fs::path started = app.home() / "started", go = app.home() / "go";
  script_runtime("read r; touch '" + started.string() + "'; while [ ! -e '" + go.string() +
                 "' ]; do sleep 0.05; done; echo '" + health_line("slow") + "'\n");
  const long long id = app.next_id();
  app.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"ai_runtime_check","args":{}})");
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  EXPECT_EQ(answer("ai_runtime_remove"), R"(err:{"code":"ai.busy","params":{}})");
  EXPECT_EQ(answer("ai_runtime_check"), R"(err:{"code":"ai.busy","params":{}})");
  EXPECT_TRUE(fs::exists(runtime / "runtime.json"));
  write_text(go, "");
  auto first = app.wait_id(id, 30s);
  ASSERT_TRUE(first && first->find("ok")) << (first ? json_write(*first) : "no answer");
  EXPECT_NE(json_write(*first).find("\"torch\":\"slow\""), std::string::npos);
  // Once it ended, the guard is free again.
  EXPECT_EQ(answer("ai_runtime_remove"), view_of_nothing());
}

}  // namespace
}  // namespace zv
