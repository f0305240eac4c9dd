// One accepted command call as a body sees it: its arguments, the command contexts (for commands that
// read Core) and the ways to answer. A body answers exactly once; the responder answers for it if it
// forgets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/src/commands/command_table.h"
#include "app/src/core/command_args.h"
#include "app/src/core/events.h"
#include "app/src/shell/ipc.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::commands {

struct CommandContexts;

struct Call {
  const CommandSpec& spec;
  shell::CommandRequest request;
  std::shared_ptr<CommandContexts> contexts;  // set for the commands that read Core

  const shell::AppHandle& app() const { return *request.origin; }
  // The calling window's events, for a body that reports after it answered (from another thread).
  EventEmitter emitter() const;
  CommandArgs args() const { return CommandArgs{spec.name, &request.payload.json, request.payload.is_bytes}; }

  void ok(const JsonValue& v);
  void ok_null();
  void ok_text(std::string json_text);  // a value its owner already wrote as JSON text
  void ok_bytes(std::vector<uint8_t> bytes);
  void fail(const AppError& e);          // the error's {"code","params"} object
  void reject(const std::string& text);  // a plain-text rejection (arguments, state)

  // Answers a body's result: its value written as JSON, or its error.
  template <typename T, typename ToJson>
  void answer(AppResult<T>&& r, ToJson&& to_json) {
    if (!r.ok()) return fail(r.error());
    ok(to_json(r.value()));
  }
  void answer(AppResult<void>&& r) {
    if (!r.ok()) return fail(r.error());
    ok_null();
  }
};

// Reads one argument into `var`, or rejects the call and returns from the body.
#define ZV_ARG(var, expr)                                 \
  auto ZV_CONCAT(var, _arg) = (expr);                     \
  if (!ZV_CONCAT(var, _arg).ok()) {                       \
    call.reject(std::move(ZV_CONCAT(var, _arg)).error()); \
    return;                                               \
  }                                                       \
  auto var = std::move(ZV_CONCAT(var, _arg)).value()

}  // namespace zv::commands
