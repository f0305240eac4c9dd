// The settings and records files a user's folders hold, replaced by what would hold a reader for ever (a
// FIFO no one writes to, a link to /dev/zero) while the program is stopped: it starts, every command that
// reads them answers at once, and each is taken as absent.
#include <gtest/gtest.h>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "app/src/shell/testing/planted_files.h"

namespace zv::testing {
namespace {

TEST_F(ProjectHeadless, AFifoOrADeviceAtASettingsFileIsTakenAsAbsent) {
  const fs::path home = app.home();
  // Read at start-up (the documents folder), by the conversion view and by the AI engine's state.
  const fs::path places[] = {home / "config" / "user-dirs.dirs", app.data_root() / "ffmpeg" / "ffmpeg.json",
                             app.data_root() / "ai-runtime" / "runtime.json"};
  for (const PlantedFile& plant : kPlantedFiles) {
    SCOPED_TRACE(plant.what);
    ASSERT_EQ(current().close_and_wait(), 0) << current().stderr_text();
    for (const fs::path& p : places) {
      fs::create_directories(p.parent_path());
      fs::remove(p);
      ASSERT_TRUE(plant.make(p)) << p;
    }
    restart();
    for (const char* cmd : {"settings_get", "convert_view", "ai_runtime"}) {
      SCOPED_TRACE(cmd);
      const auto r = current().call(cmd, JsonValue::object(), 10s);
      ASSERT_TRUE(r && r->find("ok")) << (r ? json_write(*r) : "no answer");
    }
    // The planted files describe nothing: the default documents folder, no downloaded ffmpeg, no engine.
    EXPECT_EQ(ok("settings_get").find("projectsDir")->as_string(), projects().string());
    const JsonValue ffmpeg = *ok("convert_view").find("ffmpeg");
    EXPECT_TRUE(ffmpeg.is_null() || ffmpeg.find("system")->as_bool()) << json_write(ffmpeg);
    EXPECT_TRUE(ok("ai_runtime").find("info")->is_null()) << json_write(ok("ai_runtime"));
  }
  EXPECT_EQ(current().close_and_wait(), 0) << current().stderr_text();
}

}  // namespace
}  // namespace zv::testing
