/*
 * Builds the shared module state at start-up and keeps its catalog current afterwards.
 * modules_init chooses a catalog, verifies the folder of each recorded version and clears away
 * leftovers. modules_catalog_refresh later downloads a catalog, verifies it, stores it and swaps
 * it in under catalog_mutex; the two files it writes are what stored_catalog reads at the next
 * start. Busy checks go through the job manager, where modules_install_guard describes the jobs to
 * look for.
 */
#include "app/src/modules/module_manager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <system_error>

#include "app/src/download/download.h"
#include "app/src/download/package_error.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/modules_db.h"
#include "tools/zmod/src/file_bytes.h"
#include "tools/zmod/src/install.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::modules {
namespace fs = std::filesystem;

namespace {

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of a folder ("." and ".." left out; links are not folders), or the error of opening it.
// An entry that cannot be examined is skipped.
AppResult<std::vector<DirEntry>> list_dir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Err{apperror_from_errno(errno)};
  std::vector<DirEntry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // lstat examines the entry itself, so a link to a folder elsewhere keeps is_dir false and is
    // never handed to remove_tree by the callers.
    if (::lstat((dir / name).c_str(), &st) != 0) continue;
    out.push_back(DirEntry{name, S_ISDIR(st.st_mode)});
  }
  ::closedir(d);
  return out;
}

// Errors are dropped: a folder that cannot be removed does not stop the caller.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The downloaded catalog when both files read, it verifies and it is not older than the built-in one.
std::optional<zmod::Catalog> stored_catalog(const fs::path& dir, const zmod::KeyRing& keys,
                                            const zmod::Catalog& builtin) {
  auto bytes = zmod::read_stored_document(dir / "catalog.json");
  if (!bytes.ok()) return std::nullopt;
  auto sig = zmod::read_stored_document(dir / "catalog.sig");
  if (!sig.ok()) return std::nullopt;
  auto c = zmod::zmod_parse_verify_catalog(bytes.value(), utf8_lossy(sig.value()), keys);
  // An equal date passes, so the stored copy wins a tie; an older one gives way to the built-in
  // catalog.
  if (!c.ok() || c.value().generated_at < builtin.generated_at) return std::nullopt;
  return std::move(c).value();
}

}  // namespace

AppResult<ModuleManagerHandle> modules_init(StoreHandle store, const fs::path& dir, zmod::KeyRing keys,
                                            std::string_view core_version,
                                            std::optional<std::string> catalog_url, ChangeNotifier notify) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  remove_tree(dir / ".staging");  // what an interrupted installation left

  auto builtin = zmod::zmod_parse_catalog(zmod::zmod_builtin_catalog_json());
  if (!builtin.ok()) return Err{modules_error_from_package(std::move(builtin).error())};

  auto m = std::make_shared<ModuleManager>();
  m->catalog = stored_catalog(dir, keys, builtin.value()).value_or(builtin.value());

  ZV_TRY_ASSIGN(std::vector<zv::InstalledModule> rows, modules_list_installed(*store));
  for (auto& row : rows) {
    InstalledModule im;
    // Only the current version is verified here; the previous one is checked when a rollback asks
    // for it. A failure is kept as the module's error, so one damaged folder does not stop
    // start-up.
    auto verified = zmod::zmod_verify_installed(dir / row.id / row.version, keys);
    if (verified.ok()) {
      im.manifest = std::move(verified).value();
    } else {
      im.manifest = modules_error_from_package(std::move(verified).error());
    }
    // Runs before the moves below, which would leave the row's version strings unusable.
    modules_prune_versions(dir, row.id, row.version, row.previous_version);
    im.version = std::move(row.version);
    im.previous_version = std::move(row.previous_version);
    m->installed.insert_or_assign(std::move(row.id), std::move(im));
  }

  // Folders that no installed module names: removed installs, failed activations, stray copies.
  ZV_TRY_ASSIGN(std::vector<DirEntry> entries, list_dir(dir));
  for (const auto& e : entries) {
    // Names with a leading dot are spared, which keeps `.downloads` across restarts.
    if (!e.is_dir || e.name.starts_with(".")) continue;
    if (m->installed.contains(utf8_lossy(e.name))) continue;
    remove_tree(dir / e.name);
  }

  auto version = zmod::version_parse(core_version);
  if (!version.ok())
    return Err{apperror_add_param_string(app_error_new("modules.badCoreVersion"), "detail",
                                         std::move(version).error())};

  // The keys and the store are moved only now because the steps above still read them.
  m->dir = dir;
  m->keys = std::move(keys);
  m->catalog_url = std::move(catalog_url);
  m->store = std::move(store);
  m->core_version = std::move(version).value();
  m->notify = std::move(notify);
  return m;
}

std::optional<std::string> modules_catalog_url(std::string_view base) {
  if (base.empty()) return std::nullopt;
  // Nothing is inserted between the two parts, so `base` has to end with "/".
  return std::string(base) + "zorvane/catalog.json";
}

std::string modules_signature_url(const std::string& catalog_url) {
  if (catalog_url.ends_with(".json")) return catalog_url.substr(0, catalog_url.size() - 5) + ".sig";
  return catalog_url + ".sig";
}

AppResult<void> modules_catalog_refresh(ModuleManager& m) {
  if (!m.catalog_url) return Err{app_error_new("modules.noCatalogUrl")};
  ZV_TRY_ASSIGN(std::string bytes, http_get_bytes(*m.catalog_url));
  ZV_TRY_ASSIGN(std::string sig_bytes, http_get_bytes(modules_signature_url(*m.catalog_url)));
  const std::string sig = utf8_lossy(sig_bytes);
  auto fetched = zmod::zmod_parse_verify_catalog(bytes, sig, m.keys);
  if (!fetched.ok()) return Err{modules_error_from_package(std::move(fetched).error())};
  {
    // The lock covers the comparison, both writes and the swap, so two refreshes cannot mix their
    // files or let an older catalog replace a newer one. The downloads come before it, so nobody
    // waits for the network on this lock.
    std::lock_guard lock(m.catalog_mutex);
    if (fetched.value().generated_at < m.catalog.generated_at)
      return Err{app_error_new("modules.catalogOutdated")};
    // Should the second write fail, the catalog in memory stays as it was; a new signature beside
    // an old catalog then fails verification at the next start, which falls back to the built-in
    // one.
    ZV_TRY(file_write_atomic(m.dir / "catalog.sig", sig));
    ZV_TRY(file_write_atomic(m.dir / "catalog.json", bytes));
    m.catalog = std::move(fetched).value();
  }
  m.notify();
  return Ok{};
}

void modules_prune_versions(const fs::path& dir, const std::string& id, const std::string& version,
                            const std::optional<std::string>& previous_version) {
  auto entries = list_dir(dir / id);
  if (!entries.ok()) return;
  for (const auto& e : entries.value()) {
    // Versions are compared as UTF-8 text, but the removal below uses the raw name so that it
    // reaches the real folder.
    const std::string name = utf8_lossy(e.name);
    if (name == version || (previous_version && name == *previous_version)) continue;
    if (e.is_dir) remove_tree(dir / id / e.name);
  }
}

JobGuard modules_install_guard(const std::string& id) {
  // `id` is captured by value because the guard outlives this call. Parameters without a text `id`
  // match nothing.
  return JobGuard{{"modules.install"}, [id](const JsonValue& params) {
                    const JsonValue* stored = params.is_object() ? params.find("id") : nullptr;
                    return stored != nullptr && stored->is_string() && stored->as_string() == id;
                  }};
}

bool modules_is_busy(JobManager& jobs, const std::string& id) {
  return jobs.find_active(modules_install_guard(id)).has_value();
}

}  // namespace zv::modules
