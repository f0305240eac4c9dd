// Statements over projects, the table of known project folders. Any thread; each call holds the Store
// lock for its whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct KnownProject {
  std::string path;
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> opened_at;
};

// Most recently opened (or, never opened, created) first; then the later row first.
AppResult<std::vector<KnownProject>> db_projects_list(Store& store);
// Registers each entry unless its path is known. Not one transaction: on a failure the entries before it
// stay.
AppResult<void> projects_insert(Store& store, const std::vector<KnownProject>& found);
// Upserts by path: a known path takes the new name and keeps created_at, and keeps opened_at unless one
// is given. Answers the rows changed.
AppResult<std::int64_t> projects_touch(Store& store, const std::string& path, const std::string& name,
                                       std::int64_t created_at, std::optional<std::int64_t> opened_at);
AppResult<std::int64_t> projects_delete(Store& store, const std::string& path);

}  // namespace zv
