/*
 * Keeps one text value for each pair of module and key in module_data. A read answers the value or
 * none. A write checks the sizes first, then takes the Store lock and either upserts the value
 * with the current time or, when no value is given, deletes the row.
 */
#include "app/src/store/module_data.h"

#include "app/src/core/clock.h"
#include "app/src/store/store.h"

namespace zv {

namespace {

sql::SqlResult<std::optional<std::string>> get(sql::Connection& c, const std::string& module,
                                               const std::string& key) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT value FROM module_data WHERE module = ?1 AND key = ?2"));
  ZV_TRY(st.bind({std::string_view(module), std::string_view(key)}));
  ZV_TRY_ASSIGN(const bool row, st.step());
  // None means there is no row; a stored empty string comes back as a value.
  if (!row) return std::optional<std::string>{};
  ZV_TRY_ASSIGN(std::string value, st.col_text(0));
  return std::optional<std::string>{std::move(value)};
}

}  // namespace

AppResult<std::optional<std::string>> db_module_data_get(Store& store, const std::string& module,
                                                         const std::string& key) {
  auto lock = store.lock();
  return store_lift(get(lock.conn(), module, key));
}

AppResult<void> db_module_data_put(Store& store, const std::string& module, const std::string& key,
                                   const std::optional<std::string>& value) {
  // Sizes are in bytes, not characters, and a length equal to the limit still passes. An empty key
  // gets the same error as one that is too long, before the lock is taken.
  if (key.empty() || key.size() > kModuleDataKeyMax || (value && value->size() > kModuleDataValueMax)) {
    return Err{apperror_add_param_str(app_error_new("modules.dataTooLarge"), "key", key)};
  }
  if (value) {
    const std::int64_t now = now_unix_ms();
    auto lock = store.lock();
    auto r = lock->execute(
        "INSERT INTO module_data (module, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (module, key) DO UPDATE SET value = ?3, updated_at = ?4",
        {std::string_view(module), std::string_view(key), std::string_view(*value), now});
    if (!r.ok()) return Err{store_error(r.error())};
    return Ok{};
  }
  auto lock = store.lock();
  // Deleting a key that has no row changes nothing and still succeeds.
  auto r = lock->execute("DELETE FROM module_data WHERE module = ?1 AND key = ?2",
                         {std::string_view(module), std::string_view(key)});
  if (!r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

}  // namespace zv
