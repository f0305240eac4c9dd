// Listening project bodies. Each step is one call of a service, which takes its own lock: another command
// may change or close the open project between two steps, so a step that needs it reads it again. A step
// that fails is the answer; what the steps before it did stays done.
#include "app/src/commands/listening_commands.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/src/commands/call.h"
#include "app/src/commands/project_commands.h"
#include "app/src/core/path_text.h"
#include "app/src/library/library_service.h"
#include "app/src/playlist/playlist_storage.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_service.h"
#include "app/src/repair/repair_runs.h"
#include "app/src/separation/results.h"

namespace zv::commands {
namespace fs = std::filesystem;

namespace {

using Names = std::map<std::string, std::string>;

const std::string& display_name(const Names& names, const std::string& key) {
  const auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

TrackSource source_of(const FileSummary& f) {
  return TrackSource{f.path, f.sha256, f.duration_ms, f.sample_rate, f.channels};
}

AppResult<TrackSource> probe(const LibraryService& library, const fs::path& path) {
  ZV_TRY_ASSIGN(TrackProbe p, media_probe_for_track(library, path));
  return TrackSource{std::move(p.path), std::move(p.sha256), p.duration_ms, p.sample_rate, p.channels};
}

AppResult<ProjectView> current(ProjectService& projects) {
  auto view = project_current_view(projects);
  if (!view) return app_err("project.notOpen");
  return std::move(*view);
}

AppResult<ProjectView> save(ListeningContext& ctx) {
  return project_save_current(ctx.projects, std::nullopt);
}

struct Opened {
  ProjectView view;
  bool created = false;
};

// The project of the origin key: the open one when it carries the key, else the newest folder of the
// projects folder that does, else a new one (empty).
AppResult<Opened> open_by_origin(ListeningContext& ctx, const std::string& key, const std::string& name) {
  const auto open = project_current_view(ctx.projects);
  bool created = false;
  if (!open || open->document.origin != key) {
    const fs::path dir = settings_projects_dir(ctx.settings);
    if (const auto found = project_find_by_origin(dir, key)) {
      ZV_TRY(project_switch_open(ctx.projects, ctx.player, *found));
    } else {
      ZV_TRY(project_switch_create(ctx.projects, ctx.player, dir, name, key));
      created = true;
    }
  }
  ZV_TRY_ASSIGN(ProjectView view, current(ctx.projects));
  return Opened{std::move(view), created};
}

// ---- repair_project

enum class Role { None, Original, Repaired, Removed };

// From the source alone, so that a renamed track keeps its role.
Role role_of(const RepairsState& repairs, const std::string& sha256, const TrackSource& source) {
  if (source.sha256 == sha256) return Role::Original;
  const fs::path path(source.path);
  if (!repair_path_in_file_folder(repairs, path, sha256)) return Role::None;
  const fs::path last = path.filename();
  if (last == "repaired.wav") return Role::Repaired;
  if (last == "removed.wav") return Role::Removed;
  return Role::None;
}

AppResult<ProjectView> repair_project(ListeningContext& ctx, std::int64_t file_id, const std::string& name,
                                      const Names& names) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(ctx.library, file_id));
  ZV_TRY_ASSIGN(Opened opened, open_by_origin(ctx, "sendra-mend:" + file.sha256, name));
  ProjectView view = std::move(opened.view);
  if (opened.created) {
    ZV_TRY(project_append_tracks(ctx.projects, {NewTrack{display_name(names, "original"), source_of(file)}}));
    ZV_TRY_ASSIGN(view, save(ctx));
  }

  const auto run = repair_latest_result(ctx.repairs, file.sha256);
  if (!run) return engine_sync_project_view(ctx.player, std::move(view));

  struct Output {
    Role role;
    const char* key;
    const char* file;
  };
  static constexpr Output kOutputs[] = {{Role::Repaired, "repaired", "repaired.wav"},
                                        {Role::Removed, "removed", "removed.wav"}};
  bool changed = false;
  for (const Output& out : kOutputs) {
    const fs::path path = fs::path(run->dir) / out.file;
    const Track* track = nullptr;
    for (const Track& t : view.document.tracks) {
      if (role_of(ctx.repairs, file.sha256, t.source) == out.role) {
        track = &t;
        break;
      }
    }
    if (track && path_eq(track->source.path, path)) continue;
    ZV_TRY_ASSIGN(const TrackSource source, probe(ctx.library, path));
    if (track) {
      // The older run's output: its content differs by nature.
      ZV_TRY_ASSIGN(view, project_relink_track(ctx.projects, track->id, source, true));
    } else {
      ZV_TRY_ASSIGN(view,
                    project_append_tracks(ctx.projects, {NewTrack{display_name(names, out.key), source}}));
    }
    changed = true;
  }
  if (!changed) return engine_sync_project_view(ctx.player, std::move(view));

  // Listen to the repaired file; the original and what was taken out stay at hand, muted.
  Document doc = view.document;
  for (Track& t : doc.tracks) {
    const Role role = role_of(ctx.repairs, file.sha256, t.source);
    if (role == Role::None) continue;
    t.mute = role != Role::Repaired;
    t.solo = false;
  }
  ZV_TRY(project_apply_document(ctx.projects, std::move(doc), std::nullopt));
  ZV_TRY_ASSIGN(view, save(ctx));
  ZV_TRY_ASSIGN(view, engine_sync_project_view(ctx.player, std::move(view)));
  repair_prune_other_runs(ctx.repairs, file.sha256, run->dir);
  return view;
}

// ---- loops_project

AppResult<ProjectView> loops_project(ListeningContext& ctx, std::int64_t file_id, const std::string& name,
                                     const Names& names) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(ctx.library, file_id));
  ZV_TRY_ASSIGN(Opened opened, open_by_origin(ctx, "tessor-slicer:" + file.sha256, name));
  ProjectView view = std::move(opened.view);
  if (opened.created) {
    ZV_TRY_ASSIGN(view, project_append_tracks(ctx.projects,
                                              {NewTrack{display_name(names, "original"), source_of(file)}}));
  }

  ZV_TRY_ASSIGN(const auto stems, library_file_stems(ctx.library, file_id));
  std::vector<NewTrack> add;
  for (const auto& [stem, path] : stems) {
    bool present = false;
    for (const Track& t : view.document.tracks) present = present || path_eq(t.source.path, path);
    if (present) continue;
    ZV_TRY_ASSIGN(TrackSource source, probe(ctx.library, path));
    add.push_back(NewTrack{display_name(names, stem), std::move(source)});
  }
  if (!opened.created && add.empty()) return engine_sync_project_view(ctx.player, std::move(view));
  if (!add.empty()) ZV_TRY(project_append_tracks(ctx.projects, add));
  ZV_TRY_ASSIGN(view, save(ctx));
  return engine_sync_project_view(ctx.player, std::move(view));
}

// ---- playlist_project

AppResult<ProjectView> playlist_project(ListeningContext& ctx, const std::string& id, const std::string& name,
                                        const std::string& track_name) {
  // The id becomes a folder name: checked before anything is read.
  if (!playlist_id_chars_ok(id)) return app_err("playlist.invalid");
  ZV_TRY_ASSIGN(const auto render, playlist_read_render(ctx.playlists, id));
  if (!render) return app_err("playlist.notRendered");

  ZV_TRY_ASSIGN(Opened opened, open_by_origin(ctx, "rondel-mix:" + id, name));
  ProjectView view = std::move(opened.view);
  const fs::path mix = fs::path(render->dir) / "mix.wav";
  const fs::path plan_folder = ctx.playlists.dir / id;
  const Track* track = nullptr;
  for (const Track& t : view.document.tracks) {
    if (path_within(plan_folder, t.source.path)) {
      track = &t;
      break;
    }
  }
  if (track && path_eq(track->source.path, mix)) return engine_sync_project_view(ctx.player, std::move(view));
  ZV_TRY_ASSIGN(const TrackSource source, probe(ctx.library, mix));
  if (track) {
    ZV_TRY(project_relink_track(ctx.projects, track->id, source, true));
  } else {
    ZV_TRY(project_append_tracks(ctx.projects, {NewTrack{track_name, source}}));
  }
  ZV_TRY_ASSIGN(view, save(ctx));
  ZV_TRY_ASSIGN(view, engine_sync_project_view(ctx.player, std::move(view)));
  playlist_prune_other_renders(ctx.playlists, id, render->dir);
  return view;
}

// ---- project_open_origin

AppResult<ProjectView> project_open_origin(ListeningContext& ctx, const std::string& origin,
                                           const std::string& name, const std::vector<std::int64_t>& ids) {
  const fs::path dir = settings_projects_dir(ctx.settings);
  if (const auto found = project_find_by_origin(dir, origin))
    return project_switch_open(ctx.projects, ctx.player, *found);
  // Every id resolved first: a bad one leaves no project behind.
  std::vector<NewTrack> tracks;
  tracks.reserve(ids.size());
  for (std::int64_t id : ids) {
    ZV_TRY_ASSIGN(FileSummary f, library_file_summary(ctx.library, id));
    tracks.push_back(NewTrack{f.name, source_of(f)});
  }
  ZV_TRY(project_switch_create(ctx.projects, ctx.player, dir, name, origin));
  ZV_TRY(project_append_tracks(ctx.projects, tracks));
  ZV_TRY_ASSIGN(ProjectView view, save(ctx));
  return engine_sync_project_view(ctx.player, std::move(view));
}

// ---- ai_separation_project

// A recorded folder serves only while it still holds a project: anything else there makes a new one.
bool holds_project(ProjectService& projects, const std::optional<std::string>& folder) {
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return false;
  return project_load_document(projects, *folder).ok();
}

AppResult<ProjectView> ai_separation_project(ListeningContext& ctx, const std::string& dir,
                                             const std::string& name, const Names& names) {
  ZV_TRY_ASSIGN(const Separation sep, separation_find(ctx.separations, dir));
  if (holds_project(ctx.projects, sep.project))
    return project_switch_open(ctx.projects, ctx.player, *sep.project);

  // Every track is probed before anything is created. Whether the original leads is decided once, here:
  // were the source looked at again later, a file that came or went meanwhile would put the mute on a
  // stem.
  std::vector<NewTrack> tracks;
  std::error_code ec;
  const bool with_original = !sep.source_path.empty() && fs::is_regular_file(sep.source_path, ec);
  if (with_original) {
    ZV_TRY_ASSIGN(TrackSource source, probe(ctx.library, sep.source_path));
    tracks.push_back(NewTrack{display_name(names, "original"), std::move(source)});
  }
  std::vector<std::string> stems = sep.stems;
  stems_sort_for_project(stems);
  for (const std::string& stem : stems) {
    const fs::path file = fs::path(sep.dir) / (stem + ".wav");
    // A stem gone since the result was read: the result no longer is one.
    if (!fs::is_regular_file(file, ec)) return app_err("ai.separationMissing");
    ZV_TRY_ASSIGN(TrackSource source, probe(ctx.library, file));
    tracks.push_back(NewTrack{display_name(names, stem), std::move(source)});
  }

  ZV_TRY(project_switch_create(ctx.projects, ctx.player, settings_projects_dir(ctx.settings), name,
                               std::nullopt));
  ZV_TRY_ASSIGN(ProjectView view, project_append_tracks(ctx.projects, tracks));
  if (with_original && !view.document.tracks.empty()) {
    Document doc = view.document;
    doc.tracks.front().mute = true;
    ZV_TRY(project_apply_document(ctx.projects, std::move(doc), std::nullopt));
  }
  ZV_TRY_ASSIGN(view, save(ctx));
  ZV_TRY(separation_set_project(ctx.separations, sep.dir, view.path));
  return engine_sync_project_view(ctx.player, std::move(view));
}

void answer_view(Call& call, AppResult<ProjectView>&& r) {
  call.answer(std::move(r), project_view_json);
}

}  // namespace

void cmd_project_open_origin(ListeningContext& ctx, Call& call) {
  ZV_ARG(origin, arg_string(call.args(), "origin"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  answer_view(call, project_open_origin(ctx, origin, name, ids));
}

void cmd_repair_project(ListeningContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  answer_view(call, repair_project(ctx, file_id, name, names));
}

void cmd_loops_project(ListeningContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  answer_view(call, loops_project(ctx, file_id, name, names));
}

void cmd_playlist_project(ListeningContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(track, arg_string(call.args(), "track"));
  answer_view(call, playlist_project(ctx, id, name, track));
}

void cmd_ai_separation_project(ListeningContext& ctx, Call& call) {
  ZV_ARG(dir, arg_string(call.args(), "dir"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  answer_view(call, ai_separation_project(ctx, dir, name, names));
}

}  // namespace zv::commands
