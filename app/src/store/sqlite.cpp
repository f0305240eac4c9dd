#include "app/src/store/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace zv::sql {

namespace {

SqlError engine_error(sqlite3* db, int rc) {
  // The connection's message names the last failure; fall back to the code's text when it is stale.
  if (db != nullptr && sqlite3_errcode(db) == rc) return SqlError{sqlite3_errmsg(db)};
  return SqlError{sqlite3_errstr(rc)};
}

// What every use of a closed connection answers: the program is ending and writes nothing more.
SqlError closed_error() {
  return SqlError{"la base de données est fermée"};
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_ != nullptr) sqlite3_finalize(st_);
    st_ = std::exchange(o.st_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

SqlResult<void> Statement::bind(std::initializer_list<Value> values) {
  const int expected = sqlite3_bind_parameter_count(st_);
  if (static_cast<std::size_t>(expected) != values.size()) {
    return Err{SqlError{"Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                        ", needed " + std::to_string(expected)}};
  }
  int index = 1;
  for (const Value& v : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(st_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(st_, index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st_, index, *d);
    } else {
      const std::string_view s = std::get<std::string_view>(v);
      if (s.size() > static_cast<std::size_t>(INT_MAX)) return Err{SqlError{"string or blob too big"}};
      // A null data pointer would bind NULL: an empty text must stay an empty text.
      rc = sqlite3_bind_text(st_, index, s.data() != nullptr ? s.data() : "", static_cast<int>(s.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Err{engine_error(db_, rc)};
    ++index;
  }
  return Ok{};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Err{engine_error(db_, rc)};
}

SqlResult<std::int64_t> Statement::execute() {
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, step());
    if (!row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

SqlResult<void> Statement::step_row() {
  ZV_TRY_ASSIGN(const bool row, step());
  if (!row) return Err{SqlError{std::string(kNoRowsMessage)}};
  return Ok{};
}

SqlError Statement::type_error(int col) const {
  const char* name = sqlite3_column_name(st_, col);
  return SqlError{std::string("Invalid column type ") + type_name(sqlite3_column_type(st_, col)) +
                  " at index: " + std::to_string(col) + ", name: " + (name != nullptr ? name : "")};
}

bool Statement::is_null(int col) const {
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

SqlResult<std::int64_t> Statement::col_i64(int col) const {
  if (col < 0 || col >= sqlite3_column_count(st_))
    return Err{SqlError{"Invalid column index: " + std::to_string(col)}};
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return Err{type_error(col)};
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, col));
}

SqlResult<std::optional<std::int64_t>> Statement::col_opt_i64(int col) const {
  if (col >= 0 && col < sqlite3_column_count(st_) && is_null(col)) return std::optional<std::int64_t>{};
  ZV_TRY_ASSIGN(const std::int64_t v, col_i64(col));
  return std::optional<std::int64_t>{v};
}

SqlResult<double> Statement::col_f64(int col) const {
  if (col < 0 || col >= sqlite3_column_count(st_))
    return Err{SqlError{"Invalid column index: " + std::to_string(col)}};
  const int t = sqlite3_column_type(st_, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(st_, col);
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(st_, col));
  return Err{type_error(col)};
}

SqlResult<std::optional<double>> Statement::col_opt_f64(int col) const {
  if (col >= 0 && col < sqlite3_column_count(st_) && is_null(col)) return std::optional<double>{};
  ZV_TRY_ASSIGN(const double v, col_f64(col));
  return std::optional<double>{v};
}

SqlResult<std::string> Statement::col_text(int col) const {
  if (col < 0 || col >= sqlite3_column_count(st_))
    return Err{SqlError{"Invalid column index: " + std::to_string(col)}};
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return Err{type_error(col)};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

SqlResult<std::optional<std::string>> Statement::col_opt_text(int col) const {
  if (col >= 0 && col < sqlite3_column_count(st_) && is_null(col)) return std::optional<std::string>{};
  ZV_TRY_ASSIGN(std::string v, col_text(col));
  return std::optional<std::string>{std::move(v)};
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError e = engine_error(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return Err{std::move(e)};
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

SqlResult<void> Connection::exec(const std::string& batch) {
  if (db_ == nullptr) return Err{closed_error()};
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, batch.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    SqlError e{msg != nullptr ? std::string(msg) : std::string(sqlite3_errstr(rc))};
    sqlite3_free(msg);
    return Err{std::move(e)};
  }
  return Ok{};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return Err{closed_error()};
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Err{SqlError{"string or blob too big"}};
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) return Err{engine_error(db_, rc)};
  Statement stmt(st, db_);
  if (st == nullptr) return Err{SqlError{"Query is empty"}};
  // Whatever follows the first statement must compile to nothing (white space and comments only).
  const char* end = sql.data() + sql.size();
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
    const bool more = rc != SQLITE_OK || extra != nullptr;
    if (extra != nullptr) sqlite3_finalize(extra);
    if (more) return Err{SqlError{"Multiple statements provided"}};
  }
  return stmt;
}

SqlResult<std::int64_t> Connection::execute(std::string_view sql, std::initializer_list<Value> values) {
  ZV_TRY_ASSIGN(Statement st, prepare(sql));
  ZV_TRY(st.bind(values));
  return st.execute();
}

bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::last_insert_rowid() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)) : 0;
}

std::int64_t Connection::total_changes() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_total_changes64(db_)) : 0;
}

SqlResult<void> Connection::close() {
  if (db_ == nullptr) return Ok{};
  // close_v2 takes the handle whatever happens (a statement still open makes it a zombie that goes with
  // that statement), so it is never touched again.
  const int rc = sqlite3_close_v2(std::exchange(db_, nullptr));
  if (rc != SQLITE_OK) return Err{SqlError{sqlite3_errstr(rc)}};
  return Ok{};
}

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Connection& conn) {
  ZV_TRY(conn.exec("BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  rollback_if_open();
}

void Transaction::rollback_if_open() {
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

SqlResult<void> Transaction::commit() {
  if (conn_ == nullptr) return Err{SqlError{"transaction already finished"}};
  auto r = conn_->exec("COMMIT");
  if (!r.ok()) {
    rollback_if_open();
    return r;
  }
  conn_ = nullptr;
  return Ok{};
}

}  // namespace zv::sql
