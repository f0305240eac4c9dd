#include "app/src/store/store.h"

#include <sqlite3.h>

#include <system_error>

#include "app/src/store/schema.h"

namespace zv {

AppError store_error(const sql::SqlError& e) {
  return apperror_from_sqlite(e.message);
}

bool store_error_is_no_row(const AppError& e) {
  if (e.code != "store.error") return false;
  auto it = e.params.find("detail");
  return it != e.params.end() && it->second == sql::kNoRowsMessage;
}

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
