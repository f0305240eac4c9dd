// Playlist bodies: the job-starting playlist_measure and playlist_render, playlist_latest, the cached
// loudness of songs and the removal of a plan's renders.
#include "app/src/commands/playlist_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/playlist/playlist_jobs.h"
#include "app/src/playlist/playlist_storage.h"

namespace zv::commands {

namespace {

const JobGuard& render_guard() {
  static const JobGuard guard{{kPlaylistRenderKind}, nullptr};
  return guard;
}

AppResult<std::int64_t> playlist_measure(JobManager& jobs, const LibraryService& library,
                                         const PlaylistsState& state, const std::vector<std::int64_t>& ids) {
  ZV_TRY_ASSIGN(std::vector<PlaylistSong> songs, playlist_lookup_songs(library, ids));
  return jobs.enqueue(playlist_make_measure_job(state, std::move(songs)));
}

AppResult<std::int64_t> playlist_render(JobManager& jobs, const LibraryService& library,
                                        const PlaylistsState& state, const PlaylistPlan& plan) {
  // Refused before the plan is looked at, so that a busy render is the answer whatever the plan; the
  // enqueue looks again under the job manager's lock, so that a call racing this one is refused too.
  for (const JobView& v : jobs.list_snapshot()) {
    if (v.kind == kPlaylistRenderKind && job_state_unfinished(v.state)) return app_err("playlist.busy");
  }
  ZV_TRY_ASSIGN(JobTask task, playlist_render_prepare(state, library, plan));
  ZV_TRY_ASSIGN(GuardedEnqueue queued, jobs.enqueue_unless_active(std::move(task), render_guard()));
  if (!queued.queued) return app_err("playlist.busy");
  return *queued.queued;
}

// One element per id, in order; the first id without a library row fails the whole list.
AppResult<JsonValue> playlist_loudness(const LibraryService& library, const PlaylistsState& state,
                                       const std::vector<std::int64_t>& ids) {
  JsonValue out = JsonValue::array();
  for (std::int64_t id : ids) {
    ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(library, id));
    const auto cached = playlist_cached_loudness(state, file.sha256);
    out.push(cached ? song_loudness_to_json(*cached) : JsonValue());
  }
  return out;
}

}  // namespace

void cmd_playlist_measure(PlaylistContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  call.answer(playlist_measure(ctx.jobs, ctx.library, ctx.playlists, ids),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_playlist_render(PlaylistContext& ctx, Call& call) {
  ZV_ARG(plan, arg_required<PlaylistPlan>(call.args(), "plan", playlist_plan_from_value));
  call.answer(playlist_render(ctx.jobs, ctx.library, ctx.playlists, plan),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_playlist_latest(PlaylistContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(playlist_read_render(ctx.playlists, id), [](const std::optional<PlaylistRender>& r) {
    return r ? playlist_render_to_json(*r) : JsonValue();
  });
}

void cmd_playlist_loudness(PlaylistContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  call.answer(playlist_loudness(ctx.library, ctx.playlists, ids), [](const JsonValue& v) { return v; });
}

void cmd_playlist_forget(PlaylistContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(playlist_forget(ctx.jobs, ctx.playlists, id));
}

}  // namespace zv::commands
