/*
 * Exercises the SQLite store on real database files in temporary folders. Many tests hand a path
 * to open_database and read the outcome back through the store's lock; the migration tests first
 * build an older or foreign file over a raw connection. The rest cover the statement and
 * transaction wrappers and the write-ahead log at checkpoint and close. Raw connections that
 * prepare a file sit in blocks of their own, so they are closed before the store opens it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/src/store/schema.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using testing::TempDir;

// Gathers column 0 of the rows in query order; it must be text, since col_text refuses an integer.
// A failing step ends the loop just as the last row does, so only comparing the contents reveals a
// list cut short.
std::vector<std::string> strings(sql::Connection& c, const std::string& q) {
  auto st = c.prepare(q);
  EXPECT_TRUE(st.ok()) << q;
  std::vector<std::string> out;
  if (!st.ok() || !st.value().bind({}).ok()) return out;
  while (st.value().step().value_or(false)) out.push_back(st.value().col_text(0).value());
  return out;
}

// Needs a query that yields a row with an integer first, such as count(*), because step_row treats
// an empty result as an error.
std::int64_t scalar(sql::Connection& c, const std::string& q) {
  auto st = c.prepare(q);
  EXPECT_TRUE(st.ok()) << q;
  EXPECT_TRUE(st.value().bind({}).ok());
  EXPECT_TRUE(st.value().step_row().ok());
  return st.value().col_i64(0).value();
}

// Bypasses open_database, so no migration runs and the layout stays as it is found. The flags have
// to allow creation, as several tests pass a path where no file exists yet.
sql::Connection raw_open(const std::filesystem::path& p) {
  auto c = sql::Connection::open(p.string(), 0x6);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

TEST(Store, FreshDatabaseHasTheWholeSchema) {
  TempDir dir;
  const auto path = dir / "nested" / "folder" / "zorvane.db";
  auto store = open_database(path);
  ASSERT_TRUE(store.ok()) << apperror_display(store.error());
  EXPECT_TRUE(std::filesystem::exists(path));
  auto lock = store.value()->lock();
  auto& c = lock.conn();
  // The literal pins the current version: a new migration means raising it here and in the other
  // tests that expect 6, and taking 7 out of the refused versions.
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 6);
  // WAL mode is stored in the file, while foreign_keys and synchronous belong to a connection, so
  // those two must be set again at each open.
  EXPECT_EQ(strings(c, "PRAGMA journal_mode")[0], "wal");
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA synchronous"), 1);  // NORMAL

  const std::vector<std::string> tables = {
      "command_temporaries", "job_log",      "job_temporaries", "jobs",    "library_edits", "library_files",
      "library_plays",       "library_tags", "module_data",     "modules", "projects",      "settings"};
  EXPECT_EQ(strings(c, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"), tables);
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql column, so the
  // filter leaves those created by a statement.
  EXPECT_EQ(
      strings(c, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
      (std::vector<std::string>{"job_log_job", "jobs_state", "library_files_sha256", "library_plays_at",
                                "library_plays_sha256"}));
  for (const std::string& t : tables) {
    EXPECT_EQ(scalar(c, "SELECT strict FROM pragma_table_list WHERE name = '" + t + "'"), 1) << t;
  }
  // cid follows the column order of the table, where ALTER TABLE ADD COLUMN appends. The six from
  // bpm on are those that a migrated version 1 row holds as NULL.
  EXPECT_EQ(strings(c, "SELECT name FROM pragma_table_info('library_files') ORDER BY cid"),
            (std::vector<std::string>{
                "id",          "path",        "sha256",   "size",         "modified_at", "format",
                "duration_ms", "sample_rate", "channels", "title",        "artist",      "album",
                "has_cover",   "missing",     "added_at", "last_used_at", "bpm",         "musical_key",
                "analyzed_at", "genre",       "year",     "track"}));
  for (const char* t : {"job_log", "job_temporaries"}) {
    EXPECT_EQ(
        strings(c, std::string("SELECT \"table\" || '.' || \"on_delete\" FROM pragma_foreign_key_list('") +
                       t + "')"),
        (std::vector<std::string>{"jobs.CASCADE"}))
        << t;
  }
}

TEST(Store, ParentThatIsAFileGivesIoError) {
  TempDir dir;
  std::ofstream(dir / "plain") << "x";
  auto store = open_database(dir / "plain" / "zorvane.db");
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code, "io.error");
  EXPECT_FALSE(store.error().params.at("detail").empty());
}

TEST(Store, VersionOneWithARowMigratesAndKeepsIt) {
  TempDir dir;
  const auto path = dir / "zorvane.db";
  {
    sql::Connection c = raw_open(path);
    // The stamp tells open_database where to start; a file that was never stamped reads as version
    // 0, like a new one.
    ASSERT_TRUE(c.exec(std::string(schema_migrations()[0]) + "PRAGMA user_version = 1;").ok());
    ASSERT_TRUE(c.execute("INSERT INTO library_files (path, sha256, size, format, duration_ms, sample_rate, "
                          "channels, added_at) VALUES ('/m/a.wav', 'abc', 10, 'wav', 1000, 44100, 2, 5)",
                          {})
                    .ok());
  }
  auto store = open_database(path);
  ASSERT_TRUE(store.ok()) << apperror_display(store.error());
  auto lock = store.value()->lock();
  EXPECT_EQ(scalar(lock.conn(), "PRAGMA user_version"), 6);
  EXPECT_EQ(scalar(lock.conn(),
                   "SELECT count(*) FROM library_files WHERE path = '/m/a.wav' AND bpm IS NULL AND "
                   "musical_key IS NULL AND analyzed_at IS NULL AND genre IS NULL AND year IS NULL "
                   "AND track IS NULL"),
            1);
  EXPECT_EQ(scalar(lock.conn(), "SELECT count(*) FROM module_data"), 0);
}

// Every older layout reaches the current one, its jobs kept, and the newest table is there to use.
TEST(Store, EachOlderVersionMigratesToTheCurrentOne) {
  for (std::int64_t from = 1; from < kSchemaVersion; ++from) {
    SCOPED_TRACE(from);
    TempDir dir;
    const auto path = dir / "zorvane.db";
    {
      sql::Connection c = raw_open(path);
      std::string batch;
      // Script n leads from version n to n + 1, so a file of version 3 takes scripts 0, 1 and 2,
      // with the stamp last.
      for (std::int64_t n = 0; n < from; ++n) batch += schema_migrations()[static_cast<std::size_t>(n)];
      ASSERT_TRUE(c.exec(batch + "PRAGMA user_version = " + std::to_string(from) + ";").ok());
      ASSERT_TRUE(
          c.execute("INSERT INTO jobs (kind, params, state, created_at) VALUES ('k', '{}', 'done', 1)", {})
              .ok());
    }
    auto store = open_database(path);
    ASSERT_TRUE(store.ok()) << apperror_display(store.error());
    auto lock = store.value()->lock();
    EXPECT_EQ(scalar(lock.conn(), "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(scalar(lock.conn(), "SELECT count(*) FROM jobs"), 1);
    // Foreign keys are on, so this insert succeeds only if the migrated job still has id 1.
    ASSERT_TRUE(lock->execute("INSERT INTO job_temporaries (job_id, path) VALUES (1, '/t/a.part')", {}).ok());
    ASSERT_TRUE(lock->execute("INSERT INTO command_temporaries (path) VALUES ('/t/b.part')", {}).ok());
  }
}

TEST(Store, UnknownVersionsAreRefusedAndLeftUnchanged) {
  // 7 is the first version past the current one, and -1 checks that a negative value is refused
  // too, not taken for an old layout.
  for (const std::int64_t version : {7, 42, -1}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const auto path = dir / "zorvane.db";
    {
      sql::Connection c = raw_open(path);
      ASSERT_TRUE(
          c.exec("CREATE TABLE other (x INTEGER); PRAGMA user_version = " + std::to_string(version)).ok());
    }
    auto store = open_database(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(),
              apperror_add_param_str(app_error_new("store.newerSchema"), "version", std::to_string(version)));
    sql::Connection c = raw_open(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), version);
    EXPECT_EQ(strings(c, "SELECT name FROM sqlite_schema"), std::vector<std::string>{"other"});
  }
}

TEST(Store, ReopeningAtTheCurrentVersionChangesNothing) {
  TempDir dir;
  const auto path = dir / "zorvane.db";
  // The returned store is a temporary that ends with this statement, so it is gone before the raw
  // connection reads the file.
  ASSERT_TRUE(open_database(path).ok());
  std::int64_t schema_cookie = 0;
  {
    sql::Connection c = raw_open(path);
    // SQLite raises schema_version whenever the schema changes, so an equal value after the second
    // open means that no table or index was created, altered or dropped.
    schema_cookie = scalar(c, "PRAGMA schema_version");
  }
  ASSERT_TRUE(open_database(path).ok());
  sql::Connection c = raw_open(path);
  EXPECT_EQ(scalar(c, "PRAGMA schema_version"), schema_cookie);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 6);
}

TEST(Store, FailingMigrationKeepsThePreviousVersion) {
  TempDir dir;
  const auto path = dir / "zorvane.db";
  {
    sql::Connection c = raw_open(path);
    // Version 2 whose file already holds migration 3's table: migration 3 fails and rolls back.
    ASSERT_TRUE(c.exec(std::string(schema_migrations()[0]) + schema_migrations()[1] +
                       "CREATE TABLE module_data (x TEXT); PRAGMA user_version = 2;")
                    .ok());
  }
  auto store = open_database(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code, "store.error");
  EXPECT_NE(store.error().params.at("detail").find("module_data"), std::string::npos);
  sql::Connection c = raw_open(path);
  // user_version lives in the database header and rolls back with the transaction, so the stamp
  // and the tables stay in step.
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'library_tags'"), 0);
}

TEST(Store, StrictTablesAndCascadingLog) {
  TempDir dir;
  auto store = open_database(dir / "zorvane.db");
  ASSERT_TRUE(store.ok());
  auto lock = store.value()->lock();
  auto& c = lock.conn();
  // A STRICT table converts text only when it reads as a number: '5' would be stored as 5, while
  // 'soon' is an error. An ordinary table would keep 'soon' as text.
  auto bad = c.execute(
      "INSERT INTO jobs (kind, params, state, created_at) VALUES ('k', '{}', 'queued', 'soon')", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("cannot store TEXT value in INTEGER column"), std::string::npos);

  ASSERT_TRUE(
      c.execute("INSERT INTO jobs (id, kind, params, state, created_at) VALUES (7, 'k', '{}', 'done', 1)", {})
          .ok());
  ASSERT_TRUE(
      c.execute("INSERT INTO job_log (job_id, at, level, code, params) VALUES (7, 1, 'info', 'c', '{}')", {})
          .ok());
  ASSERT_TRUE(c.execute("DELETE FROM jobs WHERE id = 7", {}).ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM job_log"), 0);
}

TEST(SqlLayer, StatementChecks) {
  TempDir dir;
  auto store = open_database(dir / "zorvane.db");
  ASSERT_TRUE(store.ok());
  auto lock = store.value()->lock();
  auto& c = lock.conn();

  // SQLite compiles just the first statement and hands back the rest as a tail. The wrapper must
  // inspect that tail, or SELECT 2 would be dropped silently; blanks and comments there are
  // allowed.
  auto two = c.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message, "Multiple statements provided");
  EXPECT_TRUE(c.prepare("SELECT 1; -- trailing comment\n  /* and another */ ").ok());

  auto st = c.prepare("SELECT ?1 + ?2");
  ASSERT_TRUE(st.ok());
  // The count must match exactly. SQLite alone would leave a missing parameter NULL, and 1 + NULL
  // is NULL, not an error.
  EXPECT_FALSE(st.value().bind({std::int64_t{1}}).ok());
  EXPECT_FALSE(st.value().bind({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}).ok());
  ASSERT_TRUE(st.value().bind({std::int64_t{1}, std::int64_t{2}}).ok());
  ASSERT_TRUE(st.value().step_row().ok());
  EXPECT_EQ(st.value().col_i64(0).value(), 3);
  EXPECT_FALSE(st.value().col_text(0).ok());  // an integer is not a text
  EXPECT_EQ(st.value().col_f64(0).value(), 3.0);

  auto none = c.prepare("SELECT 1 WHERE 0");
  ASSERT_TRUE(none.ok());
  ASSERT_TRUE(none.value().bind({}).ok());
  auto r = none.value().step_row();
  ASSERT_FALSE(r.ok());
  const AppError e = store_error(r.error());
  EXPECT_EQ(e, apperror_add_param_str(app_error_new("store.error"), "detail", "Query returned no rows"));
  EXPECT_TRUE(store_error_is_no_row(e));

  // An empty text binds as an empty text, not as NULL.
  auto empty = c.prepare("SELECT typeof(?1)");
  ASSERT_TRUE(empty.ok());
  // A default string_view has a null data pointer, for which sqlite3_bind_text binds NULL, so the
  // wrapper has to treat this case apart.
  ASSERT_TRUE(empty.value().bind({std::string_view()}).ok());
  ASSERT_TRUE(empty.value().step_row().ok());
  EXPECT_EQ(empty.value().col_text(0).value(), "text");
}

TEST(SqlLayer, TransactionsRollBackUnlessCommitted) {
  TempDir dir;
  auto store = open_database(dir / "zorvane.db");
  ASSERT_TRUE(store.ok());
  auto lock = store.value()->lock();
  auto& c = lock.conn();
  {
    // The three blocks end the guard's life in different states: transaction open, already ended
    // by SQL, and committed. The row counts after them are 0, 0 and 1.
    auto txn = sql::Transaction::begin(c);
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(c.execute("INSERT INTO settings (key, value) VALUES ('a', '1')", {}).ok());
    EXPECT_TRUE(c.in_transaction());
  }  // left without a commit
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM settings"), 0);
  {
    auto txn = sql::Transaction::begin(c);
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(c.execute("INSERT INTO settings (key, value) VALUES ('a', '1')", {}).ok());
    // A statement that ended the transaction itself: the guard must not issue a second ROLLBACK error.
    ASSERT_TRUE(c.exec("ROLLBACK").ok());
  }
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM settings"), 0);
  {
    auto txn = sql::Transaction::begin(c);
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(c.execute("INSERT INTO settings (key, value) VALUES ('a', '1')", {}).ok());
    ASSERT_TRUE(txn.value().commit().ok());
  }
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM settings"), 1);
}

TEST(Store, LockStaysUsableAfterAnAbortedOperation) {
  TempDir dir;
  auto store = open_database(dir / "zorvane.db");
  ASSERT_TRUE(store.ok());
  try {
    auto lock = store.value()->lock();
    // Unwinding destroys the lock before the handler runs, so the lock() that follows on this
    // thread can succeed.
    throw std::runtime_error("aborted");
  } catch (const std::runtime_error&) {
  }
  auto lock = store.value()->lock();
  EXPECT_EQ(scalar(lock.conn(), "SELECT count(*) FROM settings"), 0);
}

// A copy of zorvane.db alone (the file a user backs up) must hold every committed row: the write-ahead
// log is emptied into it on a checkpoint and at the close.
TEST(Store, CheckpointAndCloseLeaveEveryRowInTheDatabaseFile) {
  TempDir dir;
  const std::filesystem::path db = dir / "zorvane.db";
  auto store = open_database(db).value();
  // Inserts keys `from` up to but not including `to`, and releases the lock on return. A failed
  // ASSERT_TRUE leaves just this lambda, not the test; the counts below then show the missing
  // rows.
  auto write = [&](int from, int to) {
    auto lock = store->lock();
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(
          lock->exec("INSERT INTO settings(key, value) VALUES ('k" + std::to_string(i) + "', 'v')").ok());
  };
  // Copies the database without its -wal file and under a new name, so SQLite finds no log beside
  // it and the count covers what the main file holds. A name cannot be reused, as copy_file fails
  // on an existing target.
  auto copy_alone = [&](const std::string& name) {
    const std::filesystem::path to = dir / name;
    std::filesystem::copy_file(db, to);
    auto c = raw_open(to);
    return scalar(c, "SELECT count(*) FROM settings");
  };
  write(0, 20);
  ASSERT_TRUE(store_checkpoint(*store).ok());
  EXPECT_EQ(copy_alone("after-checkpoint.db"), 20);
  // An empty but present log means a truncating checkpoint; other modes can leave the file at its
  // old size.
  EXPECT_EQ(std::filesystem::file_size(db.string() + "-wal"), 0u);

  write(20, 30);
  store_close(*store);
  store_close(*store);  // a second close changes nothing
  EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
  EXPECT_EQ(copy_alone("after-close.db"), 30);
  // A late writer (a job thread still running at exit) is refused, and nothing reaches the file.
  {
    // The store object outlives its connection: the lock can still be taken, but statements return
    // an error.
    auto lock = store->lock();
    EXPECT_FALSE(lock->exec("INSERT INTO settings(key, value) VALUES ('late', 'v')").ok());
    EXPECT_FALSE(lock->prepare("SELECT 1").ok());
  }
  EXPECT_FALSE(store_checkpoint(*store).ok());
  auto reopened = open_database(db).value();
  auto lock = reopened->lock();
  EXPECT_EQ(scalar(lock.conn(), "SELECT count(*) FROM settings"), 30);
}

}  // namespace
}  // namespace zv
