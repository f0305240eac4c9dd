#include "app/src/commands/update_commands.h"

#include "app/src/commands/call.h"
#include "app/src/core/app_version.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/update/pending_update.h"
#include "app/src/update/update_endpoint.h"
#include "app/src/update/update_install.h"
#include "app/src/update/update_job.h"
#include "app/src/update/update_service.h"

namespace zv::commands {

void cmd_update_check(UpdateContext& ctx, Call& call) {
  const std::string current = app_version();
  auto found = update::update_find_release(current);
  if (!found.ok()) return call.fail(found.error());
  JsonValue view = JsonValue::object();
  view.set("configured", update::update_endpoint().has_value());
  view.set("current", current);
  const auto& release = found.value();
  view.set("available", release ? JsonValue(release->version) : JsonValue());
  view.set("notes", release && release->notes ? JsonValue(*release->notes) : JsonValue());
  const auto ready = ctx.pending->version();
  view.set("ready", ready ? JsonValue(*ready) : JsonValue());
  call.ok(view);
}

void cmd_update_download(UpdateContext& ctx, Call& call) {
  // A download still queued or running is answered instead of a second one.
  auto queued = ctx.jobs.enqueue_unless_active(update::update_make_download_job(app_version(), ctx.pending),
                                               JobGuard{{update::kUpdateJobKind}, nullptr});
  if (!queued.ok()) return call.fail(queued.error());
  const auto& q = queued.value();
  call.ok(JsonValue(q.queued ? *q.queued : q.busy->id));
}

void cmd_update_install(UpdateContext& ctx, Call& call) {
  update::InstallExit exit;
  exit.args = update::update_own_arguments();
  exit.before_exit = ctx.before_exit;
  // Returns only when nothing was started.
  call.fail(update::update_install_pending(*ctx.pending, exit));
}

}  // namespace zv::commands
