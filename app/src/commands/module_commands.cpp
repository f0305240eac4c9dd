// Module bodies: each runs the module system's operation to its end and answers the fresh module list,
// except module_install, which answers the id of the install job it queued.
#include "app/src/commands/module_commands.h"

#include "app/src/commands/call.h"
#include "app/src/modules/install_job.h"
#include "app/src/modules/module_removal.h"
#include "app/src/modules/module_view.h"

namespace zv::commands {

namespace {

// The view after an operation that succeeded; its error otherwise, and no view.
void answer_view(ModulesContext& ctx, Call& call, AppResult<void>&& r) {
  if (!r.ok()) return call.fail(r.error());
  call.ok(modules::modules_view_to_json(modules::modules_view(*ctx.modules)));
}

}  // namespace

void cmd_modules_list(ModulesContext& ctx, Call& call) {
  answer_view(ctx, call, Ok{});
}

void cmd_modules_refresh(ModulesContext& ctx, Call& call) {
  answer_view(ctx, call, modules::modules_catalog_refresh(*ctx.modules));
}

void cmd_module_install(ModulesContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(modules::module_install_body(ctx.jobs, ctx.modules, id),
              [](std::int64_t job) { return JsonValue(job); });
}

void cmd_module_rollback(ModulesContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  answer_view(ctx, call, modules::module_rollback_body(ctx.jobs, *ctx.modules, id));
}

void cmd_module_uninstall(ModulesContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  answer_view(ctx, call, modules::module_uninstall_body(ctx.jobs, *ctx.modules, id));
}

}  // namespace zv::commands
