// Module data bodies: one statement each through the store, which also applies the size limits.
#include "app/src/commands/module_data_commands.h"

#include "app/src/commands/call.h"
#include "app/src/store/module_data.h"

namespace zv::commands {

void cmd_module_data_get(ModuleDataContext& ctx, Call& call) {
  ZV_ARG(module, arg_string(call.args(), "module"));
  ZV_ARG(key, arg_string(call.args(), "key"));
  call.answer(db_module_data_get(ctx.store, module, key),
              [](const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(); });
}

void cmd_module_data_set(ModuleDataContext& ctx, Call& call) {
  ZV_ARG(module, arg_string(call.args(), "module"));
  ZV_ARG(key, arg_string(call.args(), "key"));
  ZV_ARG(value, arg_opt_string(call.args(), "value"));
  call.answer(db_module_data_put(ctx.store, module, key, value));
}

}  // namespace zv::commands
