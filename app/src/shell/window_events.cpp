/*
 * Turns window signals into page events sent through the hub, with the paths packed as JSON. A
 * close request goes through the close guard first, which decides between asking the page, closing
 * at once and doing nothing. Test lines are checked and then handed to the same methods as the
 * real signals.
 */
#include "app/src/shell/window_events.h"

#include "zorvane-base/src/json/json_write.h"

namespace zv::shell {
namespace {

std::string paths_payload(const std::vector<std::string>& paths) {
  JsonValue list = JsonValue::array();
  for (const auto& p : paths) list.push(JsonValue(p));
  return json_write(JsonValue::object().set("paths", std::move(list)));
}

}  // namespace

void WindowEvents::close_requested() {
  // The guard is told whether the page listens at all, since a question nobody hears would get no
  // answer. In the AskPage case nothing closes here.
  switch (guard_.request(hub_.anyone_listens("window:closeRequested"))) {
    case CloseGuard::Action::AskPage:
      hub_.emit("window:closeRequested", "null");
      break;
    case CloseGuard::Action::Close:
      close_now_();
      break;
    case CloseGuard::Action::Wait:
      break;
  }
}

void WindowEvents::drag_enter(const std::vector<std::string>& paths) {
  hub_.emit("window:dragEnter", paths_payload(paths));
}

void WindowEvents::drag_leave() {
  hub_.emit("window:dragLeave", "null");
}

void WindowEvents::drop(const std::vector<std::string>& paths) {
  hub_.emit("window:dragDrop", paths_payload(paths));
}

// An empty optional means the line was carried out; a text is the reason it was refused.
std::optional<std::string> WindowEvents::handle_line(const JsonValue& line) {
  const JsonValue* action = line.find("shell");
  if (!action || !action->is_string()) return std::string("action de fenêtre illisible");
  const std::string& a = action->as_string();
  if (a == "close") {
    close_requested();
    return std::nullopt;
  }
  if (a == "dragLeave") {
    drag_leave();
    return std::nullopt;
  }
  if (a != "dragEnter" && a != "drop") return "action de fenêtre inconnue : " + a;
  const JsonValue* list = line.find("paths");
  std::vector<std::string> paths;
  if (!list || !list->is_array()) return "l'action " + a + " demande une liste de chemins";
  // The whole list is checked before anything is emitted, so one entry that is not a string
  // refuses the line without a partial event. An empty list passes.
  for (const auto& p : list->as_array()) {
    if (!p.is_string()) return "l'action " + a + " demande une liste de chemins";
    paths.push_back(p.as_string());
  }
  if (a == "drop")
    drop(paths);
  else
    drag_enter(paths);
  return std::nullopt;
}

}  // namespace zv::shell
