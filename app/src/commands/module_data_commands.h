// The small key-value store of the modules that run in the page. The module id is the caller's text: the
// back end cannot tell which module calls, so the id is a namespace and nothing more.
#pragma once

namespace zv {
class Store;
}

namespace zv::commands {

struct Call;

struct ModuleDataContext {
  Store& store;
};

void cmd_module_data_get(ModuleDataContext& ctx, Call& call);
void cmd_module_data_set(ModuleDataContext& ctx, Call& call);

}  // namespace zv::commands
