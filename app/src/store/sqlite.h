// A thin RAII layer over the SQLite C API: one connection, prepared statements that are checked to be
// exactly one statement with exactly as many bound values as parameters, typed column reads, and
// deferred transactions that roll back when left without a commit. Not thread-safe: the Store's lock
// serializes every use (the connection is opened without SQLite's own mutex).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zorvane-base/src/result/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zv::sql {

// An error of the engine (SQLite's own message) or of this layer (a fixed text).
struct SqlError {
  std::string message;
};

template <typename T>
using SqlResult = zv::Result<T, SqlError>;

inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// A value bound to a positional parameter. Text is copied by SQLite at bind time.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

inline Value opt_value(const std::optional<std::int64_t>& v) {
  return v ? Value{*v} : Value{nullptr};
}
inline Value opt_value(const std::optional<double>& v) {
  return v ? Value{*v} : Value{nullptr};
}
inline Value opt_value(const std::optional<std::string>& v) {
  return v ? Value{std::string_view(*v)} : Value{nullptr};
}

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : st_(std::exchange(o.st_, nullptr)), db_(o.db_) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds every parameter; the count must equal the statement's parameter count.
  SqlResult<void> bind(std::initializer_list<Value> values);
  // Advances one row: true when a row is there, false when done.
  SqlResult<bool> step();
  // Runs a statement that returns no row to its end; answers the number of rows changed.
  SqlResult<std::int64_t> execute();
  // Steps once and fails with kNoRowsMessage when there is no row.
  SqlResult<void> step_row();

  // Column reads of the current row. A column of another type fails (an integer is accepted as a float).
  bool is_null(int col) const;
  SqlResult<std::int64_t> col_i64(int col) const;
  SqlResult<std::optional<std::int64_t>> col_opt_i64(int col) const;
  SqlResult<double> col_f64(int col) const;
  SqlResult<std::optional<double>> col_opt_f64(int col) const;
  SqlResult<std::string> col_text(int col) const;
  SqlResult<std::optional<std::string>> col_opt_text(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  SqlError type_error(int col) const;
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // closes; a failure while closing is ignored

  static SqlResult<Connection> open(const std::string& path, int flags);

  // Runs a batch of statements (migrations, pragmas, transaction control).
  SqlResult<void> exec(const std::string& batch);
  // Prepares exactly one statement: a trailing text holding more than white space or comments fails.
  SqlResult<Statement> prepare(std::string_view sql);
  // Prepare, bind, run to the end: rows changed.
  SqlResult<std::int64_t> execute(std::string_view sql, std::initializer_list<Value> values);

  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by every write of this connection since it was opened.
  std::int64_t total_changes() const;
  sqlite3* raw() const { return db_; }

  // Closes now; every later use fails with a fixed text instead of touching a database.
  SqlResult<void> close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// "BEGIN DEFERRED" ... "COMMIT". Destroyed without a successful commit, it rolls back, but only while
// the connection is still inside a transaction; a failed rollback is ignored.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // A failed COMMIT rolls back (when still inside the transaction) and reports the commit's error.
  SqlResult<void> commit();

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  void rollback_if_open();
  Connection* conn_;
};

}  // namespace zv::sql
