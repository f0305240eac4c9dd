/*
 * Hands the three update requests to the update functions and turns their results into the call's
 * answer. All three work on the same pending slot.
 */
#include "app/src/commands/update_commands.h"

#include "app/src/commands/call.h"
#include "app/src/update/pending_update.h"
#include "app/src/update/update_install.h"
#include "app/src/update/update_requests.h"

namespace zv::commands {

void cmd_update_check(UpdateContext& ctx, Call& call) {
  call.answer(update::update_check(*ctx.pending), update::update_check_to_json);
}

void cmd_update_download(UpdateContext& ctx, Call& call) {
  // The job gets the shared pointer itself, not just the slot, and the answer is the job's id as a
  // bare number.
  call.answer(update::update_download_start(ctx.jobs, ctx.pending),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_update_install(UpdateContext& ctx, Call& call) {
  update::InstallExit exit;
  exit.args = update::update_own_arguments();
  exit.before_exit = ctx.before_exit;
  // Returns only when nothing was started.
  call.fail(update::update_install_pending(*ctx.pending, exit));
}

}  // namespace zv::commands
