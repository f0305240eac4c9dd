// The repair tool's listening project. A track's role comes from its source alone (the file's own
// content, or the file name of an output in the file's repair folder), so that a renamed track keeps
// its role.
#include <filesystem>
#include <optional>
#include <utility>

#include "app/src/library/library_service.h"
#include "app/src/listening/listening_projects.h"
#include "app/src/listening/listening_steps.h"
#include "app/src/listening/origins.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/repair/repair_runs.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

enum class Role { None, Original, Repaired, Removed };

// What a run writes, by role: the name of its track's role and its file in the run's folder.
struct Output {
  Role role;
  const char* key;
  const char* file;
};
constexpr Output kOutputs[] = {{Role::Repaired, "repaired", "repaired.wav"},
                               {Role::Removed, "removed", "removed.wav"}};

Role role_of(const RepairsState& repairs, const std::string& sha256, const TrackSource& source) {
  if (source.sha256 == sha256) return Role::Original;
  const fs::path path(source.path);
  if (!repair_path_in_file_folder(repairs, path, sha256)) return Role::None;
  const fs::path last = path.filename();
  for (const Output& out : kOutputs)
    if (last == out.file) return out.role;
  return Role::None;
}

}  // namespace

AppResult<ProjectView> repair_project(ListeningServices& s, std::int64_t file_id, const std::string& name,
                                      const TrackNames& names) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(s.library, file_id));
  ZV_TRY_ASSIGN(OpenedListening opened,
                listening_open_by_origin(s, listening_origin(kRepairOrigin, file.sha256), name));
  ProjectView view = std::move(opened.view);
  if (opened.created) {
    ZV_TRY(project_append_tracks(
        s.projects, {NewTrack{listening_track_name(names, "original"), track_source_of_file(file)}}));
    ZV_TRY_ASSIGN(view, listening_save(s.projects));
  }

  const auto run = repair_latest_result(s.repairs, file.sha256);
  if (!run) return engine_sync_project_view(s.player, std::move(view));

  bool changed = false;
  for (const Output& out : kOutputs) {
    const fs::path path = fs::path(run->dir) / out.file;
    const Track* track = nullptr;
    for (const Track& t : view.document.tracks) {
      if (role_of(s.repairs, file.sha256, t.source) == out.role) {
        track = &t;
        break;
      }
    }
    if (track && path_eq(track->source.path, path)) continue;
    ZV_TRY_ASSIGN(const TrackSource source, track_source_probe(s.library, path));
    if (track) {
      // The older run's output: its content differs by nature.
      ZV_TRY_ASSIGN(view, project_relink_track(s.projects, track->id, source, true));
    } else {
      ZV_TRY_ASSIGN(
          view, project_append_tracks(s.projects, {NewTrack{listening_track_name(names, out.key), source}}));
    }
    changed = true;
  }
  if (!changed) return engine_sync_project_view(s.player, std::move(view));

  // Listen to the repaired file; the original and what was taken out stay at hand, muted.
  Document doc = view.document;
  for (Track& t : doc.tracks) {
    const Role role = role_of(s.repairs, file.sha256, t.source);
    if (role == Role::None) continue;
    t.mute = role != Role::Repaired;
    t.solo = false;
  }
  ZV_TRY(project_apply_document(s.projects, std::move(doc), std::nullopt));
  ZV_TRY_ASSIGN(view, listening_save(s.projects));
  ZV_TRY_ASSIGN(view, engine_sync_project_view(s.player, std::move(view)));
  repair_prune_other_runs(s.repairs, file.sha256, run->dir);
  return view;
}

}  // namespace zv
