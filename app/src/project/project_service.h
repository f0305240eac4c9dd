// The one open project: the only way the program creates, opens, saves, views or closes it. One slot
// behind one mutex, held by each operation for its whole run, file writes included; the projects row and
// "projects:changed" come only after the slot is unlocked. Command threads and the project-state
// publisher meet at that lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/core/events.h"
#include "app/src/player/player_project.h"
#include "app/src/project/document.h"
#include "app/src/project/project_lock.h"
#include "app/src/project/project_view.h"
#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

using MonoTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxUndo = 200;

// Exists only inside the slot.
struct OpenProject {
  std::filesystem::path path;  // absolute and normal: the identity of the project
  Document document;
  std::deque<Document> undo;   // oldest first, at most kMaxUndo
  std::vector<Document> redo;  // the next to redo last
  std::optional<std::string> last_gesture;
  bool dirty = false;
  std::optional<MonoTime> first_dirty;  // first change since the last save or autosave
  MonoTime last_change{};
  std::optional<std::int64_t> saved_at;      // ms since the Unix epoch
  std::optional<std::int64_t> autosaved_at;  // ms
  std::optional<AppError> autosave_error;
  std::optional<std::int64_t> recoverable;  // modifiedAt of a differing autosave.json
  // While an offer waits (set and unset with `recoverable`): project.json's document as opened and the
  // offered one. An autosave due before the answer writes the edits made since laid over the offered
  // document, so that a second crash loses neither.
  struct Offer {
    Document opened;
    Document offered;
  };
  std::optional<Offer> offer;
  // Takes in the media folder that no document lists, found at the opening ("media/<name>"), offered
  // until the user answers or the project closes.
  std::vector<std::string> unlisted_takes;
  ProjectLock lock;
  // savedAt of the newest version file, once looked up: only this process writes versions while it
  // holds the lock, and every such write goes through project_write_version.
  std::optional<std::optional<std::int64_t>> newest_version;
};

// The clocks the service reads; tests set their own.
struct ProjectClock {
  std::function<std::int64_t()> unix_ms;  // wall clock, ms since the epoch, 0 before it
  std::function<MonoTime()> monotonic;
};
ProjectClock project_clock_system();

struct ProjectSlot {
  std::mutex mutex;
  std::optional<OpenProject> open;
};

class DocumentCache;

// A plain value: copies share the slot, the store, the notifier and the projects list's documents.
struct ProjectService {
  StoreHandle store;
  ChangeNotifier notifier;  // "projects:changed"
  std::shared_ptr<ProjectSlot> slot;
  std::shared_ptr<const ProjectClock> clock;
  std::shared_ptr<DocumentCache> documents;
};

ProjectService projects_service_new(StoreHandle store, ChangeNotifier notifier,
                                    ProjectClock clock = project_clock_system());

// ---- the operations (each locks the slot)

// Opens the project folder (made absolute and normal). The open one again: its view, nothing else.
// "io.error", "project.notFound" {path}, "project.unsaved" {name}, "project.alreadyOpen" {path} and the
// document read errors.
AppResult<ProjectView> project_open_at(ProjectService& svc, const std::filesystem::path& folder);

// Writes a new project "<projects folder>/<name>.zorvane" (or " (n)") and opens it. The name is trimmed;
// "project.invalid" {detail "name"}, "project.unsaved" {name}, "io.error", then the errors of opening.
AppResult<ProjectView> project_create_at(ProjectService& svc, const std::filesystem::path& projects_dir,
                                         const std::string& name, const std::optional<std::string>& origin);

// Closes the open project: its path text, or nothing when none was open. "project.unsaved" {name}
// unless `discard`; "io.error" when autosave.json cannot be removed (the project stays open).
AppResult<std::optional<std::string>> project_close_current(ProjectService& svc, bool discard);

// Saves the open document to project.json, with the transport where the player left it when given; an
// automatic version when the newest is ten minutes old or more. "project.notOpen", validation,
// "json.error" and write failures.
AppResult<ProjectView> project_save_current(ProjectService& svc,
                                            const std::optional<TransportSnapshot>& transport);

std::optional<ProjectView> project_current_view(ProjectService& svc);

// Takes the offer of takes no document lists out of the open project: its folder and the takes as
// "media/<name>". The offer is gone afterwards, whatever the caller does with it. "project.notOpen".
struct UnlistedTakes {
  std::filesystem::path folder;
  std::vector<std::string> takes;
};
AppResult<UnlistedTakes> project_take_unlisted_takes(ProjectService& svc);

struct TrackSourceLookup {
  std::string name;
  std::string sha256;
  std::string source_path;                    // as the document holds it
  std::optional<std::filesystem::path> path;  // resolved; nothing when it would leave the folder
  std::int64_t duration_ms = 0;
  std::int64_t sample_rate = 0;
};
// "project.notOpen", "project.trackNotFound".
AppResult<TrackSourceLookup> project_track_source_lookup(ProjectService& svc, const std::string& track_id);

// The document of a project folder: from memory (unsaved edits included) when it is the open one, else
// read from its project.json without holding the slot.
AppResult<Document> project_load_document(ProjectService& svc, const std::filesystem::path& folder);
bool project_is_open_path(ProjectService& svc, const std::filesystem::path& folder);

// Lets go of the open project, if any (lock closed, ".lock" deleted), writing nothing: the end of the
// program, after whatever it saves.
void project_release_current(ProjectService& svc);

// ---- switching the open project (the player lets go of the previous one once the new one is open)

AppResult<ProjectView> project_switch_open(ProjectService& svc, Player& player,
                                           const std::filesystem::path& folder);
// Creates and opens: for project_create (no origin), the projects that tools build and the origin
// request alike; each caller reads the projects folder from the settings just before.
AppResult<ProjectView> project_switch_create(ProjectService& svc, Player& player,
                                             const std::filesystem::path& projects_dir,
                                             const std::string& name,
                                             const std::optional<std::string>& origin);

// ---- for the other project operations, with the slot already locked

ProjectView project_view(const OpenProject& p);
std::int64_t project_now_ms(const ProjectService& svc);
// Writes a version of `doc` into the open project's history and keeps its newest savedAt.
AppResult<std::int64_t> project_write_version(OpenProject& p, const Document& doc,
                                              const std::optional<std::string>& label, bool automatic,
                                              std::int64_t now_ms);

}  // namespace zv
