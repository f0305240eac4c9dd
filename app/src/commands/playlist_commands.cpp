// Playlist bodies: the job-starting playlist_measure and playlist_render, playlist_latest, the cached
// loudness of songs and the removal of a plan's renders (the files projects use stay).
#include "app/src/commands/playlist_commands.h"

#include "app/src/commands/call.h"
#include "app/src/playlist/playlist_jobs.h"
#include "app/src/playlist/playlist_start.h"
#include "app/src/playlist/playlist_storage.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv::commands {

// Answers the id of the queued job and not the loudness itself, which cmd_playlist_loudness reads
// from the cache.
void cmd_playlist_measure(PlaylistContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  call.answer(playlist_measure_start(ctx.jobs, ctx.library, ctx.playlists, ids),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_playlist_render(PlaylistContext& ctx, Call& call) {
  ZV_ARG(plan, arg_required<PlaylistPlan>(call.args(), "plan", playlist_plan_from_value));
  call.answer(playlist_render_start(ctx.jobs, ctx.library, ctx.playlists, plan),
              [](std::int64_t id) { return JsonValue(id); });
}

// A plan without a stored render answers an empty JSON value; only a failed read is an error.
void cmd_playlist_latest(PlaylistContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(playlist_read_render(ctx.playlists, id), [](const std::optional<PlaylistRender>& r) {
    return r ? playlist_render_to_json(*r) : JsonValue();
  });
}

void cmd_playlist_loudness(PlaylistContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  call.answer(playlist_loudness_of(ctx.library, ctx.playlists, ids),
              [](const std::vector<std::optional<SongLoudness>>& songs) {
                JsonValue out = JsonValue::array();
                // A song without a cached loudness keeps its place as an empty value, so three
                // songs with the middle one unmeasured give three entries and the third stays at
                // index 2.
                for (const auto& cached : songs)
                  out.push(cached ? song_loudness_to_json(*cached) : JsonValue());
                return out;
              });
}

// Collects the files that projects still use before it asks for the removal, because the removal
// needs that list to know what to leave in place.
void cmd_playlist_forget(PlaylistContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  std::vector<std::filesystem::path> linked;
  // The id is tested before it is joined to the playlists folder, since a path join with
  // separators or an absolute path could point elsewhere. The callback is tested because calling
  // an empty std::function throws. If either test fails, the list stays empty and playlist_forget
  // is still called with the id.
  if (playlist_id_chars_ok(id) && ctx.linked_sources) linked = ctx.linked_sources(ctx.playlists.dir / id);
  // {"kept": [...]}: the files left in place because a project's track names them.
  call.answer(playlist_forget(ctx.jobs, ctx.playlists, id, linked),
              [](const std::vector<std::filesystem::path>& kept) {
                // Starts as an array, so a removal that kept nothing answers {"kept": []} and the
                // caller can always loop over it.
                JsonValue files = JsonValue::array();
                for (const auto& p : kept) files.push(path_text(p));
                JsonValue o = JsonValue::object();
                o.set("kept", std::move(files));
                return o;
              });
}

}  // namespace zv::commands
