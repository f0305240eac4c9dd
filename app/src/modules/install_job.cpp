/*
 * Installs one module package from the catalog as a background job. The spec function copies the
 * catalog entry and checks it against the installed modules; the job then downloads, unpacks into
 * a staging folder, checks again with the package's own manifest and activates. Activation swaps
 * the folder in, records the version and updates the map in memory. The manager's mutexes are held
 * for short scopes, not across the download, and listeners are notified only once they are
 * released.
 */
#include "app/src/modules/install_job.h"

#include <algorithm>
#include <system_error>

#include "app/src/core/clock.h"
#include "app/src/download/download.h"
#include "app/src/download/package_error.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/modules_db.h"
#include "tools/zmod/src/install.h"
#include "zorvane-base/src/file/folder_swap.h"

namespace zv::modules {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallKind = "modules.install";

AppError with_id(std::string_view code, const std::string& id) {
  return apperror_add_param_str(app_error_new(code), "id", id);
}

AppError busy() {
  return app_error_new("modules.busy");
}

void discard_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

struct InstallJob {
  std::string id;
  zmod::CatalogPackage package;
  ModuleManagerHandle manager;

  AppResult<void> run(JobHandle& job) const;
  AppResult<void> stage_and_activate(JobHandle& job, const fs::path& download) const;
};

AppResult<void> InstallJob::run(JobHandle& job) const {
  ModuleManager& m = *manager;
  {
    std::lock_guard lock(m.jobs_mutex);
    m.jobs.insert_or_assign(id, job.id());
  }
  m.notify();

  const fs::path downloads = m.dir / ".downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return Err{apperror_from_io(ec)};

  // The version is part of the file name, so a partial download of one version is not resumed as
  // another.
  const fs::path download = downloads / (id + "-" + package.version + ".zmod");
  const double total = package.size == 0 ? 1.0 : static_cast<double>(package.size);
  ZV_TRY(download_verified(
      job, package.url, download, package.size, package.sha256, [&job, total](std::uint64_t bytes) {
        // The download fills the first 85 % of the bar: with 400 of 1000 bytes in the file, 400 *
        // 0.85 / 1000 reports 0.34.
        job.report_progress(static_cast<double>(bytes) * 0.85 / total, "modules.downloading");
      }));

  AppResult<void> r = stage_and_activate(job, download);
  // A cancelled install keeps its complete download, so that the retry verifies it without fetching.
  if (r.ok() || r.error().code != "jobs.cancelled") {
    std::error_code ignored;
    fs::remove(download, ignored);
  }
  return r;
}

AppResult<void> InstallJob::stage_and_activate(JobHandle& job, const fs::path& download) const {
  ModuleManager& m = *manager;
  job.report_progress(0.85, "modules.verifying");
  const fs::path staging =
      m.dir / ".staging" / (id + "-" + package.version + "-" + std::to_string(now_unix_ms()));
  // Removes the staging folder on each early return below, whether unpacking, a check or
  // activation failed. It holds a reference, so staging must be declared before it.
  struct StagingGone {
    const fs::path& path;
    ~StagingGone() { discard_tree(path); }  // after a successful activation it no longer exists
  } staging_gone{staging};

  auto installed = zmod::zmod_install_package(download, m.keys, staging);
  if (!installed.ok()) return Err{modules_error_from_package(std::move(installed).error())};
  const zmod::Manifest& manifest = installed.value();
  // The unpacked manifest must name the module and version that the catalog announced, since the
  // final folder and the stored record are built from them.
  if (manifest.id != id || manifest.version != package.version) {
    return Err{apperror_add_param_string(app_error_new("modules.packageMismatch"), "detail",
                                         manifest.id + " " + manifest.version)};
  }
  // The last point where a cancel takes effect: activation gets no job handle and runs to its end
  // or its first error.
  ZV_TRY(job.checkpoint());
  {
    // The check made before queueing may be stale after a long download, and it used the catalog's
    // data; this one uses the manifest. The scope ends the lock before modules_activate takes the
    // same mutex.
    std::lock_guard lock(m.installed_mutex);
    ZV_TRY(modules_check_compat(module_requirements(manifest), id, m.installed, m.core_version));
  }
  job.report_progress(0.95, "modules.installing");
  return modules_activate(m, id, manifest, staging);
}

}  // namespace

ModuleRequirements module_requirements(const zmod::CatalogPackage& p) {
  return ModuleRequirements{p.version, p.platforms, p.min_core_version, p.permissions, p.dependencies};
}

ModuleRequirements module_requirements(const zmod::Manifest& m) {
  return ModuleRequirements{m.version, m.platforms, m.min_core_version, m.permissions, m.dependencies};
}

std::optional<std::string> module_permission_first_unknown(const std::vector<std::string>& permissions) {
  for (const auto& p : permissions) {
    if (std::find(kModulePermissions.begin(), kModulePermissions.end(), p) == kModulePermissions.end())
      return p;
  }
  return std::nullopt;
}

// Stops at the first obstacle, in this order: platform, core version, permissions, own
// dependencies, then modules that depend on this one. The installed map is read by reference, so
// both callers here hold installed_mutex around the call.
AppResult<void> modules_check_compat(const ModuleRequirements& req, std::string_view id,
                                     const InstalledMap& installed,
                                     const zmod::SemanticVersion& core_version) {
  if (std::find(req.platforms.begin(), req.platforms.end(), kModulePlatform) == req.platforms.end())
    return Err{app_error_new("modules.unsupportedPlatform")};
  auto min_core = zmod::zmod_parse_version(req.min_core_version);
  if (!min_core.ok()) return Err{modules_error_from_package(std::move(min_core).error())};
  // An equal version passes: a core at 2.1.0 accepts a minimum of 2.1.0 and refuses 2.2.0.
  if (zmod::version_compare(min_core.value(), core_version) > 0)
    return Err{
        apperror_add_param_string(app_error_new("modules.coreTooOld"), "version", min_core.value().text())};
  if (auto unknown = module_permission_first_unknown(req.permissions))
    return Err{apperror_add_param_string(app_error_new("modules.unknownPermission"), "permission", *unknown)};
  for (const auto& [dependency, requirement] : req.dependencies) {
    auto parsed = zmod::zmod_parse_requirement(requirement);
    if (!parsed.ok()) return Err{modules_error_from_package(std::move(parsed).error())};
    bool satisfied = false;
    // A module that names itself as a dependency stays unsatisfied, even if it is already
    // installed.
    if (dependency != id) {
      auto it = installed.find(dependency);
      const zmod::Manifest* manifest = it == installed.end() ? nullptr : it->second.verified();
      satisfied = manifest && zmod::version_matches(parsed.value(), zmod::zmod_manifest_version(*manifest));
    }
    if (!satisfied) {
      return Err{apperror_add_param_str(
          apperror_add_param_str(app_error_new("modules.missingDependency"), "dependency", dependency),
          "requirement", requirement)};
    }
  }
  // A rollback or an update must not take from under a dependant the version it was installed against.
  const auto version = zmod::zmod_parse_version(req.version);
  for (const auto& [other, im] : installed) {
    const zmod::Manifest* manifest = other == id ? nullptr : im.verified();  // broken ones hold nothing
    if (!manifest) continue;
    const auto needs = manifest->dependencies.find(std::string(id));
    if (needs == manifest->dependencies.end()) continue;
    const auto requirement = zmod::zmod_parse_requirement(needs->second);
    // A version or requirement that cannot be parsed counts as a mismatch. If another module needs
    // 1.2.0 or later and this would put 1.1.0 in place, the call fails and names that module.
    if (!version.ok() || !requirement.ok() || !zmod::version_matches(requirement.value(), version.value()))
      return Err{apperror_add_param_str(app_error_new("modules.requiredBy"), "module", other)};
  }
  return Ok{};
}

AppResult<JobTask> modules_install_job_spec(const ModuleManagerHandle& m, const std::string& id) {
  zmod::CatalogModule entry;
  {
    std::lock_guard lock(m->catalog_mutex);
    const zmod::CatalogModule* found = zmod::zmod_find_catalog_module(m->catalog, id);
    if (found == nullptr) return Err{with_id("modules.notFound", id)};
    entry = *found;
  }
  if (!entry.package) return Err{with_id("modules.noPackage", id)};
  {
    std::lock_guard lock(m->installed_mutex);
    ZV_TRY(modules_check_compat(module_requirements(*entry.package), id, m->installed, m->core_version));
  }
  JobTask task;
  task.kind = kInstallKind;
  task.params = JsonValue::object();
  task.params.set("id", id).set("version", entry.package->version);
  task.pausable = true;
  // Copies of the task body share this one InstallJob instead of each copying the package.
  auto job = std::make_shared<const InstallJob>(InstallJob{id, std::move(*entry.package), m});
  task.body = [job](JobHandle& h) { return job->run(h); };
  task.guard = JobTaskGuard{modules_install_guard(id), busy()};
  return task;
}

AppResult<std::int64_t> module_install_body(JobManager& jobs, const ModuleManagerHandle& m,
                                            const std::string& id) {
  if (modules_is_busy(jobs, id)) return Err{busy()};
  ZV_TRY_ASSIGN(JobTask task, modules_install_job_spec(m, id));
  // The task's guard repeats the busy test under the manager lock, together with the insert.
  return jobs.enqueue(std::move(task));
}

AppResult<void> modules_activate(ModuleManager& m, const std::string& id, const zmod::Manifest& manifest,
                                 const fs::path& staging) {
  const fs::path folder = m.dir / id;
  const fs::path target = folder / manifest.version;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{apperror_from_io(ec)};

  // A reinstall of the same version: the installed copy goes aside, not away, until the new one is in
  // place, so that the store never names a folder that a failed rename deleted. What stays aside is
  // pruned below as a folder of no version.
  ZV_TRY(folder_swap_in(staging, target, folder / (".old-" + std::to_string(now_unix_ms()))));

  std::optional<std::string> previous;
  {
    std::lock_guard lock(m.installed_mutex);
    auto it = m.installed.find(id);
    if (it != m.installed.end()) {
      // Going from 1.2.0 to 1.3.0 makes 1.2.0 the previous version; reinstalling 1.3.0 keeps 1.2.0
      // as previous, and a first install has none.
      previous = it->second.version != manifest.version ? std::optional(it->second.version)
                                                        : it->second.previous_version;
    }
    // The store is written before the map, so a failed write returns with the map still describing
    // the old install.
    ZV_TRY(modules_record_install(*m.store, id, manifest.version, previous, now_unix_ms()));
    m.installed.insert_or_assign(id, InstalledModule{manifest.version, previous, manifest});
  }
  // Comes after the record, so that an older version's folder goes only once the store no longer
  // names it.
  modules_prune_versions(m.dir, id, manifest.version, previous);
  m.notify();
  return Ok{};
}

void modules_register_retry(JobRebuildTable& table, ModuleManagerHandle m) {
  // Rebuilds from the id alone: the version saved in the params is not read, so a retry takes
  // whatever package the catalog lists by then. Params without a string id give no task.
  table.register_kind(kInstallKind, [m = std::move(m)](const JsonValue& params) -> std::optional<JobTask> {
    const JsonValue* id = params.is_object() ? params.find("id") : nullptr;
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return job_rebuilt(modules_install_job_spec(m, id->as_string()));
  });
}

}  // namespace zv::modules
