/*
 * Checks the settings record first in memory, then against a real database. The plain tests cover
 * the defaults, the rule order and the reading of JSON. The fixture tests compare what load, save,
 * update and reset leave in the table, in the returned record and in the SettingsState. The
 * default folders are only named, not created, so a test that saves a changed folder has to make
 * it first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/src/settings/settings.h"
#include "app/src/settings/settings_update.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using testing::TempDir;

// Gives each test its own database inside its own TempDir, with default folders under that
// directory. Member order matters: destruction runs in reverse, so store_ lets go of its handle
// before dir_ is destroyed.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    defaults_ = default_folders(dir_.path() / "Documents");
  }
  Store& store() { return *store_; }
  // The lock lasts until the helper returns, so the load or save that follows can take it. A
  // failed ASSERT_TRUE leaves only this helper, not the calling test.
  void sql(const std::string& text) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec(text).ok()) << text;
  }
  // Returns unknown keys too, sorted by key. The check is an EXPECT because ASSERT needs a
  // function that returns void.
  std::vector<std::pair<std::string, std::string>> rows() {
    auto lock = store_->lock();
    auto st = lock->prepare("SELECT key, value FROM settings ORDER BY key");
    EXPECT_TRUE(st.value().bind({}).ok());
    std::vector<std::pair<std::string, std::string>> out;
    while (st.value().step().value_or(false))
      out.emplace_back(st.value().col_text(0).value(), st.value().col_text(1).value());
    return out;
  }
  TempDir dir_;
  StoreHandle store_;
  Settings defaults_;
};

// Without a name the error carries no parameter, as the audio rules expect; the other rules report
// the offending value or path.
AppError err(const char* code, const char* name = nullptr, const std::string& value = "") {
  AppError e = app_error_new(code);
  if (name != nullptr) e = apperror_add_param_str(std::move(e), name, value);
  return e;
}

TEST(Settings, DefaultsAndJsonForm) {
  const Settings d = default_folders("/home/u/Documents");
  EXPECT_EQ(d.projects_dir, "/home/u/Documents/ZORVANE/Projets");
  EXPECT_EQ(d.exports_dir, "/home/u/Documents/ZORVANE/Exports");
  EXPECT_EQ(
      json_write(settings_to_json(d)),
      R"({"theme":"dark","uiScale":100,"language":"fr","projectsDir":"/home/u/Documents/ZORVANE/Projets",)"
      R"("exportsDir":"/home/u/Documents/ZORVANE/Exports","cacheMaxMb":5120,"volume":80,"outputDevice":null,)"
      R"("inputDevice":null,"sampleRate":null,"bufferFrames":null,"checkUpdates":true})");
  EXPECT_TRUE(validate_settings(d).ok());
  EXPECT_EQ(settings_clone(d), d);
}

TEST(Settings, ValidationRulesInOrder) {
  const Settings base = default_folders("/docs");
  const struct {
    const char* what;
    void (*change)(Settings&);
    AppError expected;
  } cases[] = {
      {"scale 95", [](Settings& s) { s.ui_scale = 95; }, err("settings.invalidScale", "value", "95")},
      {"scale before volume",
       [](Settings& s) {
         // Both values break a rule, and 150 still fits the 8-bit volume, so getting the scale
         // error shows that scale is checked first.
         s.ui_scale = 95;
         s.volume = 150;
       },
       err("settings.invalidScale", "value", "95")},
      {"FR", [](Settings& s) { s.language = "FR"; }, err("settings.invalidLanguage", "value", "FR")},
      {"fra", [](Settings& s) { s.language = "fra"; }, err("settings.invalidLanguage", "value", "fra")},
      {"fr-fr", [](Settings& s) { s.language = "fr-fr"; }, err("settings.invalidLanguage", "value", "fr-fr")},
      {"fr-", [](Settings& s) { s.language = "fr-"; }, err("settings.invalidLanguage", "value", "fr-")},
      {"fr-FR-x", [](Settings& s) { s.language = "fr-FR-x"; },
       err("settings.invalidLanguage", "value", "fr-FR-x")},
      {"empty language", [](Settings& s) { s.language = ""; }, err("settings.invalidLanguage", "value", "")},
      {"cache 255", [](Settings& s) { s.cache_max_mb = 255; },
       err("settings.invalidCacheSize", "value", "255")},
      {"cache 102401", [](Settings& s) { s.cache_max_mb = 102401; },
       err("settings.invalidCacheSize", "value", "102401")},
      {"volume 101", [](Settings& s) { s.volume = 101; }, err("settings.invalidVolume", "value", "101")},
      {"rate 7999", [](Settings& s) { s.sample_rate = 7999; }, err("settings.invalidAudio")},
      {"frames 8193", [](Settings& s) { s.buffer_frames = 8193; }, err("settings.invalidAudio")},
      {"relative projects",
       [](Settings& s) {
         // Both folders are relative, so the path in the error tells which one is checked first.
         s.projects_dir = "Projets";
         s.exports_dir = "x";
       },
       err("settings.invalidDir", "path", "Projets")},
      {"relative exports", [](Settings& s) { s.exports_dir = "rel/exports"; },
       err("settings.invalidDir", "path", "rel/exports")},
  };
  for (const auto& c : cases) {
    Settings s = base;
    c.change(s);
    auto r = validate_settings(s);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
  // The accepted side of limits refused above: cache 256 against 255 and 102400 against 102401,
  // volume 100 against 101. The audio case takes the opposite ends from the refusals: rate 384000
  // where 7999 was too low, 32 frames where 8193 was too many.
  const struct {
    const char* what;
    void (*change)(Settings&);
  } accepted[] = {
      {"fr", [](Settings& s) { s.language = "fr"; }},
      {"en-US", [](Settings& s) { s.language = "en-US"; }},
      {"cache bounds", [](Settings& s) { s.cache_max_mb = 256; }},
      {"cache top", [](Settings& s) { s.cache_max_mb = 102400; }},
      {"volume 100", [](Settings& s) { s.volume = 100; }},
      {"audio bounds",
       [](Settings& s) {
         s.sample_rate = 384000;
         s.buffer_frames = 32;
       }},
      {"scale 125", [](Settings& s) { s.ui_scale = 125; }},
  };
  for (const auto& c : accepted) {
    Settings s = base;
    c.change(s);
    EXPECT_TRUE(validate_settings(s).ok()) << c.what;
  }
}

TEST(Settings, ReadingTheJsonForm) {
  // Keys out of declared order, an unknown one, both devices missing and a null sampleRate: one
  // text covers what the reader must tolerate.
  const std::string full =
      R"({"volume":70,"theme":"light","uiScale":110,"language":"en-US","projectsDir":"/p","exportsDir":"/e",)"
      R"("cacheMaxMb":1024,"checkUpdates":false,"extra":[1],"sampleRate":null,"bufferFrames":256})";
  auto s = settings_from_json(json_parse(full).value());
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s.value().theme, Theme::Light);
  EXPECT_EQ(s.value().volume, 70);
  EXPECT_FALSE(s.value().output_device.has_value());
  EXPECT_FALSE(s.value().sample_rate.has_value());
  EXPECT_EQ(s.value().buffer_frames, 256u);

  // Reads a variant of full with one key changed. An empty value can stand for removal because
  // empty text is never valid JSON; a string value has to bring its own quotes.
  auto with = [&](const std::string& key, const std::string& value) {
    JsonValue v = json_parse(full).value();
    if (value.empty()) {
      JsonValue copy = JsonValue::object();
      for (const auto& m : v.as_object()) {
        if (m.key != key) copy.set(m.key, m.value);
      }
      return settings_from_json(copy);
    }
    v.set(key, json_parse(value).value());
    return settings_from_json(v);
  };
  // Three numbers sit one past the top of their type: 256 for the 8-bit volume, 65536 for the
  // 16-bit scale, 4294967296 for the 32-bit cache size. A volume of 150 does not belong here,
  // since that is a value rule and left to validate_settings.
  const struct {
    const char* key;
    const char* value;  // empty: the key is removed
  } refused[] = {
      {"volume", ""},
      {"volume", "256"},
      {"volume", "-1"},
      {"volume", "70.0"},
      {"uiScale", "65536"},
      {"cacheMaxMb", "4294967296"},
      {"theme", "\"blue\""},
      {"theme", "1"},
      {"language", "null"},
      {"checkUpdates", "1"},
      {"sampleRate", "\"44100\""},
      {"outputDevice", "3"},
  };
  for (const auto& c : refused) EXPECT_FALSE(with(c.key, c.value).ok()) << c.key << " " << c.value;
  EXPECT_TRUE(with("outputDevice", "").ok());
  EXPECT_EQ(with("outputDevice", "\"hw:1\"").value().output_device, std::optional<std::string>("hw:1"));
  EXPECT_FALSE(settings_from_json(json_parse(R"({"theme":"dark","theme":"light"})").value()).ok());
}

TEST_F(SettingsStore, EmptyTableLoadsTheDefaults) {
  auto s = load_settings(store(), defaults_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value(), defaults_);
}

TEST_F(SettingsStore, EachStoredRowStandsOnItsOwn) {
  // The rows fail at different stages: language is not JSON; theme and uiScale parse but do not
  // read, a wrong name and a string in place of a number; volume 150 and sampleRate 7999 read but
  // do not validate. legacy names no setting, which leaves three rows to apply.
  sql(R"(INSERT INTO settings (key, value) VALUES ('theme', '"blue"'), ('volume', '150'), ('language', 'not json'),)"
      R"(('uiScale', '"110"'), ('cacheMaxMb', '1024'), ('outputDevice', '"hw:0"'), ('legacy', '1'),)"
      R"(('checkUpdates', 'false'), ('sampleRate', '7999'))");
  auto s = load_settings(store(), defaults_);
  ASSERT_TRUE(s.ok());
  Settings expected = defaults_;
  expected.cache_max_mb = 1024;
  expected.output_device = "hw:0";
  expected.check_updates = false;
  EXPECT_EQ(s.value(), expected);
  EXPECT_EQ(rows().size(), 9u);  // nothing skipped was deleted
}

TEST_F(SettingsStore, SaveWritesTwelveRowsInOneGo) {
  sql("INSERT INTO settings (key, value) VALUES ('legacy', '1')");
  const auto projects = dir_ / "mes projets";
  // The projects folder differs from the current record, so it must exist before the save; the
  // unchanged exports folder is not checked and stays missing.
  std::filesystem::create_directories(projects);
  Settings next = defaults_;
  next.theme = Theme::Light;
  next.projects_dir = projects.string();
  next.input_device = "mic \"1\"";
  next.sample_rate = 48000;
  ASSERT_TRUE(save_settings(store(), defaults_, next).ok());
  auto stored = rows();
  ASSERT_EQ(stored.size(), 13u);
  std::map<std::string, std::string> by_key(stored.begin(), stored.end());
  EXPECT_EQ(by_key.at("theme"), "\"light\"");
  EXPECT_EQ(by_key.at("volume"), "80");
  EXPECT_EQ(by_key.at("outputDevice"), "null");
  EXPECT_EQ(by_key.at("inputDevice"), R"("mic \"1\"")");
  EXPECT_EQ(by_key.at("sampleRate"), "48000");
  EXPECT_EQ(by_key.at("checkUpdates"), "true");
  EXPECT_EQ(by_key.at("legacy"), "1");
  // All twelve keys have rows now, so nothing comes from the defaults; the null outputDevice row
  // loads as an absent value.
  EXPECT_EQ(load_settings(store(), defaults_).value(), next);
}

TEST_F(SettingsStore, RefusedSavesWriteNothing) {
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // cases run.
  std::ofstream(dir_ / "a-file") << "x";
  const struct {
    const char* what;
    void (*change)(Settings&, const std::filesystem::path&);
    const char* code;
  } cases[] = {
      {"scale 95", [](Settings& s, const std::filesystem::path&) { s.ui_scale = 95; },
       "settings.invalidScale"},
      {"exports is a file",
       [](Settings& s, const std::filesystem::path& d) { s.exports_dir = (d / "a-file").string(); },
       "settings.invalidDir"},
      {"exports missing",
       [](Settings& s, const std::filesystem::path& d) { s.exports_dir = (d / "nowhere").string(); },
       "settings.invalidDir"},
  };
  for (const auto& c : cases) {
    Settings next = defaults_;
    c.change(next, dir_.path());
    auto r = save_settings(store(), defaults_, next);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    if (std::string(c.code) == "settings.invalidDir") {
      EXPECT_EQ(r.error().params.at("path"), next.exports_dir);
    }
    EXPECT_TRUE(rows().empty()) << c.what;
  }
  // Unchanged default folders that do not exist yet do not block a save.
  Settings louder = defaults_;
  louder.volume = 90;
  EXPECT_FALSE(std::filesystem::exists(defaults_.projects_dir));
  EXPECT_TRUE(save_settings(store(), defaults_, louder).ok());

  // A database failure rolls the whole write back.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN new.key = 'volume' BEGIN SELECT RAISE(ABORT, "
      "'no'); END");
  // The save of louder left a row for each key, so writing volume again is an update and sets off
  // the trigger. Theme changes too, though the trigger ignores it: loading louder back unchanged
  // shows that the theme row was rolled back with the rest.
  Settings other = louder;
  other.volume = 10;
  other.theme = Theme::Light;
  auto r = save_settings(store(), louder, other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "store.error");
  EXPECT_EQ(load_settings(store(), defaults_).value(), louder);
}

TEST_F(SettingsStore, AnUpdateIsInForceOnlyOnceSavedAndThenFollowed) {
  SettingsState state;
  state.set(defaults_);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> followed;  // volumes: old, next
  const SettingsFollow follow = [&](const Settings& old, const Settings& next) {
    // get() takes the state's mutex, which is not recursive, so this call works only because set()
    // has released the lock before follow runs.
    EXPECT_EQ(state.get(), next);  // already in force
    followed.emplace_back(old.volume, next.volume);
  };

  Settings louder = defaults_;
  louder.volume = 95;
  EXPECT_EQ(settings_update(store(), state, louder, follow).value(), louder);
  EXPECT_EQ(state.get(), louder);
  EXPECT_EQ(load_settings(store(), defaults_).value(), louder);

  Settings refused = louder;
  refused.ui_scale = 95;
  auto r = settings_update(store(), state, refused, follow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "settings.invalidScale");
  EXPECT_EQ(state.get(), louder);
  // A single pair: 80 is the default volume and 95 the saved one. The refused update returned at
  // the save, before follow could run.
  EXPECT_EQ(followed, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{80, 95}}));
}

TEST_F(SettingsStore, ResetFoldersAreCreatedSavedAndInForce) {
  const auto mine = dir_ / "mes projets";
  std::filesystem::create_directories(mine);
  Settings moved = defaults_;
  moved.projects_dir = mine.string();
  // Differs from the default 80, so a reset that replaced the whole record instead of the two
  // folders would show.
  moved.volume = 40;
  SettingsState state;
  state.set(moved);

  auto reset = settings_reset_dirs(store(), state, defaults_);
  ASSERT_TRUE(reset.ok()) << reset.error().code;
  EXPECT_EQ(reset->projects_dir, defaults_.projects_dir);
  EXPECT_EQ(reset->exports_dir, defaults_.exports_dir);
  EXPECT_EQ(reset->volume, 40);  // the rest stays as it was
  EXPECT_TRUE(std::filesystem::is_directory(defaults_.projects_dir));
  EXPECT_TRUE(std::filesystem::is_directory(defaults_.exports_dir));
  EXPECT_EQ(state.get(), reset.value());
  EXPECT_EQ(load_settings(store(), defaults_).value(), reset.value());

  // A folder that cannot be made: nothing is saved and nothing changes.
  Settings blocked = defaults_;
  // A regular file stands where the parent of the exports folder would have to be, so
  // create_directories fails. The projects folder exists since the first reset, which leaves
  // exports as the one that stops the call.
  std::ofstream(dir_ / "un fichier") << "x";
  blocked.exports_dir = (dir_ / "un fichier" / "Exports").string();
  state.set(moved);
  auto failed = settings_reset_dirs(store(), state, blocked);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "io.error");
  EXPECT_EQ(state.get(), moved);
}

}  // namespace
}  // namespace zv
