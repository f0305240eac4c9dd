// Values that modules keep under their own keys (module_data). Any thread; each call holds the Store lock
// for its one statement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr std::size_t kModuleDataKeyMax = 200;
inline constexpr std::size_t kModuleDataValueMax = 1'048'576;

// The stored value, or nothing when the module never wrote that key.
AppResult<std::optional<std::string>> db_module_data_get(Store& store, const std::string& module,
                                                         const std::string& key);
// Writes the value, or deletes the row when none is given. An empty key, a key over 200 bytes or a value
// over 1 MiB gives "modules.dataTooLarge" {key} before anything is locked or written.
AppResult<void> db_module_data_put(Store& store, const std::string& module, const std::string& key,
                                   const std::optional<std::string>& value);

}  // namespace zv
