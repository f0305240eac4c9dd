// Project bodies: each decodes its arguments in order and calls the project area, answering its view.
// A change the service has committed stays when the engine push after it fails; that push's error is
// then the answer.
#include "app/src/commands/project_commands.h"

#include "app/src/commands/call.h"
#include "app/src/project/document_json.h"
#include "app/src/project/library_tracks.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_player.h"
#include "app/src/project/project_service.h"
#include "app/src/project/track_peaks.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

namespace {

// The single place where a project result becomes an answer: the view as JSON, or the error in its
// stead.
void answer_view(Call& call, AppResult<ProjectView>&& r) {
  call.answer(std::move(r), project_view_json);
}

// Used by apply, undo and redo, whose service calls change the document without being given the
// player, so the engine has to be brought in line here. Commands that pass the player to the
// project area, such as open and relink, use answer_view and must not need this step. A new
// command that changes the document without the player belongs here.
void answer_synced(ProjectContext& ctx, Call& call, AppResult<ProjectView>&& r) {
  answer_view(call, engine_sync_project_view(ctx.player, std::move(r)));
}

}  // namespace

// The projects folder is taken from the settings on every call, so a changed folder counts from
// the next listing. The scan and the listing are one step, and either's error fails the call.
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

// The discard flag is the caller's decision and is passed on as it came. The answer carries no
// view, as no project is open after a successful close.
void cmd_project_close(ProjectContext& ctx, Call& call) {
  ZV_ARG(discard, arg_bool(call.args(), "discard"));
  call.answer(project_close_for_player(ctx.projects, ctx.player, discard));
}

void cmd_project_save(ProjectContext& ctx, Call& call) {
  answer_view(call, project_save_with_transport(ctx.projects, ctx.player));
}

// Having no open project is an ordinary state, answered with null. The lookup returns an optional
// and no error, so there is no failure branch.
void cmd_project_current(ProjectContext& ctx, Call& call) {
  auto view = project_current_view(ctx.projects);
  if (!view) return call.ok_null();
  call.ok(project_view_json(*view));
}

// The caller sends the whole document and not a single change. It is decoded in full before the
// service is called, so a malformed one leaves the open project untouched.
void cmd_project_apply(ProjectContext& ctx, Call& call) {
  ZV_ARG(document, arg_required<Document>(call.args(), "document", document_decode));
  ZV_ARG(gesture, arg_opt_string(call.args(), "gesture"));
  // The document is moved because it can be large and is not read again here.
  answer_synced(ctx, call, project_apply_document(ctx.projects, std::move(document), gesture));
}

void cmd_project_undo(ProjectContext& ctx, Call& call) {
  answer_synced(ctx, call, project_state_undo(ctx.projects));
}

void cmd_project_redo(ProjectContext& ctx, Call& call) {
  answer_synced(ctx, call, project_state_redo(ctx.projects));
}

// The project is named by its path, so it need not be the open one. The result has two layers: an
// error fails the call, and a success may or may not carry a view.
void cmd_project_rename(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  auto renamed = project_rename_at(ctx.projects, path, name);
  if (!renamed.ok()) return call.fail(renamed.error());
  // The rename has succeeded at this point; null only says that there is no view to show for it.
  if (!renamed.value()) return call.ok_null();
  // The first value() opens the result and the star opens the optional inside it, which the two
  // tests above have made valid.
  call.ok(project_view_json(*renamed.value()));
}

// Answers the copy's text and not a view, so a caller that wants to work on the copy opens it with
// a separate command.
void cmd_project_duplicate(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  call.answer(project_duplicate_at(ctx.projects, path, settings_projects_dir(ctx.settings)),
              [](const std::string& copy) { return JsonValue(copy); });
}

// Takes the library besides the projects and the player. The force flag goes on undecided: whether
// a file is accepted for the track is settled in the project area, not here.
void cmd_project_relink(ProjectContext& ctx, Call& call) {
  ZV_ARG(track_id, arg_string(call.args(), "trackId"));
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(force, arg_bool(call.args(), "force"));
  answer_view(call, project_relink_to_file(ctx.projects, ctx.player, ctx.library, track_id, path, force));
}

void cmd_project_add_tracks(ProjectContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  answer_view(call, project_add_library_files(ctx.projects, ctx.player, ctx.library, ids));
}

// The track is named by its id alone, without a project path, so it is looked up through the
// project service. The peaks are answered as raw bytes, with errors handled apart.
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

// Hands the project to the player on request, with the flag saying whether playback starts at
// once. It answers success or an error and no view, since the document is not what the caller
// asked for.
void cmd_studio_load(ProjectContext& ctx, Call& call) {
  ZV_ARG(autoplay, arg_bool(call.args(), "autoplay"));
  call.answer(project_studio_load(ctx.projects, ctx.player, autoplay));
}

}  // namespace zv::commands
