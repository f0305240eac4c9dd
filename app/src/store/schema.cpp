#include "app/src/store/schema.h"

#include <array>
#include <string>

#include "app/src/store/store.h"

namespace zv {

namespace {

// A migration's number is its position, from 1. The texts are a file format: never edit one that has
// shipped; add a new migration instead.
const std::array<const char*, 6> kMigrations = {
    // 1
    R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE library_files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  sha256 TEXT,
  size INTEGER NOT NULL,
  modified_at INTEGER,
  format TEXT,
  duration_ms INTEGER,
  sample_rate INTEGER,
  channels INTEGER,
  title TEXT,
  artist TEXT,
  album TEXT,
  has_cover INTEGER NOT NULL DEFAULT 0,
  missing INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  last_used_at INTEGER
) STRICT;
CREATE INDEX library_files_sha256 ON library_files(sha256);
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  opened_at INTEGER
) STRICT;
CREATE TABLE modules (
  id TEXT PRIMARY KEY,
  version TEXT NOT NULL,
  state TEXT NOT NULL,
  previous_version TEXT,
  installed_at INTEGER,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  params TEXT NOT NULL,
  state TEXT NOT NULL,
  progress REAL NOT NULL DEFAULT 0,
  error TEXT,
  created_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER,
  active_ms INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX jobs_state ON jobs(state);
CREATE TABLE job_log (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  level TEXT NOT NULL,
  code TEXT NOT NULL,
  params TEXT NOT NULL
) STRICT;
CREATE INDEX job_log_job ON job_log(job_id);
)sql",
    // 2
    R"sql(
ALTER TABLE library_files ADD COLUMN bpm REAL;
ALTER TABLE library_files ADD COLUMN musical_key INTEGER;
ALTER TABLE library_files ADD COLUMN analyzed_at INTEGER;
)sql",
    // 3
    R"sql(
CREATE TABLE module_data (
  module TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (module, key)
) STRICT;
)sql",
    // 4
    R"sql(
ALTER TABLE library_files ADD COLUMN genre TEXT;
ALTER TABLE library_files ADD COLUMN year INTEGER;
ALTER TABLE library_files ADD COLUMN track INTEGER;
CREATE TABLE library_edits (
  sha256 TEXT NOT NULL,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (sha256, field)
) STRICT;
CREATE TABLE library_tags (
  sha256 TEXT NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (sha256, tag)
) STRICT;
CREATE TABLE library_plays (
  sha256 TEXT NOT NULL,
  at INTEGER NOT NULL
) STRICT;
CREATE INDEX library_plays_at ON library_plays(at);
CREATE INDEX library_plays_sha256 ON library_plays(sha256);
)sql",
    // 5
    R"sql(
CREATE TABLE job_temporaries (
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  PRIMARY KEY (job_id, path)
) STRICT;
)sql",
    // 6
    R"sql(
CREATE TABLE command_temporaries (
  path TEXT PRIMARY KEY
) STRICT;
)sql",
};

static_assert(kMigrations.size() == kSchemaVersion);

}  // namespace

std::span<const char* const> schema_migrations() {
  return kMigrations;
}

sql::SqlResult<std::int64_t> schema_version(sql::Connection& conn) {
  ZV_TRY_ASSIGN(sql::Statement st, conn.prepare("PRAGMA user_version"));
  ZV_TRY(st.step_row());
  return st.col_i64(0);
}

AppResult<void> migrate_schema(sql::Connection& conn) {
  auto version = schema_version(conn);
  if (!version.ok()) return Err{store_error(version.error())};
  const std::int64_t stored = version.value();
  // A negative version was written by some other tool: running every migration over its tables would
  // mix two layouts, so it is refused like a newer file, untouched.
  if (stored > kSchemaVersion || stored < 0) {
    return Err{apperror_add_param_i64(app_error_new("store.newerSchema"), "version", stored)};
  }
  for (std::int64_t number = stored + 1; number <= kSchemaVersion; ++number) {
    auto txn = sql::Transaction::begin(conn);
    if (!txn.ok()) return Err{store_error(txn.error())};
    std::string batch = kMigrations[static_cast<std::size_t>(number - 1)];
    batch += "\nPRAGMA user_version = " + std::to_string(number) + ";";
    if (auto r = conn.exec(batch); !r.ok()) return Err{store_error(r.error())};  // txn rolls back
    if (auto r = txn.value().commit(); !r.ok()) return Err{store_error(r.error())};
  }
  return Ok{};
}

}  // namespace zv
