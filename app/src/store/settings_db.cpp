#include "app/src/store/settings_db.h"

#include "app/src/store/store.h"

namespace zv {

AppResult<std::vector<SettingsRow>> db_settings_rows(Store& store) {
  auto lock = store.lock();
  auto st = lock->prepare("SELECT key, value FROM settings");
  if (!st.ok()) return Err{store_error(st.error())};
  if (auto b = st.value().bind({}); !b.ok()) return Err{store_error(b.error())};
  std::vector<SettingsRow> rows;
  for (;;) {
    auto row = st.value().step();
    if (!row.ok()) return Err{store_error(row.error())};
    if (!row.value()) break;
    auto key = st.value().col_text(0);
    if (!key.ok()) return Err{store_error(key.error())};
    auto value = st.value().col_text(1);
    if (!value.ok()) return Err{store_error(value.error())};
    rows.emplace_back(std::move(key).value(), std::move(value).value());
  }
  return rows;
}

AppResult<void> db_settings_put(Store& store, const std::vector<SettingsRow>& rows) {
  auto lock = store.lock();
  auto txn = sql::Transaction::begin(lock.conn());
  if (!txn.ok()) return Err{store_error(txn.error())};
  for (const auto& [key, value] : rows) {
    auto r = lock->execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {std::string_view(key), std::string_view(value)});
    if (!r.ok()) return Err{store_error(r.error())};  // the transaction rolls back
  }
  if (auto r = txn.value().commit(); !r.ok()) return Err{store_error(r.error())};
  return Ok{};
}

}  // namespace zv
