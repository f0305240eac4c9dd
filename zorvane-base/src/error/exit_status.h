// How a child process ended: a normal exit with its code, or a signal.
#pragma once

#include <string>

namespace zv {

struct ExitStatus {
  bool signaled = false;
  int value = 0;  // the exit code, or the signal number when signaled

  static ExitStatus exited(int code) { return ExitStatus{false, code}; }
  static ExitStatus killed(int signal) { return ExitStatus{true, signal}; }
  // From the status word of waitpid.
  static ExitStatus from_wait_status(int wstatus);

  bool success() const { return !signaled && value == 0; }

  // "exit code: N" (bit 31 set: "exit code: 0x" and lower-case hex), or "signal: N".
  std::string text() const;
};

}  // namespace zv
