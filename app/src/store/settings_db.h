// The settings table: one row per key, each value as compact JSON text that the settings area reads and
// writes. Any thread; each call holds the Store lock for its own statements only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

using SettingsRow = std::pair<std::string, std::string>;  // key, value text

// Every stored row, in no particular order.
AppResult<std::vector<SettingsRow>> db_settings_rows(Store& store);
// Inserts or replaces each row in one transaction: on failure none is written.
AppResult<void> db_settings_put(Store& store, const std::vector<SettingsRow>& rows);

}  // namespace zv
