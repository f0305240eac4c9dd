/*
 * Turns the manager's state into the module list for the front end, and that list into JSON.
 * modules_view copies the catalog under its own lock, then holds the installed and jobs locks
 * while module_view_build makes the entries: catalog modules first, then installed modules the
 * catalog lacks. An entry joins the catalog's texts, the offered package and the verified manifest
 * of the installed version, with the catalog's texts preferred to the manifest's.
 * modules_view_to_json works on the finished value and needs no lock.
 */
#include "app/src/modules/module_view.h"

#include "app/src/modules/install_job.h"

namespace zv::modules {
namespace {

// The order of the tests decides: a module that did not verify is Broken even when an update is
// offered. With 1.0.0 installed, an offered 1.1.0 gives UpdateAvailable; the same or an older
// version, or one that does not parse on either side, gives Installed.
ModuleStatus status_of(const InstalledModule* installed, const zmod::CatalogPackage* package) {
  if (installed == nullptr) return package ? ModuleStatus::Available : ModuleStatus::Planned;
  if (installed->verified() == nullptr) return ModuleStatus::Broken;
  if (package) {
    auto offered = zmod::version_parse(package->version);
    auto current = zmod::version_parse(installed->version);
    if (offered.ok() && current.ok() && zmod::version_compare(offered.value(), current.value()) > 0)
      return ModuleStatus::UpdateAvailable;
  }
  return ModuleStatus::Installed;
}

JsonValue text_map(const std::map<std::string, std::string>& m) {
  JsonValue o = JsonValue::object();
  for (const auto& [k, v] : m) o.set(k, v);
  return o;
}

JsonValue text_list(const std::vector<std::string>& l) {
  JsonValue a = JsonValue::array();
  for (const auto& s : l) a.push(s);
  return a;
}

// Without an error the member is JSON null, so it is still present in the object.
JsonValue opt_error(const std::optional<AppError>& e) {
  return e ? apperror_to_json_value(*e) : JsonValue();
}

}  // namespace

const char* module_status_name(ModuleStatus s) {
  switch (s) {
    case ModuleStatus::Planned:
      return "planned";
    case ModuleStatus::Available:
      return "available";
    case ModuleStatus::Installed:
      return "installed";
    case ModuleStatus::UpdateAvailable:
      return "updateAvailable";
    case ModuleStatus::Broken:
      return "broken";
  }
  return "planned";
}

ModuleView module_view_build(const std::string& id, const zmod::CatalogModule* entry,
                             const InstalledMap& installed, std::optional<std::int64_t> job_id,
                             const zmod::SemanticVersion& core_version) {
  auto it = installed.find(id);
  const InstalledModule* im = it == installed.end() ? nullptr : &it->second;
  // Null both for a module that is not installed and for a broken one, so a broken module gets no
  // entry point, and its permissions can come only from the offered package.
  const zmod::Manifest* manifest = im ? im->verified() : nullptr;
  const zmod::CatalogPackage* package = entry && entry->package ? &*entry->package : nullptr;

  ModuleView v;
  v.id = id;
  if (entry && !entry->name.empty()) {
    v.name = entry->name;
  } else if (manifest) {
    v.name = manifest->name;
  }
  // Guarantees a "fr" name, falling back to the id; names in other languages are left as they are.
  if (!v.name.contains("fr")) v.name.emplace("fr", id);
  if (entry && !entry->summary.empty()) {
    v.summary = entry->summary;
  } else if (manifest) {
    v.summary = manifest->description;
  }
  if (entry) v.description = entry->description;
  if (entry) {
    v.categories = entry->categories;
  } else if (manifest) {
    v.categories = manifest->categories;
  }
  if (entry) v.planned_phase = entry->planned_phase;
  v.status = status_of(im, package);
  if (im) {
    v.version = im->version;
    v.previous_version = im->previous_version;
  }
  if (manifest) v.entry = manifest->entry.ui;
  // The installed manifest wins over the offered package: while an update waits, the permissions
  // and dependencies shown are those of the version in place.
  if (manifest) {
    v.permissions = manifest->permissions;
    v.dependencies = manifest->dependencies;
  } else if (package) {
    v.permissions = package->permissions;
    v.dependencies = package->dependencies;
  }
  if (package) {
    v.available_version = package->version;
    v.available_size = package->size;
    // A failed check fills `blocked` and leaves the status alone, so a module can be Available or
    // UpdateAvailable and blocked at once.
    auto compat = modules_check_compat(module_requirements(*package), id, installed, core_version);
    if (!compat.ok()) v.blocked = std::move(compat).error();
  }
  if (im && im->error()) v.error = *im->error();
  v.job_id = job_id;
  return v;
}

ModulesView modules_view(ModuleManager& m) {
  zmod::Catalog catalog;
  {
    // Released before the other two locks are taken, so the catalog lock is not held together with
    // them.
    std::lock_guard lock(m.catalog_mutex);
    catalog = m.catalog;
  }
  ModulesView out;
  out.core_version = m.core_version.text();
  out.catalog_generated_at = catalog.generated_at;
  out.can_refresh = m.catalog_url.has_value();
  std::lock_guard installed_lock(m.installed_mutex);
  // Taken after `installed` and held until the return, because the entries read both maps; code
  // that takes both must keep this order or it can deadlock.
  std::lock_guard jobs_lock(m.jobs_mutex);
  auto job_of = [&](const std::string& id) -> std::optional<std::int64_t> {
    auto j = m.jobs.find(id);
    return j == m.jobs.end() ? std::nullopt : std::optional(j->second);
  };
  for (const auto& entry : catalog.modules)
    out.modules.push_back(module_view_build(entry.id, &entry, m.installed, job_of(entry.id), m.core_version));
  for (const auto& [id, im] : m.installed) {
    if (zmod::zmod_find_catalog_module(catalog, id)) continue;
    out.modules.push_back(module_view_build(id, nullptr, m.installed, job_of(id), m.core_version));
  }
  return out;
}

JsonValue modules_view_to_json(const ModulesView& v) {
  JsonValue list = JsonValue::array();
  for (const ModuleView& e : v.modules) {
    JsonValue o = JsonValue::object();
    o.set("id", e.id)
        .set("name", text_map(e.name))
        .set("summary", text_map(e.summary))
        .set("description", text_map(e.description))
        .set("categories", text_list(e.categories))
        .set("plannedPhase", JsonValue::opt(e.planned_phase))
        .set("status", module_status_name(e.status))
        .set("version", JsonValue::opt(e.version))
        .set("previousVersion", JsonValue::opt(e.previous_version))
        .set("entry", JsonValue::opt(e.entry))
        .set("permissions", text_list(e.permissions))
        .set("dependencies", text_map(e.dependencies))
        .set("availableVersion", JsonValue::opt(e.available_version))
        .set("availableSize", JsonValue::opt(e.available_size))
        .set("blocked", opt_error(e.blocked))
        .set("error", opt_error(e.error))
        .set("jobId", JsonValue::opt(e.job_id));
    list.push(std::move(o));
  }
  JsonValue out = JsonValue::object();
  out.set("coreVersion", v.core_version)
      .set("catalogGeneratedAt", v.catalog_generated_at)
      .set("canRefresh", v.can_refresh)
      .set("modules", std::move(list));
  return out;
}

}  // namespace zv::modules
