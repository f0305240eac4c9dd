// The command vocabulary: each row names a command, how it runs and what it reads before its
// arguments. Matching is exact and case-sensitive over whole names.
#pragma once

#include <span>
#include <string_view>

namespace zv::commands {

struct Call;

enum class Shape { Direct, Sync, Async };

// A body decodes its arguments from the call, runs, and answers through the call's responder.
using Body = void (*)(Call&);

struct CommandSpec {
  std::string_view name;
  Shape shape = Shape::Direct;
  bool takes_core = false;  // reads the managed Core (its command contexts) before its arguments
  bool takes_app = false;   // also receives the application handle
  Body body = nullptr;      // nullptr: answered "app.notBuilt"
};

std::span<const CommandSpec> command_table();

// nullptr when the name is not one of ours.
const CommandSpec* command_find(std::string_view name);

}  // namespace zv::commands
