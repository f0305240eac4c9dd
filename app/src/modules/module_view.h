// The module list the front end shows: one entry per module of the catalog in force, then one per
// installed module the catalog does not list, each with its status, versions, declarations and why it
// is blocked or broken. Built from one consistent state of the manager; changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/src/modules/module_manager.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::modules {

enum class ModuleStatus { Planned, Available, Installed, UpdateAvailable, Broken };

// "planned", "available", "installed", "updateAvailable", "broken"
const char* module_status_name(ModuleStatus s);

struct ModuleView {
  std::string id;
  std::map<std::string, std::string> name;
  std::map<std::string, std::string> summary;
  std::map<std::string, std::string> description;
  std::vector<std::string> categories;
  std::optional<std::uint32_t> planned_phase;
  ModuleStatus status = ModuleStatus::Planned;
  std::optional<std::string> version;
  std::optional<std::string> previous_version;
  std::optional<std::string> entry;
  std::vector<std::string> permissions;
  std::map<std::string, std::string> dependencies;
  std::optional<std::string> available_version;
  std::optional<std::uint64_t> available_size;
  std::optional<AppError> blocked;
  std::optional<AppError> error;
  std::optional<std::int64_t> job_id;
};

struct ModulesView {
  std::string core_version;
  std::int64_t catalog_generated_at = 0;
  bool can_refresh = false;
  std::vector<ModuleView> modules;
};

// One entry from the catalog's entry (or none), the installed map (held by the caller) and the job id.
ModuleView module_view_build(const std::string& id, const zmod::CatalogModule* entry,
                             const InstalledMap& installed, std::optional<std::int64_t> job_id,
                             const zmod::SemanticVersion& core_version);

// Any thread: the catalog copied under its lock, then the list built under `installed` and `jobs`.
ModulesView modules_view(ModuleManager& m);

// Members in their declared order.
JsonValue modules_view_to_json(const ModulesView& v);

}  // namespace zv::modules
