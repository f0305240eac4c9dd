// The projects the user has: every project folder of the projects folder plus every folder the projects
// table remembers, each summarised; forgetting one, finding a tool's project by its origin key,
// renaming, duplicating, and re-pointing a track of the open project to another file. Folders are stored
// and compared in their identity form (absolute, normal, no trailing "/").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/project/project_service.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct ProjectSummary {
  std::string path;  // as the projects table holds it
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> opened_at;
  std::optional<std::int64_t> modified_at;
  std::size_t track_count = 0;
  std::int64_t duration_ms = 0;
  bool open = false;
  std::optional<AppError> error;  // why the document could not be read
};

// {"path", "name", "createdAt", "openedAt", "modifiedAt", "trackCount", "durationMs", "open", "error"}.
JsonValue project_summary_json(const ProjectSummary& s);
JsonValue project_summaries_json(const std::vector<ProjectSummary>& list);

// Registers the project folders found in `projects_dir` (".zorvane", any ASCII case, whose project.json
// reads), then summarises every row, last opened (else created) first. A row whose folder is gone stays,
// with its error. Store errors end the list.
AppResult<std::vector<ProjectSummary>> projects_scan_and_list(ProjectService& svc,
                                                              const std::filesystem::path& projects_dir);

// Removes the folder's row (the folder itself stays). "project.isOpen", store errors.
AppResult<void> project_forget_path(ProjectService& svc, const std::filesystem::path& folder);

// The project folder of `projects_dir` whose document's origin equals `key`: the latest createdAt, the
// later name in byte order on a tie. Nothing when none matches or the folder cannot be read.
std::optional<std::filesystem::path> project_find_by_origin(const std::filesystem::path& projects_dir,
                                                            const std::string& key);

// The track sources that lie inside `folder` (resolved against their project's folder) of every project
// the studio knows: the open one as it stands in memory, unsaved edits included, every project folder of
// `projects_dir` and every folder the projects table remembers. A document that cannot be read links
// nothing; a store failure leaves the table's rows out. Never fails: what removes files asks first.
std::vector<std::filesystem::path> project_sources_within(ProjectService& svc,
                                                          const std::filesystem::path& projects_dir,
                                                          const std::filesystem::path& folder);

// The open project: one undoable change, its view answered, the file written at the next save. Any other:
// rewritten under its lock (always released), its row renamed; nothing answered. The folder keeps its
// name. "project.invalid" {detail "name"}, "project.alreadyOpen" {path}, read and write errors.
AppResult<std::optional<ProjectView>> project_rename_at(ProjectService& svc,
                                                        const std::filesystem::path& folder,
                                                        const std::string& name);

// A copy in `projects_dir` named "<first 112 characters> (copie)", with a fresh id, times of now, the
// source's media (a link at the source's "media" is refused, own_folder_present) and no history;
// answers the copy's folder as text. A failure after the copy's folder exists removes it.
AppResult<std::string> project_duplicate_at(ProjectService& svc, const std::filesystem::path& folder,
                                            const std::filesystem::path& projects_dir);

// Re-points a track of the open project, as one undo step. Unless `force`, the new source must hold the
// same content ("project.relinkMismatch" {name}). "project.notOpen", "project.trackNotFound".
AppResult<ProjectView> project_relink_track(ProjectService& svc, const std::string& track_id,
                                            const TrackSource& source, bool force);

}  // namespace zv
