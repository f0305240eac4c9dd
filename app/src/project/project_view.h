// The open project as the front end sees it, where its track sources lie, and what the player reads of
// it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/player/player_project.h"
#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct ProjectView {
  std::string path;  // the project folder as text
  Document document;
  bool dirty = false;
  bool can_undo = false;
  bool can_redo = false;
  std::optional<std::int64_t> saved_at;
  std::optional<std::int64_t> autosaved_at;
  std::optional<AppError> autosave_error;
  std::optional<std::int64_t> recoverable;
  std::vector<std::string> missing;         // ids of the tracks whose source is not present, in order
  std::vector<std::string> unlisted_takes;  // takes no document lists, offered ("media/<name>")
};

// {"path", "document", "dirty", "canUndo", "canRedo", "savedAt", "autosavedAt", "autosaveError",
// "recoverable", "missing", "unlistedTakes"}.
JsonValue project_view_json(const ProjectView& v);
// The same as compact text: the answer of the project commands and the "project:state" payload.
std::string project_view_to_json(const ProjectView& v);

// Where a track source lies: an absolute path unchanged, a relative one joined to the project folder.
// A relative path with a ".." component would leave the folder (archives carry any path): nothing.
std::optional<std::filesystem::path> project_resolve_source(const std::filesystem::path& folder,
                                                            const std::string& source_path);
// True when the source resolves to an existing regular file (links followed).
bool project_source_present(const std::filesystem::path& folder, const std::string& source_path);
// The ids of the tracks whose source is not present, in track order: not a regular file, a file of a
// kernel view (path_on_pseudo_file_system), or the very file
// an archive import found with other content than the track records (kept in the folder's
// "sources-unverified.json").
std::vector<std::string> project_missing_tracks(const std::filesystem::path& folder, const Document& doc);

// What the player needs of a view: the present tracks with their resolved paths, and the whole mix.
ProjectPlayback project_playback(const ProjectView& v);

}  // namespace zv
