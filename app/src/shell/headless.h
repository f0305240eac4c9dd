// The headless shell: the whole back end without a window. It reads one JSON request per line on its
// input and writes one JSON line per answer or event:
//   in:  {"id":1,"cmd":"library_import","args":{...}}   (or "bytes":"<base64>" for a raw payload)
//        {"id":2,"scheme":"zorvane-module","uri":"zorvane-module://..."}
//   out: {"id":1,"ok":<json>} {"id":1,"okBytes":"<base64>"} {"id":1,"err":<error value>}
//        {"id":2,"status":503,"headers":{...},"body":"<base64>"}
//        {"event":"jobs:update","payload":<json>}   and {"ready":true} once set-up is done.
// The end of the input is the window closing: the exit hook runs and the run ends.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/ipc.h"

namespace zv::shell {

// Writes whole lines to a file descriptor; any thread.
class LineWriter : public EventSink {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(const std::string& line);
  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  std::mutex mu_;
  int fd_;
};

struct ShellHooks {
  // Runs once when the loop is ready; an error's display text stops the program.
  std::function<std::optional<std::string>(const std::shared_ptr<AppHandle>&)> setup;
  InvokeHandler invoke;
  std::map<std::string, SchemeHandler> schemes;
  // The final exit event of the loop.
  std::function<void(const AppHandle&)> on_exit;
};

class HeadlessShell {
 public:
  HeadlessShell(std::string identifier, int out_fd);

  const std::shared_ptr<AppHandle>& app() const { return app_; }
  LineWriter& out() { return *out_; }

  // Runs set-up, then serves requests until the end of the input, then the exit hook.
  // Returns the process exit status (1 when set-up failed).
  int run(ShellHooks& hooks, std::istream& in);

  // One request line; public for tests.
  void handle_line(ShellHooks& hooks, const std::string& line);

 private:
  // Requests accepted but not answered yet. At the end of the input the shell waits a little for them:
  // its output is still open, unlike a closed window's page.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<LineWriter> out_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace zv::shell
