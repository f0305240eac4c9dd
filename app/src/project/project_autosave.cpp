#include "app/src/project/project_autosave.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "app/src/project/document_json.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"

namespace zv {

namespace {

// Whole seconds, as the thresholds count them.
std::int64_t whole_seconds(MonoTime from, MonoTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

std::filesystem::path project_offered_autosave(const OpenProject& p) {
  return p.offered_file ? *p.offered_file : p.path / kAutosaveFile;
}

AppResult<void> project_restore_offered_autosave(OpenProject& p) {
  if (!p.offered_file) return {};
  const std::filesystem::path back = p.path / kAutosaveFile;
  if (::rename(p.offered_file->c_str(), back.c_str()) != 0 && errno != ENOENT)
    return Err{apperror_from_errno(errno)};
  p.offered_file.reset();
  return {};
}

void project_write_autosave(OpenProject& p, const ProjectClock& clock) {
  p.first_dirty.reset();
  if (p.recoverable && !p.offered_file) {
    const std::filesystem::path aside =
        p.path / (std::string(kAutosaveFile) + ".offered-" + std::to_string(clock.unix_ms()));
    const std::filesystem::path offered = p.path / kAutosaveFile;
    if (::rename(offered.c_str(), aside.c_str()) == 0) {
      p.offered_file = aside;
    } else if (errno != ENOENT) {
      // Better no autosave than the offered one overwritten.
      p.autosave_error = apperror_from_errno(errno);
      return;
    }
  }
  // The text is the same bytes as project.json would get; the document in memory passed validation at
  // its commit, so it is written as it stands.
  auto written = project_write_document_text(p.path / kAutosaveFile, document_serialize_pretty(p.document));
  if (written.ok()) {
    p.autosaved_at = clock.unix_ms();
    p.autosave_error.reset();
  } else {
    p.autosave_error = written.error();
  }
}

std::optional<ProjectView> project_autosave_tick(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open || !svc.slot->open->first_dirty) return std::nullopt;
  OpenProject& p = *svc.slot->open;
  const MonoTime now = svc.clock->monotonic();
  if (whole_seconds(p.last_change, now) < kAutosaveQuietSeconds &&
      whole_seconds(*p.first_dirty, now) < kAutosaveLatestSeconds)
    return std::nullopt;
  project_write_autosave(p, *svc.clock);
  return project_view(p);
}

void project_autosave_on_exit(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (svc.slot->open && svc.slot->open->dirty) project_write_autosave(*svc.slot->open, *svc.clock);
  // A clean project still on offer leaves the offer where the next opening looks for it.
  if (svc.slot->open && !svc.slot->open->dirty) (void)project_restore_offered_autosave(*svc.slot->open);
  svc.slot->open.reset();  // the lock handle closes and ".lock" goes with it
}

AppResult<ProjectView> project_recover_autosave(ProjectService& svc, bool accept) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  const bool offered = p.recoverable.has_value();
  p.recoverable.reset();
  if (!offered) return project_view(p);

  const std::filesystem::path file = project_offered_autosave(p);
  if (accept) {
    auto read = project_read_document_file(file);
    if (!read.ok()) {
      p.offered_file.reset();
      return Err{read.error()};
    }
    Document doc = std::move(read).value();
    // A file edited or damaged outside must not change the project's identity or its age: both decide
    // the catalogue's order and the lookup by origin.
    doc.id = p.document.id;
    doc.createdAt = p.document.createdAt;
    project_commit(p, std::move(doc), std::nullopt, *svc.clock);
    // Back in autosave.json until the next autosave replaces it, as if no autosave had come between.
    ZV_TRY(project_restore_offered_autosave(p));
  } else {
    p.offered_file.reset();
    ZV_TRY(remove_file_if_exists(file));
  }
  return project_view(p);
}

}  // namespace zv
