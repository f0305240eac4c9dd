// Listening project bodies: each decodes its arguments in order, calls the listening area and answers
// the project's view.
#include "app/src/commands/listening_commands.h"

#include "app/src/commands/call.h"

namespace zv::commands {

namespace {

// Gives the project commands below one answer shape: the view as JSON, or the error the listening
// area returned. It takes the result as an rvalue, so callers pass a fresh call result straight in
// and the view is moved on.
void answer_view(Call& call, AppResult<ProjectView>&& r) {
  call.answer(std::move(r), project_view_json);
}

}  // namespace

// The origin is free text at this level. It is passed on unchecked against any list of known
// origins, together with the name and the library files.
void cmd_project_open_origin(ListeningContext& ctx, Call& call) {
  ZV_ARG(origin, arg_string(call.args(), "origin"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(ids, arg_file_ids(call.args(), "fileIds"));
  answer_view(call, origin_project(ctx, origin, name, ids));
}

// The names arrive as a map from string to string and go on whole; no key is looked up or required
// here.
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

// The source is a folder and not a library file id. It is decoded as a path, then handed over as
// its native string, which is what the listening area takes.
void cmd_ai_separation_project(ListeningContext& ctx, Call& call) {
  ZV_ARG(dir, arg_path(call.args(), "dir"));
  ZV_ARG(name, arg_string(call.args(), "name"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  answer_view(call, separation_project(ctx, dir.native(), name, names));
}

}  // namespace zv::commands
