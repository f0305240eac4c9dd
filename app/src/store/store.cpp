#include "app/src/store/store.h"

#include <sqlite3.h>

#include <system_error>

#include "app/src/store/schema.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"

namespace zv {

constexpr Logger kLog("store");

AppError store_error(const sql::SqlError& e) {
  return apperror_from_sqlite(e.message);
}

bool store_error_is_no_row(const AppError& e) {
  if (e.code != "store.error") return false;
  auto it = e.params.find("detail");
  return it != e.params.end() && it->second == sql::kNoRowsMessage;
}

namespace {

sql::SqlResult<void> checkpoint(sql::Connection& c) {
  // The pragma answers one row (busy, log frames, frames copied); busy is 1 when another connection's
  // reader kept it from finishing, which nothing in this process can be.
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  ZV_TRY(st.step_row());
  ZV_TRY_ASSIGN(const std::int64_t busy, st.col_i64(0));
  if (busy != 0) return Err{sql::SqlError{"le journal n'a pas pu être recopié (base occupée)"}};
  return Ok{};
}

}  // namespace

AppResult<void> store_checkpoint(Store& store) {
  auto lock = store.lock();
  return store_lift(checkpoint(lock.conn()));
}

void store_close(Store& store) {
  auto lock = store.lock();
  if (lock->raw() == nullptr) return;
  if (auto r = checkpoint(lock.conn()); !r.ok())
    kLog.error("checkpoint at exit: %s", r.error().message.c_str());
  // Closing the last connection checkpoints again and removes the -wal and -shm files.
  if (auto r = lock->close(); !r.ok()) kLog.error("closing the database: %s", r.error().message.c_str());
}

#ifdef ZORVANE_TEST_HOOKS
AppResult<void> store_refuse_writes_for_tests(Store& store, bool refuse) {
  auto lock = store.lock();
  auto r = lock->execute(refuse ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF", {});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}
#endif

AppResult<StoreHandle> open_database(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err{apperror_from_io(ec)};
  }
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static_assert(kFlags == 0x8046);
  auto conn = sql::Connection::open(path.string(), kFlags);
  if (!conn.ok()) return Err{store_error(conn.error())};
  sql::Connection c = std::move(conn).value();

  // The journal mode answer is read and dropped: a file system without WAL support keeps its own mode.
  {
    auto st = c.prepare("PRAGMA journal_mode = WAL");
    if (!st.ok()) return Err{store_error(st.error())};
    if (auto r = st.value().step(); !r.ok()) return Err{store_error(r.error())};
  }
  for (const char* pragma : {"PRAGMA foreign_keys = 1", "PRAGMA synchronous = NORMAL"}) {
    if (auto r = c.exec(pragma); !r.ok()) return Err{store_error(r.error())};
  }
  if (const int rc = sqlite3_busy_timeout(c.raw(), 5000); rc != SQLITE_OK) {
    return Err{store_error(sql::SqlError{sqlite3_errstr(rc)})};
  }
  ZV_TRY(migrate_schema(c));
  return std::make_shared<Store>(std::move(c));
}

}  // namespace zv
