/*
 * Works on the version history of the project held in the slot. Each operation takes the slot's
 * mutex before it looks at `open` and keeps it until its result is built, so the reference to the
 * open project is used only under the lock. Listing and adding both answer from a fresh read of
 * the project's folder, while restoring feeds the stored document through project_commit and
 * answers with the resulting view.
 */
#include "app/src/project/project_versions.h"

#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

AppResult<std::vector<VersionInfo>> project_list_versions(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  return project_versions_read(svc.slot->open->path);
}

AppResult<std::vector<VersionInfo>> project_add_version(ProjectService& svc, const std::string& label) {
  const std::string trimmed(utf8_trim(label));
  // Counted after trimming and in Unicode scalar values, so outer spaces are free and an accented
  // letter isn't charged by its bytes.
  if (utf8_scalar_count(trimmed) > kMaxNameChars) return Err{app_error_new("project.invalid", "label")};
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  // Through the open project, so that the next save sees this version as the newest.
  ZV_TRY(project_write_version(p, p.document,
                               trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed), false,
                               project_now_ms(svc)));
  return project_versions_read(p.path);
}

AppResult<ProjectView> project_restore_version(ProjectService& svc, const std::string& id) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  // Digits only: the id never reaches the file system as anything but a plain name in history.
  if (!version_id_valid(id)) return Err{app_error_new("project.versionNotFound")};
  // Read in full before the project is touched: a failed read leaves the open document as it was.
  auto version = project_version_read(p.path / kHistoryDir / (id + ".json"));
  if (!version.ok()) return Err{app_error_new("project.versionNotFound")};
  Document doc = std::move(version).value().document;
  // Copied while `p.document` is still the current document, before the commit takes the restored
  // one.
  doc.id = p.document.id;
  doc.createdAt = p.document.createdAt;
  project_commit(p, std::move(doc), std::nullopt, *svc.clock);
  return project_view(p);
}

}  // namespace zv
