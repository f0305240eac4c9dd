// Test builds only (ZORVANE_IPC_LOG): one JSON line {"cmd", "args"} per request the page sends, in the
// order the shell received them, written before the request runs. A bytes payload is logged as
// {"cmd", "bytes": <length>}.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/src/shell/ipc.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::shell {

class IpcLog {
 public:
  static zv::Result<std::shared_ptr<IpcLog>, std::string> open(const std::string& path);
  ~IpcLog();
  void record(const CommandRequest& request);  // any thread

 private:
  explicit IpcLog(int fd) : fd_(fd) {}
  std::mutex mu_;
  int fd_;
};

}  // namespace zv::shell
