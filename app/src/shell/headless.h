// The headless shell: the whole back end without a window. It reads one JSON request per line on its
// input and writes one JSON line per answer or event:
//   in:  {"id":1,"cmd":"library_import","args":{...}}   (or "bytes":"<base64>" for a raw payload)
//        {"id":2,"scheme":"zorvane-module","uri":"zorvane-module://..."}
//        test builds: {"shell":"close"|"dragLeave"} {"shell":"dragEnter"|"drop","paths":[...]}, what the
//        window's signals would do; {"shell":"setup"}, which ends the requests served before set-up
//        (ShellHooks::hold_setup)
//   out: {"id":1,"ok":<json>} {"id":1,"okBytes":"<base64>"} {"id":1,"err":<error value>}
//        {"id":2,"status":503,"headers":{...},"body":"<base64>"}
//        {"event":"jobs:update","payload":<json>}   and {"ready":true} once set-up is done.
// The output is written by one thread from a queue (page_channel.h): no thread that answers or emits ever
// waits for the reader. The end of the input is the window closing: the exit hook runs and the run ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/close_guard.h"
#include "app/src/shell/dialogs.h"
#include "app/src/shell/fd_writer.h"
#include "app/src/shell/ipc.h"
#include "app/src/shell/ipc_log.h"
#include "app/src/shell/page_channel.h"
#include "app/src/shell/router.h"
#include "app/src/shell/window_events.h"

namespace zv::shell {

struct ShellHooks {
  // Runs once when the loop is ready; an error's display text stops the program.
  std::function<std::optional<std::string>(const std::shared_ptr<AppHandle>&)> setup;
  InvokeHandler invoke;
  std::map<std::string, SchemeHandler> schemes;
  // The final exit event of the loop.
  std::function<void(const AppHandle&)> on_exit;
  std::shared_ptr<DialogService> dialogs;  // none: every dialog is refused
  std::shared_ptr<IpcLog> ipc_log;         // test builds
  // Test builds, headless: the requests that come before the line {"shell":"setup"} are served before the
  // set-up hook runs, as a page's requests that reach the program while it is still starting.
  bool hold_setup = false;
};

class HeadlessShell {
 public:
  HeadlessShell(std::string identifier, int out_fd);
  ~HeadlessShell();

  const std::shared_ptr<AppHandle>& app() const { return app_; }
  const std::shared_ptr<PageHub>& hub() const { return hub_; }
  // The router of every page's requests; set when run() starts, before the setup hook.
  const ShellRouter& router() const { return *router_; }
  WindowEvents& window_events() { return *window_events_; }

  // Members added to the ready line, written as JSON (",\"url\":\"...\""); call from the setup hook.
  void set_ready_fields(std::string members) { ready_fields_ = std::move(members); }
  // How the program ends when the window closes from a page; std::_Exit by default.
  void set_process_end(std::function<void(int)> end) { process_end_ = std::move(end); }

  // Runs set-up, then serves requests until the end of the input, then the exit hook.
  // Returns the process exit status (1 when set-up failed).
  int run(ShellHooks& hooks, std::istream& in);

  // One request line; public for tests.
  void handle_line(ShellHooks& hooks, const std::string& line);

  // Any thread: the window closes now (a page destroyed it, or nobody guards the close). The exit hook
  // runs once, what is queued for the output is written, and the process ends with status 0.
  void close_window();

 private:
  // Requests of the input accepted but not answered yet. At the end of the input the shell waits a
  // little for them: its output is still open, unlike a closed window's page.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  void finish();

  std::shared_ptr<PageHub> hub_ = std::make_shared<PageHub>();
  std::shared_ptr<PageChannel> out_;
  std::unique_ptr<FdWriter> writer_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  CloseGuard close_guard_;
  std::unique_ptr<ShellRouter> router_;
  std::unique_ptr<WindowEvents> window_events_;
  std::function<void(const AppHandle&)> on_exit_;
  std::once_flag finished_;
  std::string ready_fields_;
  std::function<void(int)> process_end_;
};

}  // namespace zv::shell
