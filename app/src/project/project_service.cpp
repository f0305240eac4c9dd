/*
 * Keeps the single open project in a slot shared by all copies of the service, and moves it
 * between disk and memory. Opening takes the folder's lock, reads project.json, compares it with
 * autosave.json and only then replaces the slot, so an error on the way leaves the previous
 * project open. Saving writes project.json, perhaps a version, then drops the autosave before
 * marking the project clean. The mutex is not recursive: functions that lock it must not be called
 * with it held, while project_view and project_write_version expect the caller to hold it.
 */
#include "app/src/project/project_service.h"

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/src/core/clock.h"
#include "app/src/project/document_cache.h"
#include "app/src/project/file_names.h"
#include "app/src/project/mastering_json.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_id.h"
#include "app/src/project/project_takes.h"
#include "app/src/project/version_files.h"
#include "app/src/store/projects_db.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/own_folder.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

constexpr Logger kLog("project");

namespace fs = std::filesystem;

namespace {

// A save writes an automatic version when the newest is at least this old.
constexpr std::int64_t kAutoVersionAgeMs = 600000;

AppError unsaved(const std::string& name) {
  return apperror_add_param_str(app_error_new("project.unsaved"), "name", name);
}

// The identity form of a folder; a path that cannot be made absolute is compared as given.
fs::path identity(const fs::path& folder) {
  auto n = path_normalize_absolute(folder);
  return n.ok() ? std::move(n).value() : folder;
}

// What an interrupted atomic write of project.json leaves: "project.json.tmp", or the unique
// "project.json.<writer>.tmp" of our writer; and in history, the "<t>.json.<writer>.tmp" of a version
// (a whole one would even be listed as a second version).
void remove_project_leftovers(const fs::path& folder) {
  // A folder that cannot be listed ends the cleanup here, history included; the opening goes on.
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const std::string prefix = std::string(kProjectFile) + ".";
  while (const dirent* e = ::readdir(d)) {
    // The prefix ends with a dot and the name must be longer than it, so project.json itself can
    // never match.
    const std::string_view name(e->d_name);
    if (name.size() > prefix.size() && name.starts_with(prefix) && name.ends_with(kTempSuffix))
      (void)::unlink((folder / std::string(name)).c_str());
  }
  ::closedir(d);
  // Never through a link in history's place: what it points to is not the project's.
  const fs::path history = folder / kHistoryDir;
  if (const auto own = own_folder_present(history); own.ok() && own.value())
    remove_leftover_temporaries(history, kTempSuffix);
}

// Gives nothing when the time cannot be read or converted; an opening then merely has no saved_at.
std::optional<std::int64_t> file_mtime_ms(const fs::path& file) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto u = system_time_to_unix(t);
  if (!u) return std::nullopt;
  return u->millis();
}

// An autosave.json that cannot be read may still be the only copy of unsaved work: it is moved aside,
// never deleted. When even that fails it stays where it is, offered nothing, until the next opening.
void set_aside_unreadable_autosave(const fs::path& folder, const AppError& why, std::int64_t now_ms) {
  const fs::path from = folder / kAutosaveFile;
  // The time in the name keeps files set aside earlier from being replaced: at 1700000000000 the
  // suffix is ".unreadable-1700000000000".
  const fs::path to = folder / (std::string(kAutosaveFile) + ".unreadable-" + std::to_string(now_ms));
  std::error_code ec;
  fs::rename(from, to, ec);
  kLog.warn("%s unreadable (%s): %s", path_text(from).c_str(), apperror_display(why).c_str(),
            ec ? ("left in place: " + ec.message()).c_str() : ("kept as " + path_text(to)).c_str());
}

// Locks the slot itself, so it must be called before an operation that locks, never inside one. It
// returns text rather than a reference because the slot may change as soon as the lock is gone.
std::optional<std::string> current_path_text(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return std::nullopt;
  return path_text(svc.slot->open->path);
}

// The projects row of an opening. The project stays open whatever the store says.
void projects_record_opened(ProjectService& svc, const ProjectView& view) {
  if (svc.store) {
    auto touched = projects_touch(*svc.store, view.path, view.document.name, view.document.createdAt,
                                  project_now_ms(svc));
    if (!touched.ok())
      kLog.warn("opening of %s not recorded: %s", view.path.c_str(),
                apperror_display(touched.error()).c_str());
  }
  // Sent even when the row could not be written, since the open project has changed all the same.
  // The slot must be unlocked by now, or a listener that reads the project back on this thread
  // would block on the mutex.
  svc.notifier();
}

}  // namespace

ProjectClock project_clock_system() {
  // The wall clock dates files and versions; the steady clock serves for last_change, because it
  // does not jump when the system time is set.
  return ProjectClock{[] { return now_unix_ms(); }, [] { return std::chrono::steady_clock::now(); }};
}

// The slot is created once here and held by shared pointer, so a copy of the service made later
// still sees the same open project.
ProjectService projects_service_new(StoreHandle store, ChangeNotifier notifier, ProjectClock clock) {
  return ProjectService{std::move(store), std::move(notifier), std::make_shared<ProjectSlot>(),
                        std::make_shared<const ProjectClock>(std::move(clock)),
                        std::make_shared<DocumentCache>()};
}

std::int64_t project_now_ms(const ProjectService& svc) {
  return svc.clock->unix_ms();
}

// Copies everything out, so the view stays valid after the lock is released and the project
// closed.
ProjectView project_view(const OpenProject& p) {
  ProjectView v;
  v.path = path_text(p.path);
  v.document = p.document;
  v.dirty = p.dirty;
  v.can_undo = !p.undo.empty();
  v.can_redo = !p.redo.empty();
  v.saved_at = p.saved_at;
  v.autosaved_at = p.autosaved_at;
  v.autosave_error = p.autosave_error;
  v.recoverable = p.recoverable;
  v.missing = project_missing_tracks(p.path, p.document);
  v.unlisted_takes = p.unlisted_takes;
  return v;
}

// Keeps the cached newest time at the maximum: with 500 cached, a version written at 700 makes it
// 700 and one at 300 leaves 500. A lookup that found no version counts as older than anything.
// When the write fails, the cache is left alone.
AppResult<std::int64_t> project_write_version(OpenProject& p, const Document& doc,
                                              const std::optional<std::string>& label, bool automatic,
                                              std::int64_t now_ms) {
  ZV_TRY_ASSIGN(const std::int64_t t, project_version_write_at(p.path, doc, label, automatic, now_ms));
  // Without a lookup yet the newest is unknown (a file may be dated later): leave it to the lookup.
  if (p.newest_version && (!*p.newest_version || **p.newest_version < t)) p.newest_version = t;
  return t;
}

AppResult<ProjectView> project_open_at(ProjectService& svc, const fs::path& folder) {
  ZV_TRY_ASSIGN(const fs::path path, path_normalize_absolute(folder));
  const fs::path file = path / kProjectFile;
  if (!regular_file_exists(file))
    return Err{apperror_add_param_path(app_error_new("project.notFound"), "path", path)};

  ProjectView view;
  {
    std::lock_guard lock(svc.slot->mutex);
    std::optional<OpenProject>& slot = svc.slot->open;
    // Tested before the dirty check, so opening the current project again gives its view even with
    // unsaved edits. It also avoids taking a second lock on a folder this process already holds,
    // which would be refused.
    if (slot && path_eq(slot->path, path)) return project_view(*slot);
    if (slot && slot->dirty) return Err{unsaved(slot->document.name)};

    // From here an error return destroys `held`, which releases the new folder, while the slot
    // still has the previous project. The lock must come before the cleanup below: without it, the
    // temporary files removed could be ones another process is still writing.
    ZV_TRY_ASSIGN(ProjectLock held, project_lock_acquire(path));
    remove_project_leftovers(path);
    ZV_TRY_ASSIGN(Document doc, project_read_document_file(file));

    std::optional<std::int64_t> recoverable;
    std::optional<OpenProject::Offer> offer;
    const fs::path autosave = path / kAutosaveFile;
    auto saved = project_read_document_file(autosave);
    // Holds pointers to `doc` and to the autosaved document, so neither may be moved from until
    // project_unlisted_takes has run.
    std::vector<const Document*> listed{&doc};
    if (saved.ok()) {
      // A differing autosave is only offered: project.json's document is still the one opened. An
      // identical one has nothing to recover and is removed.
      if (!document_same(saved.value(), doc)) {
        recoverable = saved->modifiedAt;
        offer = OpenProject::Offer{doc, saved.value()};
        listed.push_back(&saved.value());  // its takes come back with it
      } else {
        ZV_TRY(remove_file_if_exists(autosave));
      }
    } else if (saved.error().code != "project.notFound") {
      // A missing autosave is the ordinary case and needs nothing; any other read error comes
      // here, and the opening goes on without an offer.
      set_aside_unreadable_autosave(path, saved.error(), project_now_ms(svc));
    }

    OpenProject next;
    next.path = path;
    next.unlisted_takes = project_unlisted_takes(path, listed, file);
    // Moved only now, after the offer has copied `doc` and the search for unlisted takes has read
    // it through its pointer.
    next.document = std::move(doc);
    next.saved_at = file_mtime_ms(file);
    next.recoverable = recoverable;
    next.offer = std::move(offer);
    next.lock = std::move(held);
    next.last_change = svc.clock->monotonic();
    slot.reset();  // the previous project was clean: let it go first
    slot.emplace(std::move(next));
    view = project_view(*slot);
  }
  projects_record_opened(svc, view);
  return view;
}

// Validates the document and checks for unsaved work before touching the disk, so either refusal
// leaves no new folder behind. The trimmed name serves both document and folder: "  Demo " becomes
// "Demo".
AppResult<ProjectView> project_create_at(ProjectService& svc, const fs::path& projects_dir,
                                         const std::string& name, const std::optional<std::string>& origin) {
  const std::int64_t now = project_now_ms(svc);
  Document doc;
  doc.schemaVersion = kDocumentSchemaVersion;
  doc.id = new_id();
  doc.name = std::string(utf8_trim(name));
  doc.createdAt = doc.modifiedAt = now;
  doc.origin = origin;
  doc.mastering = mastering_default();
  ZV_TRY(project_validate_document(doc));
  {
    // The mutex is released before the files are written, because project_open_at locks it again;
    // that call also repeats the unsaved check, as the slot may have changed in between.
    std::lock_guard lock(svc.slot->mutex);
    if (svc.slot->open && svc.slot->open->dirty) return Err{unsaved(svc.slot->open->document.name)};
  }
  ZV_TRY_ASSIGN(const fs::path dir, path_normalize_absolute(projects_dir));
  ZV_TRY_ASSIGN(const fs::path folder, project_create_folder(dir, doc.name));
  ZV_TRY(project_write_document_file(folder / kProjectFile, doc));
  return project_open_at(svc, folder);
}

AppResult<std::optional<std::string>> project_close_current(ProjectService& svc, bool discard) {
  std::string closed;
  {
    std::lock_guard lock(svc.slot->mutex);
    std::optional<OpenProject>& slot = svc.slot->open;
    if (!slot) return std::optional<std::string>{};
    if (slot->dirty && !discard) return Err{unsaved(slot->document.name)};
    // A recovery still on offer survives a plain close of a clean project.
    const bool keep = !slot->dirty && !discard && slot->recoverable;
    // The autosave goes before the slot is emptied, so a failed removal leaves the project open.
    // With `discard` it is removed even if a recovery was on offer; without, a clean project with
    // an offer keeps it for the next opening.
    if (!keep) ZV_TRY(remove_file_if_exists(slot->path / kAutosaveFile));
    closed = path_text(slot->path);
    slot.reset();
  }
  svc.notifier();
  return std::optional<std::string>{std::move(closed)};
}

AppResult<ProjectView> project_save_current(ProjectService& svc,
                                            const std::optional<TransportSnapshot>& transport) {
  ProjectView view;
  {
    std::lock_guard lock(svc.slot->mutex);
    if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
    OpenProject& p = *svc.slot->open;
    if (transport) {
      // The engine's reading is not trusted blindly: a value the document rules refuse would make the
      // file unopenable.
      const double pos = transport->position;
      // A position of 12.5 is kept; NaN, infinity and -3.0 all become 0.0.
      p.document.playhead = std::isfinite(pos) && pos > 0.0 ? pos : 0.0;
      // Cleared first, so a missing or refused loop does not leave the old one in the document:
      // (2.0, 6.0) is kept, while (6.0, 2.0) and (3.0, 3.0) end with no loop.
      p.document.looped.reset();
      if (const auto& l = transport->loop;
          l && std::isfinite(l->first) && std::isfinite(l->second) && l->first >= 0.0 && l->second > l->first)
        p.document.looped = l;
    }
    // project.json comes first and the autosave is removed last, so a failure in between leaves
    // the autosave on disk and the project's dirty flag as it was.
    ZV_TRY(project_write_document_file(p.path / kProjectFile, p.document));

    const std::int64_t now = project_now_ms(svc);
    // The outer optional says whether the history was looked up, the inner one whether it held a
    // version. The lookup is thus made at most once per opening, even when it finds none.
    if (!p.newest_version) p.newest_version = project_newest_version_saved_at(p.path);
    const std::optional<std::int64_t> newest = *p.newest_version;
    // A newest version dated in the future never counts as old.
    if (!newest || *newest <= now - kAutoVersionAgeMs)
      ZV_TRY(project_write_version(p, p.document, std::nullopt, true, now));
    ZV_TRY(remove_file_if_exists(p.path / kAutosaveFile));

    // Reached only when every write above succeeded. The offer and `recoverable` are cleared
    // together, since the autosave they describe has just been removed.
    p.dirty = false;
    p.first_dirty.reset();
    p.recoverable.reset();
    p.offer.reset();
    p.saved_at = now;
    p.autosave_error.reset();
    view = project_view(p);
  }
  svc.notifier();
  return view;
}

std::optional<ProjectView> project_current_view(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return std::nullopt;
  return project_view(*svc.slot->open);
}

AppResult<UnlistedTakes> project_take_unlisted_takes(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  // The exchange empties the list under the same lock that reads it, so two callers cannot receive
  // the same offer; a later call gets an empty list, not an error.
  return UnlistedTakes{p.path, std::exchange(p.unlisted_takes, {})};
}

// Copies the track's fields out under the lock, so the result survives an edit or a close. The
// source path is resolved against the open project's folder.
AppResult<TrackSourceLookup> project_track_source_lookup(ProjectService& svc, const std::string& track_id) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  const OpenProject& p = *svc.slot->open;
  for (const Track& t : p.document.tracks) {
    if (t.id != track_id) continue;
    return TrackSourceLookup{t.name,
                             t.source.sha256,
                             t.source.path,
                             project_resolve_source(p.path, t.source.path),
                             t.source.durationMs,
                             t.source.sampleRate};
  }
  return Err{app_error_new("project.trackNotFound")};
}

AppResult<Document> project_load_document(ProjectService& svc, const fs::path& folder) {
  // The slot holds an absolute, normal path, so the folder is brought to the same form before
  // comparing; otherwise another spelling of the open folder would be read from disk, without its
  // unsaved edits.
  const fs::path path = identity(folder);
  {
    std::lock_guard lock(svc.slot->mutex);
    if (svc.slot->open && path_eq(svc.slot->open->path, path)) return svc.slot->open->document;
  }
  return project_read_document_file(path / kProjectFile);
}

// The answer holds only for the moment of the call: the slot is unlocked on return, and another
// thread may open or close a project.
bool project_is_open_path(ProjectService& svc, const fs::path& folder) {
  const fs::path path = identity(folder);
  std::lock_guard lock(svc.slot->mutex);
  return svc.slot->open && path_eq(svc.slot->open->path, path);
}

void project_release_current(ProjectService& svc) {
  std::lock_guard lock(svc.slot->mutex);
  // Destroying the OpenProject runs its lock's destructor, which releases the folder. No unsaved
  // check is made and no change is notified.
  svc.slot->open.reset();
}

AppResult<ProjectView> project_switch_open(ProjectService& svc, Player& player, const fs::path& folder) {
  // Read before the opening, which replaces the slot and with it the only record of the previous
  // path.
  const auto before = current_path_text(svc);
  ZV_TRY_ASSIGN(ProjectView view, project_open_at(svc, folder));
  // A failed opening has already returned, so the player keeps the project that is still open.
  // Opening the current project again gives the same path and does not unload it.
  if (before && *before != view.path) player_unload_project(player, *before);
  return view;
}

AppResult<ProjectView> project_switch_create(ProjectService& svc, Player& player,
                                             const fs::path& projects_dir, const std::string& name,
                                             const std::optional<std::string>& origin) {
  // Taken before the creation for the same reason as in project_switch_open: project_create_at
  // ends by opening the new project in the slot.
  const auto before = current_path_text(svc);
  ZV_TRY_ASSIGN(ProjectView view, project_create_at(svc, projects_dir, name, origin));
  if (before && *before != view.path) player_unload_project(player, *before);
  return view;
}

}  // namespace zv
