/*
 * Finds the row for a request's name and runs its body with a Call that carries the row, the
 * request and, where the row asks for them, the command contexts. Direct and sync rows finish
 * before command_dispatch returns; async ones run later as a task of the shared runtime. Both ways
 * meet in run_call, which checks the contexts, then the body, and turns an escaping exception into
 * a rejection. Bodies answer through the Call methods, which pass the result to the request's
 * responder.
 */
#include "app/src/commands/dispatch.h"

#include <exception>
#include <memory>

#include "app/src/commands/call.h"
#include "app/src/commands/command_contexts.h"
#include "app/src/shell/app_handle.h"
#include "app/src/shell/task_runtime.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::commands {

void Call::ok(const JsonValue& v) {
  request.responder.ok_json(json_write(v));
}
void Call::ok_null() {
  request.responder.ok_json("null");
}
// The text goes out as it is, so it must already be valid JSON; a plain string has to go through
// ok to be quoted.
void Call::ok_text(std::string json_text) {
  request.responder.ok_json(std::move(json_text));
}
void Call::ok_bytes(std::vector<uint8_t> bytes) {
  request.responder.ok_bytes(std::move(bytes));
}
void Call::fail(const AppError& e) {
  request.responder.err_json(job_error_serialize(e));
}
void Call::reject(const std::string& text) {
  request.responder.err_text(text);
}
// The function holds its own copy of the request's origin and nothing of the Call, so a body can
// hand it to work that goes on after the Call is gone. Without an origin, events are dropped
// silently.
EventEmitter Call::emitter() const {
  return [app = request.origin](const std::string& event, const std::string& payload) {
    if (app) app->emit(event, payload);
  };
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `core` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

const CommandSpec* command_find(std::string_view name) {
  // One length test per row, and a whole-name comparison only where the lengths agree.
  for (const CommandSpec& spec : command_table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

namespace {

void run_call(const CommandSpec& spec, shell::CommandRequest request) {
  Call call{spec, std::move(request), nullptr};
  if (spec.takes_core) {
    call.contexts = call.request.origin ? call.request.origin->state<CommandContexts>() : nullptr;
    // This comes before the test for a missing body, so a row lacking both answers with the state
    // error rather than "app.notBuilt".
    if (!call.contexts) return call.reject(state_not_managed_text(spec.name));
  }
  if (!spec.body) {
    return call.fail(apperror_add_param_str(app_error_new("app.notBuilt"), "command", spec.name));
  }
  // Async bodies run on the task runtime, so the exception has to be caught here, where the call
  // can still be answered.
  try {
    spec.body(call);
  } catch (const std::exception& e) {
    call.reject(std::string("erreur interne : ") + e.what());
  } catch (...) {
    call.reject("erreur interne");
  }
}

}  // namespace

bool command_dispatch(shell::CommandRequest& request) {
  const CommandSpec* spec = command_find(request.name);
  // Returns before anything is moved out of the request, which the shell still needs in order to
  // answer.
  if (!spec) return false;
  if (spec->shape != Shape::Async) {
    run_call(*spec, std::move(request));
    return true;
  }
  // std::function needs a copyable callable: the move-only request rides in a shared box.
  auto box = std::make_shared<shell::CommandRequest>(std::move(request));
  // The run empties the box, so the task can be run only once. The bare spec pointer is fine to
  // keep, as it points into the static table.
  shell::TaskRuntime::shared().spawn([spec, box] { run_call(*spec, std::move(*box)); });
  return true;
}

}  // namespace zv::commands
