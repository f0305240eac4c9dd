// The module commands: the list, the catalog refresh, the start of an install, rollback and uninstall.
#pragma once

#include <memory>

namespace zv {
class JobManager;
}
namespace zv::modules {
struct ModuleManager;
}

namespace zv::commands {

struct Call;

struct ModulesContext {
  JobManager& jobs;  // install jobs, and the busy test of every change of a module
  const std::shared_ptr<modules::ModuleManager>& modules;
};

void cmd_modules_list(ModulesContext& ctx, Call& call);
void cmd_modules_refresh(ModulesContext& ctx, Call& call);
void cmd_module_install(ModulesContext& ctx, Call& call);
void cmd_module_rollback(ModulesContext& ctx, Call& call);
void cmd_module_uninstall(ModulesContext& ctx, Call& call);

}  // namespace zv::commands
