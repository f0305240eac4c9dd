/*
 * Switches an installed module back to its kept version, or removes it with its folder and
 * downloaded packages. Both commands refuse while an install is unfinished, then work under
 * installed_mutex, changing the store before the map so that a store error leaves the map as it
 * was.
 */
#include "app/src/modules/module_removal.h"

#include <dirent.h>
#include <unistd.h>

#include <system_error>

#include "app/src/download/package_error.h"
#include "app/src/modules/install_job.h"
#include "app/src/store/modules_db.h"
#include "tools/zmod/src/install.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::modules {
namespace {

AppError not_installed(const std::string& id) {
  return apperror_add_param_str(app_error_new("modules.notInstalled"), "id", id);
}

}  // namespace

bool module_download_name_of(std::string_view file_name, std::string_view id) {
  constexpr std::string_view kSuffix = ".zmod";
  // The size test comes first, so the index and the subtraction below stay in range. For id "foo",
  // "foo-1.2.0.zmod" has 14 characters, more than 3 + 1 + 5, and leaves "1.2.0";
  // "foo-bar-1.2.0.zmod" leaves "bar-1.2.0", which is no version, so another module's package is
  // not matched.
  if (!file_name.starts_with(id) || file_name.size() <= id.size() + 1 + kSuffix.size()) return false;
  if (file_name[id.size()] != '-' || !file_name.ends_with(kSuffix)) return false;
  const std::string_view version =
      file_name.substr(id.size() + 1, file_name.size() - id.size() - 1 - kSuffix.size());
  return zmod::version_parse(version).ok();
}

AppResult<void> module_rollback_body(JobManager& jobs, ModuleManager& m, const std::string& id) {
  if (modules_is_busy(jobs, id)) return Err{app_error_new("modules.busy")};
  {
    std::lock_guard lock(m.installed_mutex);
    auto it = m.installed.find(id);
    if (it == m.installed.end()) return Err{not_installed(id)};
    InstalledModule& current = it->second;
    if (!current.previous_version) return Err{app_error_new("modules.noPrevious")};
    const std::string previous = *current.previous_version;
    // Start-up verifies only the current version, so the kept folder is verified here before
    // anything changes.
    auto verified = zmod::zmod_verify_installed(m.dir / id / previous, m.keys);
    if (!verified.ok()) return Err{modules_error_from_package(std::move(verified).error())};
    ZV_TRY(modules_check_compat(module_requirements(verified.value()), id, m.installed, m.core_version));
    ZV_TRY(modules_set_versions(*m.store, id, previous, current.version));
    std::string replaced = current.version;
    // The two versions trade places: 1.2.0 keeping 1.1.0 becomes 1.1.0 keeping 1.2.0, so a second
    // rollback returns to 1.2.0.
    current = InstalledModule{previous, std::move(replaced), std::move(verified).value()};
  }
  m.notify();
  return Ok{};
}

AppResult<void> module_uninstall_body(JobManager& jobs, ModuleManager& m, const std::string& id) {
  if (modules_is_busy(jobs, id)) return Err{app_error_new("modules.busy")};
  {
    std::lock_guard lock(m.installed_mutex);
    if (!m.installed.contains(id)) return Err{not_installed(id)};
    for (const auto& [other, im] : m.installed) {
      if (other == id) continue;
      const zmod::Manifest* manifest = im.verified();  // a broken module holds nothing back
      if (manifest && manifest->dependencies.contains(id))
        return Err{apperror_add_param_str(app_error_new("modules.requiredBy"), "module", other)};
    }
    ZV_TRY(modules_delete(*m.store, id));
    m.installed.erase(id);
  }
  // The store no longer names the module, so a folder left by a failed removal is cleared by the
  // next modules_init. Start-up skips `.downloads`, hence the separate pass over its packages.
  std::error_code ec;
  std::filesystem::remove_all(m.dir / id, ec);
  const std::filesystem::path downloads = m.dir / ".downloads";
  if (DIR* d = ::opendir(downloads.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (module_download_name_of(utf8_lossy(name), id)) (void)::unlink((downloads / name).c_str());
    }
    ::closedir(d);
  }
  m.notify();
  return Ok{};
}

}  // namespace zv::modules
