/*
 * Sends one page request either to the application's dispatcher or to the platform commands run
 * here. The name's prefix decides: a platform command is first checked against the page's label
 * and origin, any other name goes to the dispatcher without that check. The responder travels
 * inside the request, and a branch either answers through it or passes it on to whoever will.
 */
#include "app/src/shell/router.h"

#include <cstdio>
#include <exception>

#include "app/src/core/command_args.h"
#include "app/src/shell/access_table.h"
#include "zorvane/test_hooks.h"

namespace zv::shell {
namespace {

constexpr std::string_view kPlugin = "plugin:";

// The command's own name in argument texts: "listen" for "plugin:event|listen".
std::string_view short_name(std::string_view full) {
  // A name without a bar is returned whole.
  const size_t bar = full.find('|');
  return bar == std::string_view::npos ? full : full.substr(bar + 1);
}

}  // namespace

void ShellRouter::route(PageChannel& page, bool local, CommandRequest request) const {
#ifdef ZORVANE_TEST_HOOKS
  // Recorded before any check, so refused and unknown commands are in the log too.
  if (s_.ipc_log) s_.ipc_log->record(request);
#endif
  if (s_.close_guard) s_.close_guard->page_activity();
  if (std::string_view(request.name).starts_with(kPlugin)) {
    if (!platform_access_check(request.name, page.label(), local))
      return request.responder.err_text(platform_refusal_text(request.name, page.label()));
    return platform(page, request);
  }
  bool accepted = false;
  try {
    // The dispatcher gets the request by reference, and on false the responder in it is used below
    // for the "not found" answer, so a handler that declines must leave it in place. An unset
    // dispatcher ends there as well.
    accepted = s_.dispatch && s_.dispatch(request);
  } catch (const std::exception& e) {
    return request.responder.err_text(std::string("erreur interne : ") + e.what());
  } catch (...) {
    return request.responder.err_text("erreur interne");
  }
  if (!accepted) request.responder.err_text("Command " + request.name + " not found");
}

void ShellRouter::platform(PageChannel& page, CommandRequest& request) const {
  const std::string& name = request.name;
  // Points into the request's payload, so it is valid for this call only; whatever outlives the
  // call needs its own copy.
  const CommandArgs args{short_name(name), &request.payload.json, request.payload.is_bytes};
  Responder& r = request.responder;
  auto reject = [&](std::string text) { r.err_text(text); };

  if (name == "plugin:event|listen") {
    auto event = arg_string(args, "event");
    if (!event.ok()) return reject(event.error());
    return page.listen(event.value(), r);
  }
  if (name == "plugin:event|unlisten") {
    auto event = arg_string(args, "event");
    if (!event.ok()) return reject(event.error());
    auto id = arg_i64(args, "id");
    if (!id.ok()) return reject(id.error());
    page.unlisten(event.value(), id.value());
    return r.ok_json("null");
  }
  if (name == "plugin:window|destroy") {
    // Answered first, because destroying the window ends the program and nothing could be queued
    // after that.
    r.ok_json("null");
    if (s_.window) s_.window->destroy();
    return;
  }
  if (name == "plugin:window|set_fullscreen") {
    auto on = arg_bool(args, "value");
    if (!on.ok()) return reject(on.error());
    if (s_.window) s_.window->set_fullscreen(on.value());
    return r.ok_json("null");
  }
  if (name == "plugin:webview|set_webview_zoom") {
    auto factor = arg_f64(args, "value");
    if (!factor.ok()) return reject(factor.error());
    if (s_.window) s_.window->set_zoom(factor.value());
    return r.ok_json("null");
  }
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save" || name == "plugin:dialog|message") {
    if (!s_.dialogs) return reject("aucune fenêtre pour afficher ce dialogue");
    if (name == "plugin:dialog|open") {
      auto d = open_dialog_read(args);
      if (!d.ok()) return reject(d.error());
      // The responder leaves with the dialog, which answers later. `reject` uses the same
      // responder by reference, so every argument check has to come before this move.
      return s_.dialogs->open(d.value(), std::move(r));
    }
    if (name == "plugin:dialog|save") {
      auto d = save_dialog_read(args);
      if (!d.ok()) return reject(d.error());
      return s_.dialogs->save(d.value(), std::move(r));
    }
    auto d = message_dialog_read(args);
    if (!d.ok()) return reject(d.error());
    return s_.dialogs->message(d.value(), std::move(r));
  }
  // Granted by the default permission sets, never called by the page: `image|from_path` alone would hand
  // any script of the page the user's files, so none of them is built.
  reject(name + " is not implemented on Linux");
}

}  // namespace zv::shell
