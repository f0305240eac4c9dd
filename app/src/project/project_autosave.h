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
// (autosavedAt, or autosaveError). With a recovery still on offer, the offered file is first moved to
// "autosave.json.offered-<ms>" and the offer follows it (a failed move writes nothing). Unsets first-dirty
// whatever happens, so a failure waits for the next change before it is tried again. Never fails to its
// caller.
void project_write_autosave(OpenProject& p, const ProjectClock& clock);

// The offered autosave's file: autosave.json, or where an autosave due before the answer moved it.
std::filesystem::path project_offered_autosave(const OpenProject& p);
// Moves an offered autosave set aside back to autosave.json (nothing when none was set aside).
AppResult<void> project_restore_offered_autosave(OpenProject& p);

// The publisher's check: nothing when no project is open, nothing is unsaved since the last attempt, or
// neither threshold is reached; otherwise one autosave attempt and the view to send as "project:state".
std::optional<ProjectView> project_autosave_tick(ProjectService& svc);

// At exit: a dirty project leaves its last state in autosave.json (unreported), then the project is let
// go (".lock" deleted). A clean one writes nothing; an autosave.json kept for an offer stays.
void project_autosave_on_exit(ProjectService& svc);

// Takes the recovery offer, which is gone from here on whatever follows. No offer: the view, nothing
// else. Accepted: autosave.json's document, with the open document's id and createdAt, becomes one undo
// step (the file stays; the next autosave replaces it). Refused: autosave.json is deleted.
// "project.notOpen", the document read errors ("project.notFound" when the file has gone), "io.error".
AppResult<ProjectView> project_recover_autosave(ProjectService& svc, bool accept);

}  // namespace zv
