/*
 * Edits the open document and keeps its undo and redo stacks as whole copies of it. Edits that
 * build a new document validate it and pass it to one commit step, while undo and redo move
 * documents between the two stacks. Functions taking a ProjectService lock the slot and check that
 * a project is open; those taking an OpenProject lock nothing and rely on that.
 */
#include "app/src/project/project_history.h"

#include "app/src/project/file_names.h"
#include "app/src/project/project_id.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

void project_commit(OpenProject& p, Document next, const std::optional<std::string>& gesture,
                    const ProjectClock& clock) {
  // Levelled before the comparison, otherwise a new timestamp alone would push an undo step and
  // clear the redo stack.
  next.modifiedAt = p.document.modifiedAt;
  if (document_same(next, p.document)) return;
  // Commits without a gesture never merge. Three commits in a row with gesture "g" push only the
  // document from before the first, so a single undo reverts all three.
  const bool continues = gesture && p.last_gesture && *gesture == *p.last_gesture;
  if (!continues) {
    if (p.undo.size() >= kMaxUndo) p.undo.pop_front();
    p.undo.push_back(p.document);
  }
  p.last_gesture = gesture;
  p.redo.clear();
  next.modifiedAt = clock.unix_ms();
  p.document = std::move(next);
  const MonoTime now = clock.monotonic();
  p.dirty = true;
  // Set only when empty, so it keeps the start of the dirty period while last_change moves with
  // each commit.
  if (!p.first_dirty) p.first_dirty = now;
  p.last_change = now;
}

AppResult<void> project_history_step(OpenProject& p, HistoryDirection direction, const ProjectClock& clock) {
  auto take = [&](auto& from, auto& to) -> AppResult<void> {
    // Tested before anything moves, so a refused step leaves the document and both stacks as they
    // were.
    if (from.empty()) return Err{app_error_new("project.nothingToUndo")};
    to.push_back(std::move(p.document));
    p.document = std::move(from.back());
    from.pop_back();
    return Ok{};
  };
  if (direction == HistoryDirection::Undo) {
    ZV_TRY(take(p.undo, p.redo));
  } else {
    // Each redo entry came off the undo stack, so giving it back keeps that stack within its bound.
    ZV_TRY(take(p.redo, p.undo));
  }
  const MonoTime now = clock.monotonic();
  // Without this, a commit carrying the earlier gesture would count as its continuation and
  // replace the restored document without stacking it.
  p.last_gesture.reset();
  p.dirty = true;
  if (!p.first_dirty) p.first_dirty = now;
  p.last_change = now;
  return Ok{};
}

AppResult<void> project_apply_locked(OpenProject& p, Document doc, const std::optional<std::string>& gesture,
                                     const ProjectClock& clock) {
  // The schema version is the open document's too: a document saved under another one would not open.
  doc.schemaVersion = p.document.schemaVersion;
  doc.id = p.document.id;
  doc.createdAt = p.document.createdAt;
  ZV_TRY(project_validate_document(doc));
  for (const Track& t : doc.tracks) {
    bool known = false;
    // Id and source must match on the same open track, so two tracks cannot swap sources. Only the
    // current document is searched: a track dropped by an earlier edit comes back through undo,
    // not through here.
    for (const Track& o : p.document.tracks) {
      if (o.id == t.id && o.source == t.source) {
        known = true;
        break;
      }
    }
    if (!known) return Err{app_error_new("project.invalid", "source")};
  }
  project_commit(p, std::move(doc), gesture, clock);
  return Ok{};
}

AppResult<ProjectView> project_apply_document(ProjectService& svc, Document doc,
                                              const std::optional<std::string>& gesture) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  ZV_TRY(project_apply_locked(*svc.slot->open, std::move(doc), gesture, *svc.clock));
  return project_view(*svc.slot->open);
}

namespace {

AppResult<ProjectView> step(ProjectService& svc, HistoryDirection direction) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  ZV_TRY(project_history_step(*svc.slot->open, direction, *svc.clock));
  return project_view(*svc.slot->open);
}

}  // namespace

AppResult<ProjectView> project_state_undo(ProjectService& svc) {
  return step(svc, HistoryDirection::Undo);
}

AppResult<ProjectView> project_state_redo(ProjectService& svc) {
  return step(svc, HistoryDirection::Redo);
}

AppResult<ProjectView> project_append_tracks(ProjectService& svc, const std::vector<NewTrack>& items) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  // The batch is built on a copy, so a validation error adds none of the tracks; an empty list
  // ends as a commit that changes nothing.
  Document next = p.document;
  for (const NewTrack& item : items) {
    Track t;
    t.id = new_id();
    // The first trim keeps leading blanks from using up the length, the second removes a blank the
    // cut may have left at the end.
    t.name = std::string(utf8_trim(utf8_cut(utf8_trim(item.name), kMaxNameChars)));
    t.source = item.source;
    next.tracks.push_back(std::move(t));
  }
  ZV_TRY(project_validate_document(next));
  project_commit(p, std::move(next), std::nullopt, *svc.clock);
  return project_view(p);
}

}  // namespace zv
