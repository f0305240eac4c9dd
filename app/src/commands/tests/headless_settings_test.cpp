// Drives the real program through its headless transport, as the front end does.
#include <gtest/gtest.h>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using testing::HeadlessClient;

// Only for text known to parse, such as literals in a test, because the result is unwrapped
// without a check for failure.
JsonValue parse_json(const std::string& text) {
  return json_parse(text).value();
}

TEST(HeadlessProgram, StartsOverAFreshDataRoot) {
  // The options are the program, its home folder and extra environment variables. No home is named
  // here, so the test asks the client where the data root is.
  HeadlessClient app({ZV_PROGRAM, {}, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(app.data_root())) names.push_back(e.path().filename());
  // A directory iterator gives entries in no set order, so they are sorted before the exact
  // comparison.
  std::sort(names.begin(), names.end());
  // The database with its WAL files, the data root's lock, the covers and modules folders and the cache
  // folder with the mark that makes it the program's own; nothing that its owner creates later.
  EXPECT_EQ(names, (std::vector<std::string>{"cache", "covers", "modules", "zorvane.db", "zorvane.db-shm",
                                             "zorvane.db-wal", "zorvane.lock"}));
  std::vector<std::string> in_cache;
  for (auto& e : std::filesystem::directory_iterator(app.data_root() / "cache"))
    in_cache.push_back(e.path().filename());
  EXPECT_EQ(in_cache, (std::vector<std::string>{".zorvane-cache"}));

  auto missing = app.call("nope");
  ASSERT_TRUE(missing);
  // This error is a bare JSON string, hence the escaped quotes in the expected text. Refusals such
  // as an invalid scale are objects with a code and params.
  EXPECT_EQ(json_write(*missing->find("err")), "\"Command nope not found\"");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessProgram, SettingsAreValidatedSavedAndKept) {
  // mkdtemp writes the final name over the six X, so it needs a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/zv-settings-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(tmpl);
  {
    // The block ends the first client before the second starts on the same home, so what the
    // second one reads must have been kept on disk.
    HeadlessClient app({ZV_PROGRAM, home, {}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    auto got = app.call("settings_get");
    ASSERT_TRUE(got && got->find("ok"));
    JsonValue settings = *got->find("ok");
    EXPECT_EQ(json_write(*settings.find("projectsDir")),
              json_write(JsonValue((app.home() / "Documents/ZORVANE/Projets").string())));

    JsonValue bad = settings;
    // A number of the right type but with a refused value: it gets a coded error, whose params
    // carry the 95 as text.
    bad.set("uiScale", 95);
    JsonValue args = JsonValue::object();
    args.set("settings", bad);
    auto refused = app.call("settings_update", args);
    ASSERT_TRUE(refused);
    EXPECT_EQ(json_write(*refused->find("err")),
              R"({"code":"settings.invalidScale","params":{"value":"95"}})");

    // 7 is not a settings object, so the refusal is a plain string about the argument. The test
    // fixes only how it begins: rfind with position 0 gives 0 when the text starts with the
    // prefix.
    auto wrong_type = app.call("settings_update", parse_json(R"({"settings":7})"));
    ASSERT_TRUE(wrong_type);
    EXPECT_EQ(wrong_type->find("err")->as_string().rfind(
                  "invalid args `settings` for command `settings_update`: ", 0),
              0u);

    // Built from the settings first read and not from the refused copy, so uiScale is valid again.
    JsonValue good = settings;
    good.set("volume", 50);
    good.set("theme", "light");
    args.set("settings", good);
    auto saved = app.call("settings_update", args);
    ASSERT_TRUE(saved && saved->find("ok")) << json_write(*saved);
    // The answer is the whole saved document, so fields left unchanged are checked along with the
    // two new ones.
    EXPECT_EQ(json_write(*saved->find("ok")), json_write(good));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
  HeadlessClient again({ZV_PROGRAM, home, {}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  auto got = again.call("settings_get");
  ASSERT_TRUE(got && got->find("ok"));
  EXPECT_EQ(json_write(*got->find("ok")->find("volume")), "50");
  EXPECT_EQ(got->find("ok")->find("theme")->as_string(), "light");

  auto reset = again.call("settings_reset_dirs");
  ASSERT_TRUE(reset && reset->find("ok"));
  // Looked up on disk, since the answer alone would not show that the folders exist.
  EXPECT_TRUE(std::filesystem::is_directory(home / "Documents/ZORVANE/Projets"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "Documents/ZORVANE/Exports"));
  EXPECT_EQ(again.close_and_wait(), 0);
  std::filesystem::remove_all(home);
}

TEST(HeadlessProgram, SecondLaunchHandsOverAndLeaves) {
  HeadlessClient first({ZV_PROGRAM, {}, {}});
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
  // The second launch gets the home of the first, which is still running, so both want the same
  // data root. It must not become ready, yet it leaves with code 0, as a handover is not a
  // failure.
  HeadlessClient second({ZV_PROGRAM, first.home(), {}});
  EXPECT_FALSE(second.wait_ready(std::chrono::seconds(10)));
  EXPECT_EQ(second.close_and_wait(), 0);
  // The message comes from another process at its own pace, so stderr is polled for up to 200 x 25
  // ms, or 5 s.
  for (int i = 0; i < 200 && first.stderr_text().find("focus requested") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(first.stderr_text().find("focus requested"), std::string::npos) << first.stderr_text();
}

}  // namespace
}  // namespace zv
