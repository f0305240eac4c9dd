// The runtime installation through the real program: the command's argument, its one-step admission
// beside the other AI commands, and an installation from the loopback server with the test uv.
#include <gtest/gtest.h>

#include <csignal>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/ai/tests/uv_fixture.h"
#include "app/src/shell/testing/headless_client.h"
#include "testing/loopback_server.h"
#include "testing/needs_test_hooks.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::file_text;
using testing::HeadlessClient;

// Runs the real program against a loopback server that serves a packed test uv. The member order
// matters: server_ and ctl_ are initialised from work_, and app_ is declared after all three, so
// it is destroyed before the server and the folders it uses.
class AiInstallHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    // The archive must be complete before the program starts, because its size and SHA-256 are
    // computed from the file and passed in the environment below.
    ASSERT_TRUE(testing::pack_fake_uv(work_.path() / "pack", server_.root() / "uv.tar.gz", ZV_PYTHON));
    fs::create_directories(ctl_);
    const fs::path archive = server_.root() / "uv.tar.gz";
    app_ = std::make_unique<HeadlessClient>(
        HeadlessClient::Options{ZV_PROGRAM,
                                {},
                                {{"ZORVANE_TEST_UV_URL", server_.url("uv.tar.gz")},
                                 {"ZORVANE_TEST_UV_SIZE", std::to_string(fs::file_size(archive))},
                                 {"ZORVANE_TEST_UV_SHA256", testing::sha256_of(archive)},
                                 {"FAKE_UV_DIR", ctl_.string()}}});
    ASSERT_TRUE(app_->wait_ready()) << app_->stderr_text();
    runtime_ = app_->data_root() / "ai-runtime";
  }

  // A missing answer is recorded as a failure and returned as a default value, so the test itself
  // carries on. The args text must be valid JSON, as its parse result is used unchecked.
  JsonValue call(const std::string& cmd, const std::string& args = "{}") {
    auto r = app_->call(cmd, json_parse(args).value(), 30s);
    if (!r) ADD_FAILURE() << cmd << ": no answer";
    return r ? *r : JsonValue();
  }
  // Folds the answer into one string with a prefix, so a test can compare outcome and exact JSON
  // in a single expectation.
  std::string answer(const std::string& cmd, const std::string& args = "{}") {
    const JsonValue r = call(cmd, args);
    if (const JsonValue* ok = r.find("ok")) return "ok:" + json_write(*ok);
    if (const JsonValue* err = r.find("err")) return "err:" + json_write(*err);
    return "none:" + json_write(r);
  }
  std::vector<JsonValue> jobs() {
    const JsonValue r = call("jobs_list");
    const JsonValue* ok = r.find("ok");
    return ok && ok->is_array() ? ok->as_array() : std::vector<JsonValue>{};
  }
  std::optional<JsonValue> job(std::int64_t id) {
    for (const JsonValue& j : jobs())
      if (static_cast<std::int64_t>(j.find("id")->as_double()) == id) return j;
    return std::nullopt;
  }

  // The file is empty because its name is the message to the test uv, which gets this folder as
  // FAKE_UV_DIR.
  void write_text_to_ctl(const std::string& name) { testing::write_text(ctl_ / name, ""); }

  testing::TempDir work_;
  zv::testing::LoopbackServer server_{work_.path() / "served"};
  fs::path ctl_ = work_.path() / "uv-control";
  std::unique_ptr<HeadlessClient> app_;
  fs::path runtime_;
};

// The variant is refused while the arguments are decoded, so the error is a plain string and not
// an object with a code such as "ai.busy".
TEST_F(AiInstallHeadless, AnUnknownVariantIsRefusedBeforeAnythingIsQueued) {
  const JsonValue r = call("ai_runtime_install", R"({"variant":"gpu"})");
  const JsonValue* err = r.find("err");
  ASSERT_TRUE(err && err->is_string()) << json_write(r);
  EXPECT_TRUE(err->as_string().starts_with(
      "invalid args `variant` for command `ai_runtime_install`: unknown variant `gpu`"))
      << err->as_string();
  EXPECT_TRUE(call("ai_runtime_install").find("err")->as_string().ends_with("missing required key variant"));
  EXPECT_TRUE(jobs().empty());
}

TEST_F(AiInstallHeadless, OneInstallationAtATimeAndTheOtherAiCommandsWait) {
  ZV_NEEDS_TEST_HOOKS(
      "the test uv archive of ZORVANE_TEST_UV_URL, ZORVANE_TEST_UV_SIZE and ZORVANE_TEST_UV_SHA256");
  // Written before the requests are sent, so that the installation is held in its packages step
  // while the other commands are tried.
  write_text_to_ctl("packages.sleep");
  // Five sent at once: exactly one is queued.
  std::vector<long long> ids;
  // All five go out before an answer is read, so they compete for admission; the ids are kept to
  // match the answers afterwards. The variant is given in its object form, {"cpu":null}.
  for (int k = 0; k < 5; ++k) {
    ids.push_back(app_->next_id());
    app_->send_line(R"({"id":)" + std::to_string(ids.back()) +
                    R"(,"cmd":"ai_runtime_install","args":{"variant":{"cpu":null}}})");
  }
  std::vector<std::int64_t> queued;
  int busy = 0;
  for (long long id : ids) {
    const auto r = app_->wait_id(id);
    ASSERT_TRUE(r);
    // A successful answer is the job's id, used below to follow the installation.
    if (const JsonValue* ok = r->find("ok")) queued.push_back(static_cast<std::int64_t>(ok->as_double()));
    if (const JsonValue* err = r->find("err"))
      busy += json_write(*err) == R"({"code":"ai.busy","params":{}})";
  }
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(busy, 4);

  ASSERT_TRUE(eventually([&] { return fs::exists(ctl_ / "packages.pids"); }, 60s));
  const JsonValue view = call("ai_runtime");
  // The folder exists as soon as the installation works in it, but runtime.json is written last,
  // so there is no info yet.
  EXPECT_TRUE(view.find("ok")->find("info")->is_null());
  EXPECT_TRUE(view.find("ok")->find("present")->as_bool());
  // The refusal comes from the active job here: ai_runtime_install gives its lease back when it
  // returns, long before the installation ends.
  for (const char* cmd : {"ai_runtime_check", "ai_runtime_remove"})
    EXPECT_EQ(answer(cmd), R"(err:{"code":"ai.busy","params":{}})") << cmd;
  EXPECT_EQ(answer("ai_runtime_install", R"({"variant":"cuda"})"), R"(err:{"code":"ai.busy","params":{}})");
  const auto running = job(queued[0]);
  ASSERT_TRUE(running);
  EXPECT_EQ(json_write(*running->find("kind")), "\"ai.runtime.install\"");
  EXPECT_FALSE(running->find("pausable")->as_bool());
  // The flag alone is not enough; a pause request sent anyway must be turned down too.
  EXPECT_FALSE(answer("job_pause", R"({"id":)" + std::to_string(queued[0]) + "}").starts_with("ok"));

  // The step goes on once its child ends; the installation completes with the real health check.
  const std::vector<pid_t> pids = testing::pids_written(ctl_ / "packages.pids");
  // The second id is the child that the step waits for. Ending that one, and not the step's own
  // process, lets the installation go on.
  ASSERT_EQ(pids.size(), 2u);
  ::kill(pids[1], SIGTERM);
  // Waits for the job to leave "queued" and "running" instead of waiting for "done", so a failed
  // installation ends the wait early and the next check prints the job.
  ASSERT_TRUE(eventually(
      [&] {
        const auto j = job(queued[0]);
        return j && j->find("state")->as_string() != "running" && j->find("state")->as_string() != "queued";
      },
      60s));
  EXPECT_EQ(job(queued[0])->find("state")->as_string(), "done") << json_write(*job(queued[0]));
  EXPECT_TRUE(app_->wait_event("ai:changed", 10s));
  const JsonValue after = call("ai_runtime");
  const JsonValue* info = after.find("ok")->find("info");
  ASSERT_TRUE(info && info->is_object()) << json_write(after);
  EXPECT_EQ(info->find("variant")->as_string(), "cpu");
  // The file starts with the variant on its own line, indented by two spaces, as
  // runtime_info_serialize_pretty writes it.
  EXPECT_TRUE(file_text(runtime_ / "runtime.json").starts_with("{\n  \"variant\": \"cpu\""));
}

}  // namespace
}  // namespace zv
