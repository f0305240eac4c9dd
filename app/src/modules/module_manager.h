// The module manager: the back end's one owner of installed modules. It keeps the modules folder, the
// catalog in force (built-in, or a downloaded one that verifies), the installed modules with the manifest
// each was verified against, and the install job last started for each module. One per process, built
// by Core and shared by the commands, the install jobs, the scheme handler and the start-up refresh.
//
// Three plain locks: `installed` before `jobs` when both are held; `catalog` never together with
// another. The notifier is called, and the job manager asked, with no module lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/src/core/events.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/store/store_handle.h"
#include "tools/zmod/src/catalog.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/manifest.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {
class JobManager;
}

namespace zv::modules {

// One installed module: its version (also its folder's name), the version kept for rollback, and the
// manifest read back from the folder and verified, or the error of that verification (a broken module).
struct InstalledModule {
  std::string version;
  std::optional<std::string> previous_version;
  std::variant<zmod::Manifest, AppError> manifest;

  // nullptr for a broken module.
  const zmod::Manifest* verified() const { return std::get_if<zmod::Manifest>(&manifest); }
  const AppError* error() const { return std::get_if<AppError>(&manifest); }
};

// By id, in byte order.
using InstalledMap = std::map<std::string, InstalledModule>;

struct ModuleManager {
  // Set once by modules_init, read by any thread.
  std::filesystem::path dir;
  zmod::KeyRing keys;
  std::optional<std::string> catalog_url;  // none: the catalog cannot be refreshed
  StoreHandle store;
  zmod::SemanticVersion core_version;
  ChangeNotifier notify;  // "modules:changed"

  std::mutex catalog_mutex;
  zmod::Catalog catalog;  // under catalog_mutex: the catalog in force

  std::mutex installed_mutex;
  InstalledMap installed;  // under installed_mutex

  std::mutex jobs_mutex;
  std::map<std::string, std::int64_t> jobs;  // under jobs_mutex: module id -> its last install job
};

using ModuleManagerHandle = std::shared_ptr<ModuleManager>;

// Creates the modules folder, removes `.staging`, chooses the catalog in force, re-verifies every module
// the store records (a failure makes it broken), prunes their old versions and removes every folder that
// no installed module names. Errors: "io.error", "modules.<code>" for a built-in catalog that does not
// parse, the store's, "modules.badCoreVersion". Control thread, once.
AppResult<ModuleManagerHandle> modules_init(StoreHandle store, const std::filesystem::path& dir,
                                            zmod::KeyRing keys, std::string_view core_version,
                                            std::optional<std::string> catalog_url, ChangeNotifier notify);

// Fetches the catalog and its signature, verifies them, and when the catalog is not older than the one
// in force writes both files and puts it in force. Errors: "modules.noCatalogUrl", those of
// http_get_bytes, "modules.<code>" of the signature check, "modules.catalogOutdated", "io.error".
// Any thread; blocks on the network.
AppResult<void> modules_catalog_refresh(ModuleManager& m);

// "<base>zorvane/catalog.json" on the download server's root `base`, or none for an empty base.
std::optional<std::string> modules_catalog_url(std::string_view base);

// The catalog URL with ".json" (exactly, case included) replaced by ".sig", else with ".sig" added.
std::string modules_signature_url(const std::string& catalog_url);

// Removes every folder in `<dir>/<id>` other than the two versions given; files stay. Never fails.
void modules_prune_versions(const std::filesystem::path& dir, const std::string& id,
                            const std::string& version, const std::optional<std::string>& previous_version);

// The unfinished "modules.install" jobs of one module (stored parameter `id`), queued ones included.
JobGuard modules_install_guard(const std::string& id);

// Whether an install of the module is queued, running or paused. Any thread, no module lock held.
bool modules_is_busy(JobManager& jobs, const std::string& id);

}  // namespace zv::modules
