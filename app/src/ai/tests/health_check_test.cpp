// Where the package goes in a venv, the health check's time-out, and the check body's rule that a
// record replaced during the check (an installation that finished meanwhile) is not overwritten.
#include <gtest/gtest.h>

#include <atomic>

#include "app/src/ai/health_check.h"
#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/ai/worker_package.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::file_text;
using testing::write_text;

TEST(WorkerPackage, SitePackagesOfTheVenv) {
  const struct {
    const char* name;
    const char* cfg;  // nullptr: no pyvenv.cfg
    std::vector<const char*> lib_folders;
    const char* site;  // nullptr: refused
  } cases[] = {
      {"uv's version_info first", "home = /x\nversion = 3.11.9\nversion_info = 3.12.16\n", {}, "python3.12"},
      {"the venv module's version", "home = /usr/bin\nversion = 3.11.2\n", {"python3.9"}, "python3.11"},
      {"spaces and no patch level", "version_info=3.13\n", {}, "python3.13"},
      {"no file, one folder", nullptr, {"python3.10"}, "python3.10"},
      {"an unreadable version, one folder", "version = three\n", {"python3.10", "other"}, "python3.10"},
      {"no file, two folders", nullptr, {"python3.10", "python3.11"}, nullptr},
      {"no file, no folder", nullptr, {}, nullptr},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path runtime = dir.path();
    if (c.cfg) write_text(runtime / "venv" / "pyvenv.cfg", c.cfg);
    for (const char* f : c.lib_folders) fs::create_directories(runtime / "venv" / "lib" / f);
    auto site = ai_site_packages(runtime);
    if (!c.site) {
      ASSERT_FALSE(site.ok()) << c.name;
      EXPECT_EQ(site.error().code, "io.error") << c.name;
      continue;
    }
    ASSERT_TRUE(site.ok()) << c.name;
    EXPECT_EQ(site.value(), runtime / "venv" / "lib" / c.site / "site-packages") << c.name;
  }
}

TEST(HealthCheck, TheTimeOutEndsAWorkerThatNeverAnswers) {
  testing::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  testing::script_interpreter(dir.path(), "echo $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
  auto h = ai_health_check(dir.path(), nullptr, 400ms);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(apperror_display(h.error()), "ai.workerTimeout {}");
  const auto pid = testing::pids_written(pid_file);
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(pid[0]); }));
}

TEST(HealthCheck, ARecordReplacedDuringTheCheckIsKept) {
  testing::TempDir dir;
  std::atomic<int> changes{0};
  AiRuntimeState state =
      ai_runtime_state_new(dir.path(), ChangeNotifier("ai:changed", [&](auto&&...) { ++changes; }));
  const fs::path json = ai_runtime_json_path(state.dir);
  write_text(json, testing::runtime_json(1000));
  // The worker answers after an installation replaced the record.
  const std::string newer = testing::runtime_json(2000, "\"cuda\"");
  write_text(dir.path() / "newer.json", newer);
  const std::string answer =
      R"({"event":"result","protocol":1,"python":"3.11.2","torch":"9","cudaBuild":null,"cuda":false,"device":null,"cudaError":null})";
  testing::script_interpreter(state.dir, "read r; cp '" + (dir.path() / "newer.json").string() + "' '" +
                                             json.string() + "'; echo '" + answer + "'\n");
  auto view = ai_runtime_check_body(state, 30s);
  ASSERT_TRUE(view.ok()) << apperror_display(view.error());
  EXPECT_EQ(file_text(json), newer);
  ASSERT_TRUE(view.value().info);
  EXPECT_EQ(view.value().info->installed_at, 2000);
  EXPECT_EQ(view.value().info->health.torch, "2.9.1");
  EXPECT_EQ(changes.load(), 0);

  // Unchanged meanwhile: the health is replaced, the rest kept, and the change announced.
  testing::script_interpreter(state.dir, "read r; echo '" + answer + "'\n");
  view = ai_runtime_check_body(state, 30s);
  ASSERT_TRUE(view.ok()) << apperror_display(view.error());
  ASSERT_TRUE(view.value().info);
  EXPECT_EQ(view.value().info->health.torch, "9");
  EXPECT_EQ(view.value().info->installed_at, 2000);
  EXPECT_EQ(view.value().info->variant, Variant::Cuda);
  EXPECT_EQ(changes.load(), 1);
}

}  // namespace
}  // namespace zv
