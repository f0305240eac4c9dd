/*
 * Turns a waitpid status word into an exit code or a signal number, and either of them into a
 * short text.
 */
#include "zorvane-base/src/error/exit_status.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>

namespace zv {

ExitStatus ExitStatus::from_wait_status(int wstatus) {
  if (WIFSIGNALED(wstatus)) return killed(WTERMSIG(wstatus));
  if (WIFEXITED(wstatus)) return exited(WEXITSTATUS(wstatus));
  // A child that was only stopped is reported like a killed one, with the number of the stop
  // signal.
  if (WIFSTOPPED(wstatus)) return killed(WSTOPSIG(wstatus));
  return exited(wstatus);
}

std::string ExitStatus::text() const {
  if (signaled) return "signal: " + std::to_string(value);
  const auto code = static_cast<std::uint32_t>(value);
  // Negative codes land here: -1 becomes 0xffffffff instead of 4294967295.
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(code));
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace zv
