#include "app/src/store/projects_db.h"

#include "app/src/store/store.h"

namespace zv {

namespace {

sql::SqlResult<std::vector<KnownProject>> list_projects(sql::Connection& c) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT path, name, created_at, opened_at FROM projects "
                                             "ORDER BY coalesce(opened_at, created_at) DESC, id DESC"));
  ZV_TRY(st.bind({}));
  std::vector<KnownProject> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    KnownProject p;
    ZV_TRY_ASSIGN(p.path, st.col_text(0));
    ZV_TRY_ASSIGN(p.name, st.col_text(1));
    ZV_TRY_ASSIGN(p.created_at, st.col_i64(2));
    ZV_TRY_ASSIGN(p.opened_at, st.col_opt_i64(3));
    out.push_back(std::move(p));
  }
  return out;
}

sql::SqlResult<void> insert(sql::Connection& c, const std::vector<KnownProject>& found) {
  for (const KnownProject& p : found) {
    ZV_TRY(
        c.execute("INSERT INTO projects (path, name, created_at) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(path) DO NOTHING",
                  {std::string_view(p.path), std::string_view(p.name), p.created_at}));
  }
  return Ok{};
}

}  // namespace

AppResult<std::vector<KnownProject>> db_projects_list(Store& store) {
  auto lock = store.lock();
  return store_lift(list_projects(lock.conn()));
}

AppResult<void> projects_insert(Store& store, const std::vector<KnownProject>& found) {
  auto lock = store.lock();
  return store_lift(insert(lock.conn(), found));
}

AppResult<std::int64_t> projects_touch(Store& store, const std::string& path, const std::string& name,
                                       std::int64_t created_at, std::optional<std::int64_t> opened_at) {
  auto lock = store.lock();
  return store_lift(
      lock->execute("INSERT INTO projects (path, name, created_at, opened_at) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(path) DO UPDATE SET name = excluded.name, "
                    "opened_at = coalesce(excluded.opened_at, opened_at)",
                    {std::string_view(path), std::string_view(name), created_at, sql::opt_value(opened_at)}));
}

AppResult<std::int64_t> projects_delete(Store& store, const std::string& path) {
  auto lock = store.lock();
  return store_lift(lock->execute("DELETE FROM projects WHERE path = ?1", {std::string_view(path)}));
}

}  // namespace zv
