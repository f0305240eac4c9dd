// Every change of the open document goes through project_commit: whole-document undo steps (at most 200),
// one step per gesture, the redo stack cleared, the project marked dirty. The edits built on it: applying
// an edited document, undo and redo, appending tracks. Each public operation locks the slot.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/project/project_service.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// With the slot locked. A document the same as the current one but for modifiedAt changes nothing at
// all; otherwise the current one becomes an undo step unless the same gesture as the last commit
// continues, and the new one (modifiedAt now) takes its place. Cannot fail.
void project_commit(OpenProject& p, Document next, const std::optional<std::string>& gesture,
                    const ProjectClock& clock);

enum class HistoryDirection { Undo, Redo };
// With the slot locked. "project.nothingToUndo" (for redo too) when the stack to take from is empty.
AppResult<void> project_history_step(OpenProject& p, HistoryDirection direction, const ProjectClock& clock);

// With the slot locked: the applied document keeps the open one's schemaVersion, id and createdAt, is
// validated, and may drop, reorder, rename and remix tracks but neither add nor re-point one
// ("project.invalid" {detail "source"}); then it is committed with the gesture.
AppResult<void> project_apply_locked(OpenProject& p, Document doc, const std::optional<std::string>& gesture,
                                     const ProjectClock& clock);

AppResult<ProjectView> project_apply_document(ProjectService& svc, Document doc,
                                              const std::optional<std::string>& gesture);
AppResult<ProjectView> project_state_undo(ProjectService& svc);
AppResult<ProjectView> project_state_redo(ProjectService& svc);

// A new track for a display name and a source.
struct NewTrack {
  std::string name;
  TrackSource source;
};
// Appends one track per entry (fresh id, the name trimmed and cut to 120 characters, neutral mix) and
// commits them as one step. "project.notOpen", validation ("project.tooManyTracks" beyond 64).
AppResult<ProjectView> project_append_tracks(ProjectService& svc, const std::vector<NewTrack>& items);

}  // namespace zv
