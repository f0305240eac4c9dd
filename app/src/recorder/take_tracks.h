// What becomes of recorded takes: a stopped take's files become tracks of the project it recorded into
// (the earlier takes of the same names muted), and the takes a stopped program left in the open
// project's media folder are added or let go. Command threads; each step is one call of a service.
#pragma once

#include <cstddef>

#include "app/src/project/document.h"
#include "app/src/project/project_view.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct LibraryService;
struct Player;
struct ProjectService;
struct RecorderSlot;

// Stops the transport, the click and the take. Its files become tracks of the project it recorded into
// ("record.projectClosed" when that project is no longer the open one; they stay in its media folder),
// saved and followed by the player. A take that ended on a failure still adds what it recorded; the
// failure is the answer after that, unless a later step fails, whose error tells what the project lacks.
AppResult<ProjectView> recorder_stop(RecorderSlot& slot, Player& player, ProjectService& projects,
                                     const LibraryService& library);

// The takes found at the opening that no document listed: each is given the header of what it holds (a
// program killed mid-take left it unfinished) and becomes a track named after its file, all in one
// undoable change (`accept`); or the offer is let go. A take that cannot be read is left out and its
// error answered once the others are in.
AppResult<ProjectView> recorder_recover_takes(ProjectService& projects, Player& player,
                                              const LibraryService& library, bool accept);

// ---- the parts, for their tests

// Mutes the earlier takes of the names just recorded (the last `new_count` tracks): tracks that are
// themselves takes ("X (prise n)") of the same base as a new take. The bare "X" and unrelated tracks
// keep their state. Answers whether a track changed.
bool recorder_mute_older_takes(Document& doc, std::size_t new_count);

}  // namespace zv
