#include <gtest/gtest.h>

#include <set>

#include "app/src/commands/command_table.h"
#include "app/src/commands/dispatch.h"
#include "app/src/shell/app_handle.h"

namespace zv::commands {
namespace {

struct Captured {
  std::optional<shell::Answer> answer;
};

// Dispatches one call with no Core managed and answers what came back (inline shapes only).
std::pair<bool, Captured> dispatch_without_core(const std::string& name) {
  auto app = std::make_shared<shell::AppHandle>(nullptr, std::make_shared<shell::ManagedState>(), "test");
  Captured cap;
  shell::CommandRequest req;
  req.name = name;
  req.payload.json = JsonValue::object();
  req.origin = app;
  req.responder = shell::Responder([&cap](shell::Answer a) { cap.answer = std::move(a); });
  bool accepted = command_dispatch(req);
  return {accepted, cap};
}

TEST(CommandTable, HoldsTheWholeVocabulary) {
  std::set<std::string_view> names;
  int direct = 0, sync = 0, async = 0;
  for (const auto& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 7u);
    EXPECT_LE(spec.name.size(), 23u);
    (spec.shape == Shape::Direct ? direct : spec.shape == Shape::Sync ? sync : async)++;
  }
  EXPECT_EQ(names.size(), 130u);
  EXPECT_EQ(direct, 13);
  EXPECT_EQ(sync, 54);
  EXPECT_EQ(async, 63);
  for (auto n : {"app_version", "audio_devices", "hardware_profile", "file_save_text", "file_save_midi"})
    EXPECT_FALSE(command_find(n)->takes_core) << n;
  for (auto n : {"mic_start", "recorder_open", "update_check", "update_download"})
    EXPECT_TRUE(command_find(n)->takes_app) << n;

  // A row without a body answers "app.notBuilt" to every caller: the whole vocabulary must be built.
  for (const auto& spec : command_table()) EXPECT_NE(spec.body, nullptr) << spec.name << " has no body";
}

TEST(CommandDispatch, MatchesWholeNamesExactly) {
  for (auto name : {"App_version", "app_version ", "app_versio", "", "nope", "library_list_"}) {
    auto [accepted, cap] = dispatch_without_core(name);
    EXPECT_FALSE(accepted) << name;
    EXPECT_FALSE(cap.answer) << name;
  }
}

TEST(CommandDispatch, CoreIsReadBeforeAnythingElse) {
  auto [ok, version] = dispatch_without_core("app_version");
  ASSERT_TRUE(ok && version.answer);
  EXPECT_EQ(version.answer->kind, shell::Answer::Kind::OkJson);
  EXPECT_EQ(version.answer->text, "\"1.0.0\"");

  // Before Core, a command that reads it is answered with the state text, even with unreadable
  // arguments and even when its body is not part of this build.
  for (auto name : {"jobs_list", "settings_update", "project_current"}) {
    auto [accepted, cap] = dispatch_without_core(name);
    ASSERT_TRUE(accepted && cap.answer) << name;
    EXPECT_EQ(cap.answer->kind, shell::Answer::Kind::Err);
    EXPECT_EQ(cap.answer->text, "\"" + state_not_managed_text(name) + "\"");
  }
  EXPECT_EQ(
      state_not_managed_text("jobs_list"),
      "state not managed for field `core` on command `jobs_list`. You must call `.manage()` before using "
      "this command");
}

}  // namespace
}  // namespace zv::commands
