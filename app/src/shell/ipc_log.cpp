/*
 * Appends each recorded request to a file as one line of JSON; open() hands the descriptor to the
 * IpcLog, which closes it when destroyed.
 */
#include "app/src/shell/ipc_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {

constexpr Logger kLog("shell");

zv::Result<std::shared_ptr<IpcLog>, std::string> IpcLog::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return zv::Err{"IPC log " + path + " cannot be opened"};
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<IpcLog>(new IpcLog(fd));
}

IpcLog::~IpcLog() {
  ::close(fd_);
}

void IpcLog::record(const CommandRequest& request) {
  std::string line = "{\"cmd\":";
  zv::json_write_string(line, request.name);
  if (request.payload.is_bytes) {
    line += ",\"bytes\":" + std::to_string(request.payload.bytes.size()) + "}\n";
  } else {
    line += ",\"args\":" + zv::json_write(request.payload.json) + "}\n";
  }
  // The line is built before locking; the lock keeps lines from different threads whole. A failed
  // write is only logged.
  std::lock_guard lock(mu_);
  if (!zv::write_all(fd_, line).ok()) kLog.error("the IPC log could not be written");
}

}  // namespace zv::shell
