// What the window tells the page: the user's close request (through the close guard) and files dragged
// over the window and dropped on it. The window's signals call these; the headless program's test lines
// ({"shell": "close"} ...) run the same code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/src/shell/close_guard.h"
#include "app/src/shell/page_channel.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::shell {

class WindowEvents {
 public:
  // `close_now` closes the window (the exit hook runs and the program ends).
  WindowEvents(PageHub& hub, CloseGuard& guard, std::function<void()> close_now)
      : hub_(hub), guard_(guard), close_now_(std::move(close_now)) {}

  void close_requested();
  void drag_enter(const std::vector<std::string>& paths);  // "window:dragEnter" {paths}
  void drag_leave();                                       // "window:dragLeave"
  void drop(const std::vector<std::string>& paths);        // "window:dragDrop" {paths}

  // A test line {"shell": "close" | "dragLeave" | "dragEnter" | "drop", "paths": [...]}; the refusal text
  // of a line that names no such action or carries no list of paths.
  std::optional<std::string> handle_line(const JsonValue& line);

 private:
  PageHub& hub_;
  CloseGuard& guard_;
  std::function<void()> close_now_;
};

}  // namespace zv::shell
