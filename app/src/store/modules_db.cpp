#include "app/src/store/modules_db.h"

#include "app/src/core/clock.h"
#include "app/src/store/store.h"

namespace zv {

namespace {

sql::SqlResult<std::vector<InstalledModule>> list_modules(sql::Connection& c) {
  ZV_TRY_ASSIGN(sql::Statement st,
                c.prepare("SELECT id, version, previous_version FROM modules WHERE state = 'installed'"));
  ZV_TRY(st.bind({}));
  std::vector<InstalledModule> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    InstalledModule m;
    ZV_TRY_ASSIGN(m.id, st.col_text(0));
    ZV_TRY_ASSIGN(m.version, st.col_text(1));
    ZV_TRY_ASSIGN(m.previous_version, st.col_opt_text(2));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

AppResult<std::vector<InstalledModule>> modules_list_installed(Store& store) {
  auto lock = store.lock();
  return store_lift(list_modules(lock.conn()));
}

AppResult<std::int64_t> modules_record_install(Store& store, const std::string& id,
                                               const std::string& version,
                                               const std::optional<std::string>& previous_version,
                                               std::int64_t now) {
  auto lock = store.lock();
  return store_lift(lock->execute(
      "INSERT INTO modules (id, version, state, previous_version, installed_at, updated_at) "
      "VALUES (?1, ?2, 'installed', ?3, ?4, ?4) "
      "ON CONFLICT(id) DO UPDATE SET version = excluded.version, state = 'installed', "
      "previous_version = excluded.previous_version, updated_at = excluded.updated_at",
      {std::string_view(id), std::string_view(version), sql::opt_value(previous_version), now}));
}

AppResult<std::int64_t> modules_set_versions(Store& store, const std::string& id, const std::string& version,
                                             const std::string& previous_version) {
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  return store_lift(lock->execute(
      "UPDATE modules SET version = ?2, previous_version = ?3, updated_at = ?4 WHERE id = ?1",
      {std::string_view(id), std::string_view(version), std::string_view(previous_version), now}));
}

AppResult<std::int64_t> modules_delete(Store& store, const std::string& id) {
  auto lock = store.lock();
  return store_lift(lock->execute("DELETE FROM modules WHERE id = ?1", {std::string_view(id)}));
}

}  // namespace zv
