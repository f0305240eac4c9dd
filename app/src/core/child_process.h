// Child processes (the AI worker, uv, ffmpeg): started from an argument vector and an explicit
// environment, nothing through a shell and nothing changed in this process's own environment. Each
// standard stream is a pipe to this process, the null device or this process's own. The child leads a
// process group of its own, so that whatever it starts in turn ends with it.
//
// Descriptors: the parent's pipe ends are close-on-exec, and the child keeps only its three standard
// streams (everything else is closed before the program starts), and a folder it is given as descriptor 3.
// Signals: the child starts with an empty signal mask and every disposition at its default (this process
// ignores SIGPIPE; the child must not inherit that).
//
// Reaping: the exit is observed without reaping (waitid with WNOWAIT), so the pid and the group id stay
// reserved for as long as the ChildProcess lives; dropping it kills the group with SIGKILL and only
// then reaps, so a kill can never reach an unrelated process that took a recycled id.
//
// One ChildProcess is used by one thread at a time; the pipe ends it hands out may go to other threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-base/src/error/exit_status.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

enum class ChildStdio {
  Pipe,     // a pipe whose other end this process holds
  Null,     // /dev/null
  Inherit,  // this process's own stream
};

struct ChildSpec {
  std::filesystem::path program;  // executed as given: no search of PATH
  std::vector<std::string> args;  // the arguments after argv[0], which is the program's path
  std::vector<std::string> env;   // the child's whole environment, one "NAME=value" each
  std::filesystem::path cwd;      // the child's working folder; empty: this process's
  ChildStdio in = ChildStdio::Null;
  ChildStdio out = ChildStdio::Null;
  ChildStdio err = ChildStdio::Null;
  // A folder descriptor the child gets as its descriptor kChildFolderFd, so that it reaches that folder
  // (child_folder_path) wherever it went since it was opened; -1: none.
  int folder_fd = -1;
};

inline constexpr int kChildFolderFd = 3;
// The path by which the child of a ChildSpec with a `folder_fd` reaches `name` in that folder.
std::string child_folder_path(const std::filesystem::path& name);

// This process's environment as it is, for a child that runs with it unchanged.
std::vector<std::string> child_environment_current();

class ChildProcess {
 public:
  // Starts the program. Fails with the system's error (a missing or non-executable program included).
  static zv::Result<ChildProcess, IoError> spawn(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the group (SIGKILL, whether or not the child itself has exited), reaps the child and closes
  // the pipe ends still held. Never blocks for long: SIGKILL cannot be ignored.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The parent's end of a piped stream (-1 when the stream is not a pipe or was taken or closed).
  int stdin_fd() const { return in_; }
  // Hands the read end over to the caller, who closes it.
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // The exit status once the child has ended, without reaping it; nothing while it runs.
  zv::Result<std::optional<ExitStatus>, IoError> poll_exit();
  // Waits at most `timeout` for the exit, without reaping; nothing when it still runs by then.
  zv::Result<std::optional<ExitStatus>, IoError> wait_exit_for(std::chrono::milliseconds timeout);
  // SIGKILL to every process of the child's group. The status then reads "signal: 9".
  void kill_group();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the child has exited; -1 where the kernel has no pidfd
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace zv
