// The bodies over the open project's stored states: the recovery offer of an autosave and the versions.
// A recovered or restored document is pushed into the engine after the change is committed; the push's
// error is then the answer and the change stays made.
#include "app/src/commands/project_version_commands.h"

#include "app/src/commands/call.h"
#include "app/src/project/project_autosave.h"
#include "app/src/project/project_player.h"
#include "app/src/project/project_versions.h"

namespace zv::commands {

namespace {

JsonValue versions_json(const std::vector<VersionInfo>& list) {
  JsonValue a = JsonValue::array();
  for (const VersionInfo& v : list) a.push(version_info_to_json(v));
  return a;
}

void answer_pushed(ProjectContext& ctx, Call& call, AppResult<ProjectView>&& r) {
  call.answer(engine_sync_project_view(ctx.player, std::move(r)), project_view_json);
}

}  // namespace

void cmd_project_recover(ProjectContext& ctx, Call& call) {
  ZV_ARG(accept, arg_bool(call.args(), "accept"));
  answer_pushed(ctx, call, project_recover_autosave(ctx.projects, accept));
}

void cmd_project_versions(ProjectContext& ctx, Call& call) {
  call.answer(project_list_versions(ctx.projects), versions_json);
}

void cmd_project_version_create(ProjectContext& ctx, Call& call) {
  ZV_ARG(label, arg_string(call.args(), "label"));
  call.answer(project_add_version(ctx.projects, label), versions_json);
}

void cmd_project_version_restore(ProjectContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  answer_pushed(ctx, call, project_restore_version(ctx.projects, id));
}

}  // namespace zv::commands
