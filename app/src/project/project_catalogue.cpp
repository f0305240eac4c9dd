/*
 * Keeps the list of known projects in step with the disk and carries out the operations that work
 * on a project by its folder. A scan reads the project folders, records them in the store, then
 * builds one summary per stored row, with documents coming from a shared cache or, for the open
 * project, from memory. Rename takes one of two routes, through the open document under the slot's
 * lock or through the file under the project's own lock. Changes made to projects outside the slot
 * end with the notifier, after the store is up to date.
 */
#include "app/src/project/project_catalogue.h"

#include <dirent.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "app/src/project/archive_sources.h"
#include "app/src/project/dir_list.h"
#include "app/src/project/document_cache.h"
#include "app/src/project/file_copy.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_id.h"
#include "app/src/project/project_view.h"
#include "app/src/store/projects_db.h"
#include "zorvane-base/src/file/own_folder.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyNameChars = 112;
constexpr const char* kCopySuffix = " (copie)";

bool project_extension(std::string_view name) {
  constexpr std::string_view ext = ".zorvane";
  // The strict comparison refuses a name that is nothing but the extension.
  return name.size() > ext.size() && ascii_iends_with(name, ext);
}

// The folders of `dir` named "*.zorvane" (any ASCII case), in byte order of their names: directory order
// is not stable, and the origin lookup's tie rule needs one.
std::vector<fs::path> project_folders_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (project_extension(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const auto& n : names) {
    fs::path p = dir / n;
    // The name alone is not enough: a plain file called "x.zorvane" is dropped here.
    if (folder_exists(p)) out.push_back(std::move(p));
  }
  return out;
}

// "<folder>/project.json", the folder made absolute and normal when it can be.
fs::path document_file(const fs::path& folder) {
  auto path = path_normalize_absolute(folder);
  return (path.ok() ? path.value() : folder) / kProjectFile;
}

// Starts from the stored row and lets the document override it. When the document cannot be read,
// the stored name and dates stay, the error is attached, and the project is still listed.
ProjectSummary summarise(ProjectService& svc, const KnownProject& row) {
  ProjectSummary s;
  s.path = row.path;
  s.name = row.name;
  s.created_at = row.created_at;
  s.opened_at = row.opened_at;
  s.open = project_is_open_path(svc, row.path);
  // The open project's document is the one in memory; any other is read only when its file changed.
  auto doc = s.open ? project_load_document(svc, row.path) : svc.documents->read(document_file(row.path));
  if (!doc.ok()) {
    s.error = doc.error();
    return s;
  }
  s.name = doc->name;
  s.modified_at = doc->modifiedAt;
  s.track_count = doc->tracks.size();
  // The longest source, not the sum: tracks of 180000 and 200000 ms give 200000.
  for (const Track& t : doc->tracks) s.duration_ms = std::max(s.duration_ms, t.source.durationMs);
  return s;
}

}  // namespace

JsonValue project_summary_json(const ProjectSummary& s) {
  JsonValue o = JsonValue::object();
  o.set("path", s.path).set("name", s.name).set("createdAt", s.created_at);
  // An absent time is written through opt, so a project never opened or not readable still has
  // both keys.
  o.set("openedAt", JsonValue::opt(s.opened_at)).set("modifiedAt", JsonValue::opt(s.modified_at));
  o.set("trackCount", static_cast<std::uint64_t>(s.track_count)).set("durationMs", s.duration_ms);
  o.set("open", s.open).set("error", s.error ? apperror_to_json_value(*s.error) : JsonValue());
  return o;
}

JsonValue project_summaries_json(const std::vector<ProjectSummary>& list) {
  JsonValue a = JsonValue::array();
  for (const auto& s : list) a.push(project_summary_json(s));
  return a;
}

AppResult<std::vector<ProjectSummary>> projects_scan_and_list(ProjectService& svc,
                                                              const fs::path& projects_dir) {
  std::vector<KnownProject> found;
  // A projects folder whose path cannot be normalized only skips the scan; the rows already stored
  // are still listed.
  if (auto dir = path_normalize_absolute(projects_dir); dir.ok()) {
    for (const fs::path& folder : project_folders_in(dir.value())) {
      auto read = svc.documents->read(folder / kProjectFile);
      // An unreadable project found by the scan adds no row; one already stored is still listed
      // below, with its error.
      if (!read.ok()) continue;
      found.push_back(KnownProject{path_text(folder), read->name, read->createdAt, std::nullopt});
    }
  }
  ZV_TRY(projects_insert(*svc.store, found));
  ZV_TRY_ASSIGN(std::vector<KnownProject> rows, db_projects_list(*svc.store));
  std::vector<ProjectSummary> out;
  out.reserve(rows.size());
  std::set<std::string> listed;
  for (const KnownProject& row : rows) {
    out.push_back(summarise(svc, row));
    // Must be the same text the cache was read with, hence document_file here as in summarise;
    // otherwise keep_only would drop a document still in use.
    listed.insert(document_file(row.path).native());
  }
  for (const KnownProject& f : found) listed.insert(document_file(f.path).native());
  // Drops the cached documents of projects that are neither stored nor found, so the cache does
  // not grow with folders long gone.
  svc.documents->keep_only(listed);
  return out;
}

// Removes only the stored row; the folder stays on disk, and a later scan of its parent can list
// it again.
AppResult<void> project_forget_path(ProjectService& svc, const fs::path& folder) {
  if (project_is_open_path(svc, folder)) return Err{app_error_new("project.isOpen")};
  auto path = path_normalize_absolute(folder);
  ZV_TRY(projects_delete(*svc.store, path.ok() ? path_text(path.value()) : path_text(folder)));
  svc.notifier();
  return Ok{};
}

std::optional<fs::path> project_find_by_origin(const fs::path& projects_dir, const std::string& key) {
  auto dir = path_normalize_absolute(projects_dir);
  if (!dir.ok()) return std::nullopt;
  std::optional<std::pair<fs::path, std::int64_t>> best;
  for (const fs::path& folder : project_folders_in(dir.value())) {
    // With equal values the later name wins because of >=: if "A.zorvane" and "B.zorvane" both
    // match with 5, the result is B. This relies on the sorted order of project_folders_in.
    auto match = project_read_json_a(folder, key);
    if (match && (!best || match->second >= best->second)) best = std::move(match);
  }
  if (!best) return std::nullopt;
  return best->first;
}

// Gathers projects from three places: the open one, the projects folder and the store. A place or
// a document that cannot be read is passed over, so the answer covers what could be read. A source
// used by two tracks appears twice.
std::vector<fs::path> project_sources_within(ProjectService& svc, const fs::path& projects_dir,
                                             const fs::path& folder) {
  std::vector<fs::path> projects;
  if (auto open = project_current_view(svc)) projects.emplace_back(open->path);
  if (auto dir = path_normalize_absolute(projects_dir); dir.ok())
    for (fs::path& f : project_folders_in(dir.value())) projects.push_back(std::move(f));
  if (auto rows = db_projects_list(*svc.store); rows.ok())
    for (const KnownProject& row : rows.value()) projects.emplace_back(row.path);

  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  for (const fs::path& project : projects) {
    // The same project often comes from more than one place; path_eq keeps its document from being
    // loaded again.
    if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& s) { return path_eq(s, project); }))
      continue;
    seen.push_back(project);
    auto doc = project_load_document(svc, project);
    if (!doc.ok()) continue;
    for (const Track& t : doc->tracks) {
      const auto source = project_resolve_source(project, t.source.path);
      if (source && path_within(folder, *source)) out.push_back(*source);
    }
  }
  return out;
}

// Answers the new view when the project is the open one, and an empty optional when only the file
// on disk was changed.
AppResult<std::optional<ProjectView>> project_rename_at(ProjectService& svc, const fs::path& folder,
                                                        const std::string& name) {
  ZV_TRY_ASSIGN(const fs::path path, path_normalize_absolute(folder));
  {
    // The lock covers both the test and the edit, so the project cannot be closed or replaced in
    // between. It is let go at the end of this block, before the file route starts.
    std::lock_guard lock(svc.slot->mutex);
    std::optional<OpenProject>& open = svc.slot->open;
    if (open && path_eq(open->path, path)) {
      // The edit is made on a copy; the open document changes only through project_apply_locked.
      Document doc = open->document;
      doc.name = std::string(utf8_trim(name));
      ZV_TRY(project_apply_locked(*open, std::move(doc), std::nullopt, *svc.clock));
      return std::optional<ProjectView>{project_view(*open)};
    }
  }
  ZV_TRY_ASSIGN(ProjectLock held, project_lock_acquire(path));
  // Collects the outcome instead of returning it, so that the lock is released below on success
  // and on failure alike.
  auto renamed = [&]() -> AppResult<void> {
    ZV_TRY_ASSIGN(Document doc, project_read_in_dir(path));
    doc.name = std::string(utf8_trim(name));
    // No commit runs on this route, so the modification time is set by hand.
    doc.modifiedAt = project_now_ms(svc);
    ZV_TRY(project_write_document_file(path / kProjectFile, doc));
    ZV_TRY(projects_touch(*svc.store, path_text(path), doc.name, doc.createdAt, std::nullopt));
    return Ok{};
  }();
  held.release();
  ZV_TRY(std::move(renamed));
  svc.notifier();
  return std::optional<ProjectView>{};
}

AppResult<std::string> project_duplicate_at(ProjectService& svc, const fs::path& folder,
                                            const fs::path& projects_dir) {
  const auto source = path_normalize_absolute(folder);
  const fs::path from = source.ok() ? source.value() : folder;
  ZV_TRY_ASSIGN(Document doc, project_load_document(svc, from));
  const std::int64_t now = project_now_ms(svc);
  // A new id and new dates make the copy a project of its own, not a second holder of the
  // original's identity.
  doc.id = new_id();
  doc.createdAt = doc.modifiedAt = now;
  // At most 112 characters plus the 8 of the suffix, so 120 in all. Trimming after the cut avoids
  // a double space before "(copie)".
  doc.name = std::string(utf8_trim(utf8_cut(doc.name, kCopyNameChars))) + kCopySuffix;

  ZV_TRY_ASSIGN(const fs::path dir, path_normalize_absolute(projects_dir));
  ZV_TRY_ASSIGN(const fs::path copy, project_create_folder(dir, doc.name));
  auto made = [&]() -> AppResult<void> {
    // Never copied through a link at the folder itself: the copy would take in what it points to.
    ZV_TRY(own_folder_present(from / kMediaDir));
    for (const ListedFile& f : list_dir_files(from / kMediaDir)) {
      // The path relative to the media folder is kept, so subfolders come out the same and must be
      // created before the file.
      const fs::path target = copy / kMediaDir / f.relative;
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return Err{apperror_from_io(ec)};
      ZV_TRY(copy_file_whole(f.full, target));
    }
    ZV_TRY(project_unverified_sources_write(copy, project_unverified_sources(from)));
    // The document is written after the media and the store row last, so a row is added only for a
    // complete copy.
    ZV_TRY(project_write_document_file(copy / kProjectFile, doc));
    ZV_TRY(projects_touch(*svc.store, path_text(copy), doc.name, doc.createdAt, std::nullopt));
    return Ok{};
  }();
  // Any failure after the folder was created, the store's included, removes the whole copy and
  // reports the first error.
  if (!made.ok()) {
    std::error_code ec;
    fs::remove_all(copy, ec);
    return Err{made.error()};
  }
  svc.notifier();
  return path_text(copy);
}

AppResult<ProjectView> project_relink_track(ProjectService& svc, const std::string& track_id,
                                            const TrackSource& source, bool force) {
  std::lock_guard lock(svc.slot->mutex);
  if (!svc.slot->open) return Err{app_error_new("project.notOpen")};
  OpenProject& p = *svc.slot->open;
  // Works on a copy, so an unknown track or a hash mismatch returns with the open document
  // unchanged.
  Document next = p.document;
  auto it =
      std::find_if(next.tracks.begin(), next.tracks.end(), [&](const Track& t) { return t.id == track_id; });
  if (it == next.tracks.end()) return Err{app_error_new("project.trackNotFound")};
  // Equal hashes mean the same content at another path, which needs no force. With force the new
  // source replaces the old one whatever it holds.
  if (!force && source.sha256 != it->source.sha256)
    return Err{apperror_add_param_str(app_error_new("project.relinkMismatch"), "name", it->name)};
  it->source = source;
  project_commit(p, std::move(next), std::nullopt, *svc.clock);
  return project_view(p);
}

}  // namespace zv
