// The self-update commands: the check, the start of a download job, and the install.
#pragma once

#include <functional>
#include <memory>

namespace zv {
class JobManager;
}
namespace zv::update {
class PendingUpdateSlot;
}

namespace zv::commands {

struct Call;

struct UpdateContext {
  JobManager& jobs;
  const std::shared_ptr<update::PendingUpdateSlot>& pending;
  // What the program does before it ends once an installer has started (autosave, lock, database).
  std::function<void()> before_exit;
};

void cmd_update_check(UpdateContext& ctx, Call& call);
void cmd_update_download(UpdateContext& ctx, Call& call);
void cmd_update_install(UpdateContext& ctx, Call& call);

}  // namespace zv::commands
