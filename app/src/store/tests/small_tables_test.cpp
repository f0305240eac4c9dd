/*
 * Tests the smaller tables (settings, module data, projects and installed modules) on a fresh
 * database file for each test. Rows are written through the store functions and read back through
 * them or with a single-value query. Triggers installed by the tests make a chosen row fail, to
 * show which writes are undone as a whole and which keep their earlier rows. The scoped blocks
 * around raw statements matter: the lock must be released before the next store call, which takes
 * it again.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/src/store/module_data.h"
#include "app/src/store/modules_db.h"
#include "app/src/store/projects_db.h"
#include "app/src/store/settings_db.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using testing::TempDir;

// The handle is declared after the folder and so is destroyed before it.
class SmallTables : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
  }
  Store& store() { return *store_; }
  // Gives the first column of the first row as an integer, so the query must return at least one
  // row and take no parameters.
  std::int64_t scalar(const std::string& q) {
    auto lock = store_->lock();
    auto st = lock->prepare(q);
    EXPECT_TRUE(st.value().bind({}).ok());
    EXPECT_TRUE(st.value().step_row().ok()) << q;
    return st.value().col_i64(0).value();
  }
  TempDir dir_;
  StoreHandle store_;
};

TEST_F(SmallTables, SettingsRowsAreInsertedReplacedAndReadBack) {
  EXPECT_TRUE(db_settings_rows(store()).value().empty());
  // Values are JSON text, which is why strings keep their quotes and numbers have none.
  ASSERT_TRUE(db_settings_put(store(), {{"theme", R"("dark")"}, {"volume", "80"}}).ok());
  ASSERT_TRUE(db_settings_put(store(), {{"volume", "35"}, {"language", R"("fr")"}}).ok());
  using Rows = std::map<std::string, std::string>;
  const auto rows = db_settings_rows(store()).value();
  // Compared as a map because the order of the rows isn't part of the test. The size is checked
  // apart, since a map would hide a key returned twice.
  EXPECT_EQ(Rows(rows.begin(), rows.end()),
            (Rows{{"language", R"("fr")"}, {"theme", R"("dark")"}, {"volume", "35"}}));
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(SmallTables, SettingsRowsAreWrittenAllOrNone) {
  ASSERT_TRUE(db_settings_put(store(), {{"volume", "80"}}).ok());
  {
    // The second row fails after the first was written: the first must not stay.
    auto lock = store_->lock();
    ASSERT_TRUE(lock->execute("CREATE TRIGGER refuse_theme BEFORE INSERT ON settings WHEN NEW.key = 'theme' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                              {})
                    .ok());
  }
  // Volume 10 is written first, then theme is refused. The row must be back at 80, and the call
  // must report the failure.
  EXPECT_FALSE(db_settings_put(store(), {{"volume", "10"}, {"theme", R"("light")"}}).ok());
  const auto rows = db_settings_rows(store()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (SettingsRow{"volume", "80"}));
}

// Keys have 1 to 200 characters and values at most 1,048,576. Each limit is tried at its edge and
// one past it, and the key limit also holds when there is no value, which means a delete.
TEST_F(SmallTables, ModuleDataLimitsAndRows) {
  EXPECT_EQ(db_module_data_get(store(), "m", "never").value(), std::nullopt);
  const struct {
    std::string key;
    std::optional<std::string> value;
    bool ok;
  } cases[] = {
      {std::string(200, 'k'), std::string(1'048'576, 'v'), true},
      {std::string(201, 'k'), std::string("v"), false},
      {std::string(201, 'k'), std::nullopt, false},  // also for deletes
      {"", std::nullopt, false},
      {"", std::string("v"), false},
      {"k", std::string(1'048'577, 'v'), false},
  };
  for (const auto& c : cases) {
    auto r = db_module_data_put(store(), "m", c.key, c.value);
    EXPECT_EQ(r.ok(), c.ok) << c.key.size();
    if (!c.ok) {
      // An empty key gives the same error code as one that is too long, with the key itself as the
      // parameter.
      EXPECT_EQ(r.error(), apperror_add_param_str(app_error_new("modules.dataTooLarge"), "key", c.key));
    }
  }
  EXPECT_EQ(db_module_data_get(store(), "m", std::string(200, 'k')).value()->size(), 1'048'576u);

  ASSERT_TRUE(db_module_data_put(store(), "m", "pref", std::string("1")).ok());
  ASSERT_TRUE(db_module_data_put(store(), "other", "pref", std::string("autre")).ok());
  {
    // Sets the time of both "pref" rows to 1, so that a later value above 1 proves that the next
    // put renewed it.
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec("UPDATE module_data SET updated_at = 1 WHERE key = 'pref'").ok());
  }
  ASSERT_TRUE(db_module_data_put(store(), "m", "pref", std::string("2")).ok());
  // The two modules use the same key, and a write for one must leave the other's value alone.
  EXPECT_EQ(db_module_data_get(store(), "m", "pref").value(), std::optional<std::string>("2"));
  EXPECT_EQ(db_module_data_get(store(), "other", "pref").value(), std::optional<std::string>("autre"));
  EXPECT_EQ(scalar("SELECT count(*) FROM module_data WHERE module = 'm' AND key = 'pref' AND updated_at > 1"),
            1);
  ASSERT_TRUE(db_module_data_put(store(), "m", "pref", std::nullopt).ok());
  ASSERT_TRUE(db_module_data_put(store(), "m", "pref", std::nullopt).ok());  // deleting nothing succeeds
  EXPECT_EQ(db_module_data_get(store(), "m", "pref").value(), std::nullopt);
}

TEST_F(SmallTables, Projects) {
  ASSERT_TRUE(
      projects_insert(store(), {{"/p/a", "A", 100, std::nullopt}, {"/p/b", "B", 300, std::nullopt}}).ok());
  // The path is known, so this insert is accepted but changes nothing: the creation time is still
  // 100 at the end, not 999.
  ASSERT_TRUE(projects_insert(store(), {{"/p/a", "Renamed", 999, std::nullopt}}).ok());
  // Touching a known path renames it and sets the opening time to 200; the creation time of 5 is
  // ignored. For an unknown path, as with /p/c below, the same call adds the row.
  ASSERT_EQ(projects_touch(store(), "/p/a", "A2", 5, 200).value(), 1);
  ASSERT_TRUE(projects_touch(store(), "/p/a", "A3", 5, std::nullopt).ok());  // keeps opened_at
  ASSERT_TRUE(projects_touch(store(), "/p/c", "C", 200, std::nullopt).ok());
  auto list = db_projects_list(store());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 3u);
  // b (created 300), then c (created 200, inserted after a), then a (opened 200).
  EXPECT_EQ(list.value()[0].path, "/p/b");
  EXPECT_EQ(list.value()[1].path, "/p/c");
  EXPECT_FALSE(list.value()[1].opened_at.has_value());
  EXPECT_EQ(list.value()[2].path, "/p/a");
  EXPECT_EQ(list.value()[2].name, "A3");
  EXPECT_EQ(list.value()[2].created_at, 100);
  EXPECT_EQ(list.value()[2].opened_at, 200);
  EXPECT_EQ(projects_delete(store(), "/p/none").value(), 0);
  EXPECT_EQ(projects_delete(store(), "/p/b").value(), 1);

  // Not atomic: a failing entry leaves the ones before it.
  {
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec("CREATE TRIGGER refuse BEFORE INSERT ON projects WHEN new.path = '/p/bad' "
                           "BEGIN SELECT RAISE(ABORT, 'no'); END")
                    .ok());
  }
  // The entries are written in order: /p/d stays, /p/bad fails, and /p/e is never reached.
  auto partial = projects_insert(
      store(),
      {{"/p/d", "D", 1, std::nullopt}, {"/p/bad", "X", 1, std::nullopt}, {"/p/e", "E", 1, std::nullopt}});
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().code, "store.error");
  EXPECT_EQ(scalar("SELECT count(*) FROM projects WHERE path = '/p/d'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM projects WHERE path = '/p/e'"), 0);
}

TEST_F(SmallTables, Modules) {
  ASSERT_EQ(modules_record_install(store(), "mod", "1.0.0", std::nullopt, 100).value(), 1);
  auto list = modules_list_installed(store()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].previous_version.has_value());
  // Recording a known id again is an update: the first install time stays and only the update time
  // moves to 200.
  ASSERT_TRUE(modules_record_install(store(), "mod", "1.1.0", std::string("1.0.0"), 200).ok());
  EXPECT_EQ(scalar("SELECT installed_at FROM modules WHERE id = 'mod'"), 100);
  EXPECT_EQ(scalar("SELECT updated_at FROM modules WHERE id = 'mod'"), 200);
  // The current version comes first and the previous one second, so these two calls swap the pair
  // and swap it back.
  ASSERT_EQ(modules_set_versions(store(), "mod", "1.0.0", "1.1.0").value(), 1);
  ASSERT_TRUE(modules_set_versions(store(), "mod", "1.1.0", "1.0.0").ok());
  list = modules_list_installed(store()).value();
  EXPECT_EQ(list[0].version, "1.1.0");
  EXPECT_EQ(list[0].previous_version, std::optional<std::string>("1.0.0"));
  {
    auto lock = store_->lock();
    ASSERT_TRUE(
        lock->exec("INSERT INTO modules (id, version, state, updated_at) VALUES ('gone', '1', 'removed', 1)")
            .ok());
  }
  // Rows in the state 'removed' stay in the table but are not listed, so only "mod" counts here.
  EXPECT_EQ(modules_list_installed(store()).value().size(), 1u);
  EXPECT_EQ(modules_delete(store(), "nothing").value(), 0);
  EXPECT_EQ(modules_delete(store(), "mod").value(), 1);
  EXPECT_TRUE(modules_list_installed(store()).value().empty());
}

}  // namespace
}  // namespace zv
