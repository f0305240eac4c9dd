// The one database connection of the process, behind one lock. Every SQL statement of the program runs
// through it; the lock is the innermost lock of the system (nothing else is taken while it is held).
// Any thread may call; every operation blocks on the lock for its whole run.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

#include "app/src/store/sqlite.h"
#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class Store {
 public:
  explicit Store(sql::Connection conn) : conn_(std::move(conn)) {}

  // Holds the lock for one store operation. An exception unwinding through a holder releases the lock,
  // and the connection stays usable: there is no broken state.
  class Lock {
   public:
    explicit Lock(Store& s) : guard_(s.mutex_), conn_(s.conn_) {}
    sql::Connection& conn() { return conn_; }
    sql::Connection* operator->() { return &conn_; }

   private:
    std::unique_lock<std::mutex> guard_;
    sql::Connection& conn_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  sql::Connection conn_;
};

// Creates the parent folder, opens (or creates) the file, applies the pragmas and migrates the schema.
AppResult<StoreHandle> open_database(const std::filesystem::path& path);

// The "store.error" {detail} of a failure of the SQLite layer.
AppError store_error(const sql::SqlError& e);

// Turns a result of the SQLite layer into the store's result.
template <typename T>
AppResult<T> store_lift(sql::SqlResult<T>&& r) {
  if (!r.ok()) return Err{store_error(r.error())};
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(r).value();
  }
}

// Whether a "store.error" says that a single-row read found no row.
bool store_error_is_no_row(const AppError& e);

// Copies the write-ahead log into zorvane.db and empties it, so that the database file alone holds every
// committed row (a copy of it is the whole library). Any thread; holds the lock for the checkpoint.
AppResult<void> store_checkpoint(Store& store);

// The end of the process's use of the database: a checkpoint, then the connection closed under the lock.
// Whatever runs later (a job thread still working) gets "store.error" and writes nothing, so its job
// stays as the last write left it. Any thread; idempotent.
void store_close(Store& store);

// Test seam, defined in test-hook builds only: every later write fails as on a database that became
// read-only, until lifted. Reads work.
AppResult<void> store_refuse_writes_for_tests(Store& store, bool refuse);

}  // namespace zv
