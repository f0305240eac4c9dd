// Statements over modules, the durable record of installed modules and the version a rollback returns
// to. Any thread; each call holds the Store lock for its one statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct InstalledModule {
  std::string id;
  std::string version;
  std::optional<std::string> previous_version;
};

AppResult<std::vector<InstalledModule>> modules_list_installed(Store& store);
// Upsert by id: a later install keeps installed_at.
AppResult<std::int64_t> modules_record_install(Store& store, const std::string& id,
                                               const std::string& version,
                                               const std::optional<std::string>& previous_version,
                                               std::int64_t now);
AppResult<std::int64_t> modules_set_versions(Store& store, const std::string& id, const std::string& version,
                                             const std::string& previous_version);
AppResult<std::int64_t> modules_delete(Store& store, const std::string& id);

}  // namespace zv
