#include "app/src/project/project_autosave.h"

#include <chrono>

#include "app/src/project/document_json.h"
#include "app/src/project/document_merge.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"

namespace zv {

namespace {

// Whole seconds, as the thresholds count them.
std::int64_t whole_seconds(MonoTime from, MonoTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

void project_write_autosave(OpenProject& p, const ProjectClock& clock) {
  p.first_dirty.reset();
  // With an offer still unanswered, autosave.json holds the crash's work: what is written over it must
  // carry that work along with the edits made since.
  Document doc = p.offer ? document_merge_edits(p.offer->opened, p.offer->offered, p.document) : p.document;
  if (p.offer) {
    if (auto valid = project_validate_document(doc); !valid.ok()) {
      // Better no autosave than the offered one overwritten.
      p.autosave_error = valid.error();
      return;
    }
  }
  // The text is the same bytes as project.json would get; the document in memory passed validation at
  // its commit, so it is written as it stands.
  auto written = project_write_document_text(p.path / kAutosaveFile, document_serialize_pretty(doc));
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
  svc.slot->open.reset();  // the lock handle closes and ".lock" goes with it
}

AppResult<ProjectView> project_recover_autosave(ProjectService& svc, bool accept) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  const bool offered = p.recoverable.has_value();
  p.recoverable.reset();
  const bool merged = p.offer && p.autosaved_at;
  p.offer.reset();
  if (!offered) return project_view(p);

  const std::filesystem::path file = p.path / kAutosaveFile;
  if (accept) {
    ZV_TRY_ASSIGN(Document doc, project_read_document_file(file));
    // A file edited or damaged outside must not change the project's identity or its age: both decide
    // the catalogue's order and the lookup by origin.
    doc.id = p.document.id;
    doc.createdAt = p.document.createdAt;
    project_commit(p, std::move(doc), std::nullopt, *svc.clock);
  } else if (merged && p.dirty) {
    // The file holds the refused work merged with the edits made since: only the latter stay.
    project_write_autosave(p, *svc.clock);
    if (p.autosave_error) ZV_TRY(remove_file_if_exists(file));
  } else {
    ZV_TRY(remove_file_if_exists(file));
  }
  return project_view(p);
}

}  // namespace zv
