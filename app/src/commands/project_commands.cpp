// Project bodies: each decodes its arguments in order and calls the project service, the library and the
// player one after another, holding no lock of its own. A change the service has committed stays when a
// later step (the engine push) fails; that step's error is then the answer.
#include "app/src/commands/project_commands.h"

#include <sys/stat.h>

#include "app/src/commands/call.h"
#include "app/src/core/path_text.h"
#include "app/src/library/library_peaks.h"
#include "app/src/library/library_service.h"
#include "app/src/player/player_project.h"
#include "app/src/project/document_json.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"
#include "app/src/settings/settings.h"

namespace zv::commands {
namespace fs = std::filesystem;

namespace {

void answer_view(Call& call, AppResult<ProjectView>&& r) {
  call.answer(std::move(r), project_view_json);
}

AppError missing_source(const std::string& path) {
  return app_error_new("library.missing").with("path", path);
}

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The peaks stored under a content hash, when they fit the frame count.
std::optional<std::vector<std::uint8_t>> stored_peaks(const LibraryService& lib, const std::string& sha256,
                                                      std::optional<std::uint64_t> frames) {
  if (sha256.empty()) return std::nullopt;
  auto bytes = read_whole_file(library_peaks_cache_path(lib, sha256));
  if (!bytes.ok()) return std::nullopt;
  if (frames) {
    const std::uint64_t want = peak_count_for_frames(*frames);
    const std::uint64_t have = bytes.value().size();
    if (have + 1 < want || have > want + 1) return std::nullopt;
  }
  return std::vector<std::uint8_t>(bytes.value().begin(), bytes.value().end());
}

// The sync step with the player alone.
AppResult<ProjectView> synced(Player& player, AppResult<ProjectView>&& r) {
  if (!r.ok()) return r;
  ZV_TRY(player_sync_project(player, project_playback(r.value())));
  return r;
}

void answer_synced(ProjectContext& ctx, Call& call, AppResult<ProjectView>&& r) {
  answer_view(call, synced(ctx.player, std::move(r)));
}

// Each body below sees only the services it uses.

AppResult<ProjectView> project_relink(ProjectService& projects, Player& player, const LibraryService& library,
                                      const std::string& track_id, const fs::path& path, bool force) {
  // A relative path would be read against the project folder later: pin it down now.
  ZV_TRY_ASSIGN(const fs::path file, path_normalize_absolute(path));
  ZV_TRY_ASSIGN(TrackProbe p, media_probe_for_track(library, file));
  const TrackSource source{std::move(p.path), std::move(p.sha256), p.duration_ms, p.sample_rate, p.channels};
  return synced(player, project_relink_track(projects, track_id, source, force));
}

AppResult<ProjectView> project_add_tracks(ProjectService& projects, Player& player,
                                          const LibraryService& library,
                                          const std::vector<std::int64_t>& ids) {
  std::vector<NewTrack> items;
  items.reserve(ids.size());
  for (std::int64_t id : ids) {
    ZV_TRY_ASSIGN(FileSummary f, library_file_summary(library, id));
    items.push_back(NewTrack{std::move(f.name), TrackSource{std::move(f.path), std::move(f.sha256),
                                                            f.duration_ms, f.sample_rate, f.channels}});
  }
  return synced(player, project_append_tracks(projects, items));
}

AppResult<std::vector<std::uint8_t>> project_track_peaks(ProjectService& projects,
                                                         const LibraryService& library,
                                                         const std::string& track_id) {
  ZV_TRY_ASSIGN(const TrackSourceLookup t, project_track_source_lookup(projects, track_id));
  std::optional<std::uint64_t> frames;
  if (t.sample_rate > 0 && t.duration_ms >= 0)
    frames = static_cast<std::uint64_t>(
        static_cast<double>(t.duration_ms) * static_cast<double>(t.sample_rate) / 1000.0 + 0.5);
  if (auto bytes = stored_peaks(library, t.sha256, frames)) return std::move(*bytes);
  if (!t.path || !regular_file(*t.path)) return Err{missing_source(t.source_path)};
  // The file at the path may no longer hold the content the track records: the probe hashes what is
  // there and keeps its peaks under that hash, never under the track's.
  ZV_TRY_ASSIGN(const TrackProbe probe, media_probe_for_track(library, *t.path));
  if (auto bytes = stored_peaks(library, probe.sha256, std::nullopt)) return std::move(*bytes);
  return audio_file_peaks_cached(library, probe.sha256, *t.path, std::nullopt);
}

}  // namespace

fs::path settings_projects_dir(const SettingsState& settings) {
  return fs::path(settings.get().projects_dir);
}

AppResult<ProjectView> engine_sync_project_view(Player& player, ProjectView view) {
  return synced(player, std::move(view));
}

void cmd_projects_list(ProjectContext& ctx, Call& call) {
  call.answer(projects_scan_and_list(ctx.projects, settings_projects_dir(ctx.settings)),
              project_summaries_json);
}

void cmd_project_create(ProjectContext& ctx, Call& call) {
  ZV_ARG(name, arg_string(call.args(), "name"));
  answer_view(call, project_switch_create(ctx.projects, ctx.player, settings_projects_dir(ctx.settings), name,
                                          std::nullopt));
}

void cmd_project_open(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  answer_view(call, project_switch_open(ctx.projects, ctx.player, path));
}

void cmd_project_close(ProjectContext& ctx, Call& call) {
  ZV_ARG(discard, arg_bool(call.args(), "discard"));
  auto closed = project_close_current(ctx.projects, discard);
  if (!closed.ok()) return call.fail(closed.error());
  if (closed.value()) player_unload_project(ctx.player, *closed.value());
  call.ok_null();
}

void cmd_project_save(ProjectContext& ctx, Call& call) {
  std::optional<TransportSnapshot> transport;
  if (auto view = project_current_view(ctx.projects))
    transport = player_project_position(ctx.player, view->path);
  answer_view(call, project_save_current(ctx.projects, transport));
}

void cmd_project_current(ProjectContext& ctx, Call& call) {
  auto view = project_current_view(ctx.projects);
  if (!view) return call.ok_null();
  call.ok(project_view_json(*view));
}

void cmd_project_apply(ProjectContext& ctx, Call& call) {
  ZV_ARG(document, arg_required<Document>(call.args(), "document", document_decode));
  ZV_ARG(gesture, arg_opt_string(call.args(), "gesture"));
  answer_synced(ctx, call, project_apply_document(ctx.projects, std::move(document), gesture));
}

void cmd_project_undo(ProjectContext& ctx, Call& call) {
  answer_synced(ctx, call, project_state_undo(ctx.projects));
}

void cmd_project_redo(ProjectContext& ctx, Call& call) {
  answer_synced(ctx, call, project_state_redo(ctx.projects));
}

void cmd_project_rename(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  auto renamed = project_rename_at(ctx.projects, path, name);
  if (!renamed.ok()) return call.fail(renamed.error());
  if (!renamed.value()) return call.ok_null();
  call.ok(project_view_json(*renamed.value()));
}

void cmd_project_duplicate(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  call.answer(project_duplicate_at(ctx.projects, path, settings_projects_dir(ctx.settings)),
              [](const std::string& copy) { return JsonValue(copy); });
}

void cmd_project_relink(ProjectContext& ctx, Call& call) {
  ZV_ARG(track_id, arg_string(call.args(), "trackId"));
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(force, arg_bool(call.args(), "force"));
  answer_view(call, project_relink(ctx.projects, ctx.player, ctx.library, track_id, path, force));
}

void cmd_project_add_tracks(ProjectContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  answer_view(call, project_add_tracks(ctx.projects, ctx.player, ctx.library, ids));
}

void cmd_project_track_peaks(ProjectContext& ctx, Call& call) {
  ZV_ARG(track_id, arg_string(call.args(), "trackId"));
  auto bytes = project_track_peaks(ctx.projects, ctx.library, track_id);
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

void cmd_project_forget(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  call.answer(project_forget_path(ctx.projects, path));
}

void cmd_studio_load(ProjectContext& ctx, Call& call) {
  ZV_ARG(autoplay, arg_bool(call.args(), "autoplay"));
  auto view = project_current_view(ctx.projects);
  if (!view) return call.fail(app_error_new("project.notOpen"));
  const Document& d = view->document;
  call.answer(player_load_project(ctx.player, project_playback(*view), autoplay, d.playhead, d.looped));
}

}  // namespace zv::commands
