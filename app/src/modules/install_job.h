// Module installation: the compatibility check of a catalog package or a manifest, the "modules.install"
// job (download, staging and verification, activation with the previous version kept), its retry, and
// the start of an install for the module_install command.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "app/src/modules/module_manager.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {
class JobManager;
class JobRebuildTable;
}  // namespace zv

namespace zv::modules {

// The platform name that packages must list.
inline constexpr std::string_view kModulePlatform = "linux-x86_64";

// The permissions a module may declare, compared exactly.
inline constexpr std::array<std::string_view, 9> kModulePermissions = {
    "audio.input",  "audio.engine",  "audio.convert", "library.read", "library.write",
    "project.read", "project.write", "ai.run",        "fs.export"};

// What the compatibility check reads, from a catalog package or from a manifest.
struct ModuleRequirements {
  const std::string& version;  // the version the module would have
  const std::vector<std::string>& platforms;
  const std::string& min_core_version;
  const std::vector<std::string>& permissions;
  const std::map<std::string, std::string>& dependencies;
};
ModuleRequirements module_requirements(const zmod::CatalogPackage& p);
ModuleRequirements module_requirements(const zmod::Manifest& m);

// The first failure of: the platform, the minimum core version, the permissions, each dependency in id
// order (another module, installed, not broken, at a version its requirement accepts), then each sound
// installed module that depends on this one, in id order, whose requirement the version would no longer
// meet ("modules.requiredBy" {module}, as an uninstall refuses). The caller holds the installed lock
// over `installed`.
AppResult<void> modules_check_compat(const ModuleRequirements& req, std::string_view id,
                                     const InstalledMap& installed,
                                     const zmod::SemanticVersion& core_version);

// The first permission that is not one of the allowed names.
std::optional<std::string> module_permission_first_unknown(const std::vector<std::string>& permissions);

// The "modules.install" task for the module as the catalog in force offers it, guarded against any
// unfinished install of the same module. Errors: "modules.notFound" {id}, "modules.noPackage" {id}, the
// compatibility errors.
AppResult<JobTask> modules_install_job_spec(const ModuleManagerHandle& m, const std::string& id);

// The module_install command: "modules.busy" while an install of the module is queued, running or
// paused (a retry of an earlier one too), else the task queued and its job id.
AppResult<std::int64_t> module_install_body(JobManager& jobs, const ModuleManagerHandle& m,
                                            const std::string& id);

// Puts a verified staging folder in place as `<id>/<version>` and records it, keeping the version it
// replaces for rollback. A folder of the same version is moved aside first and put back should the
// rename fail. Job thread.
AppResult<void> modules_activate(ModuleManager& m, const std::string& id, const zmod::Manifest& manifest,
                                 const std::filesystem::path& staging);

// Lets a failed, cancelled or interrupted install be retried from its stored `id`, for the catalog in
// force at the time of the retry.
void modules_register_retry(JobRebuildTable& table, ModuleManagerHandle m);

}  // namespace zv::modules
