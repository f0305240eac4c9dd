// Runs one shell command line for a benchmark's reference side (the command-line tools it is measured
// against), waiting for it to end.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace zv::bench {

// True when `sh -c command` ran and exited with status 0.
inline bool shell_command_ok(const std::string& command) {
  std::string sh = "sh", flag = "-c", line = command;
  char* argv[] = {sh.data(), flag.data(), line.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zv::bench
