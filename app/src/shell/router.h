// Where every request of a page goes. Application commands (no "plugin:" prefix) go straight to the
// dispatcher; platform commands are checked against the access table of the calling window and run here:
// events, the window and webview switches the page uses, and the dialogs. Every other granted platform
// command answers that it is not implemented on Linux. Transport-neutral: the window and the test mode
// route alike.
#pragma once

#include <memory>
#include <string>

#include "app/src/shell/close_guard.h"
#include "app/src/shell/dialogs.h"
#include "app/src/shell/ipc.h"
#include "app/src/shell/ipc_log.h"
#include "app/src/shell/page_channel.h"

namespace zv::shell {

// The window operations the page may ask for.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void destroy() = 0;  // closes the window without asking: the exit hook runs, the program ends
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_zoom(double factor) = 0;
};

struct RouterServices {
  InvokeHandler dispatch;
  std::shared_ptr<WindowControl> window;
  std::shared_ptr<DialogService> dialogs;
  std::shared_ptr<IpcLog> ipc_log;  // test builds, when asked for
  CloseGuard* close_guard = nullptr;
};

class ShellRouter {
 public:
  explicit ShellRouter(RouterServices services) : s_(std::move(services)) {}

  // Runs or hands on one request of `page`; `local` says it comes from the application's own origin.
  // Answers exactly once through the request's responder.
  void route(PageChannel& page, bool local, CommandRequest request) const;

 private:
  void platform(PageChannel& page, CommandRequest& request) const;
  RouterServices s_;
};

}  // namespace zv::shell
