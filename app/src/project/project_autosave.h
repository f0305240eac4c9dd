// Autosave and recovery of the open project: unsaved edits copied to "autosave.json" a short while after
// editing stops (or at the latest 30 s after the first unsaved change), once more at exit, and offered
// back at the next opening. Not a save: the dirty flag, savedAt and the versions stay as they are.
// Each public operation locks the slot; the tick runs on the project-state publisher's thread.
#pragma once

#include <optional>

#include "app/src/project/project_service.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// An autosave is due once the last change is 2 whole seconds old, or the first unsaved one 30.
inline constexpr int kAutosaveQuietSeconds = 2;
inline constexpr int kAutosaveLatestSeconds = 30;

// With the slot locked: writes the current document to autosave.json and records the outcome
// (autosavedAt, or autosaveError). With a recovery still on offer, what is written is the edits made since
// the opening laid over the offered document (document_merge_edits), so that the crash's work survives a
// second one; when the two together are no valid document, nothing is written (the offer stays as it
// was) and the validation error is recorded. Unsets first-dirty whatever happens, so a failure waits for
// the next change before it is tried again. Never fails to its caller.
void project_write_autosave(OpenProject& p, const ProjectClock& clock);

// The publisher's check: nothing when no project is open, nothing is unsaved since the last attempt, or
// neither threshold is reached; otherwise one autosave attempt and the view to send as "project:state".
std::optional<ProjectView> project_autosave_tick(ProjectService& svc);

// At exit: a dirty project leaves its last state in autosave.json (unreported), then the project is let
// go (".lock" deleted). A clean one writes nothing; an autosave.json kept for an offer stays.
void project_autosave_on_exit(ProjectService& svc);

// Takes the recovery offer, which is gone from here on whatever follows. No offer: the view, nothing
// else. Accepted: autosave.json's document (the offered one, with the edits made since when an autosave
// came before the answer), with the open document's id and createdAt, becomes one undo step (the file
// stays; the next autosave replaces it). Refused: autosave.json is deleted, or, when it holds the refused
// work merged with unsaved edits, rewritten with those edits alone.
// "project.notOpen", the document read errors ("project.notFound" when the file has gone), "io.error".
AppResult<ProjectView> project_recover_autosave(ProjectService& svc, bool accept);

}  // namespace zv
