/*
 * Starts a program with posix_spawn and holds its pid, pidfd and pipe ends until release() gives
 * them up. spawn() first makes the pipes, then lists what the child does before the program runs,
 * then starts it; an error on the way closes what was opened. Callers look for the exit with
 * poll_exit or wait_exit_for, which leave the child unreaped. Destruction and move assignment both
 * go through release(), the one place that reaps. A field of -1 means nothing is held, which makes
 * closing or releasing twice harmless.
 */
#include "app/src/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace zv {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose both ends are close-on-exec and above the standard streams, so that placing one end on
// 0, 1 or 2 in the child can never overwrite another end still to be placed.
zv::Result<std::pair<int, int>, IoError> cloexec_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return zv::Err{IoError::from_errno(errno)};
  // If this process runs with descriptor 0 closed, pipe2 may return 0; that end is moved to the
  // lowest free number from 3 up.
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Saved because close may change errno.
    const int err = errno;
    ::close(fd);
    // After a failed move this is -1, so the cleanup below closes only the other end.
    fd = moved;
    if (moved < 0) {
      close_fd(fds[0]);
      close_fd(fds[1]);
      return zv::Err{IoError::from_errno(err)};
    }
  }
  return std::pair{fds[0], fds[1]};
}

// The end of each pipe the child keeps, closed in the parent once the child started (or failed to).
struct ChildEnds {
  int fd[3] = {-1, -1, -1};
  // A write end left open in the parent would keep its reader from ever seeing the end of the
  // child's output.
  ~ChildEnds() {
    for (int& f : fd) close_fd(f);
  }
};

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Only what was initialised may be destroyed, hence a flag for each.
  bool actions_ok = false, attr_ok = false;
  ~SpawnResources() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Since poll_exit asks for WEXITED alone, anything but CLD_EXITED is a death by signal, and
// si_status is then the signal number.
ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(info.si_status);
  return ExitStatus::killed(info.si_status);
}

int pidfd_for(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by default. An unreaped child cannot be replaced under its pid, so this is race-free.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// "self" is whichever process opens the path, so it leads to the folder only inside the child.
std::string child_folder_path(const std::filesystem::path& name) {
  return "/proc/self/fd/" + std::to_string(kChildFolderFd) + "/" + name.native();
}

std::vector<std::string> child_environment_current() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

zv::Result<ChildProcess, IoError> ChildProcess::spawn(const ChildSpec& spec) {
  // Every early return destroys this, which closes the parent ends made so far; with pid_ still -1
  // nothing is killed.
  ChildProcess child;
  ChildEnds ends;
  const ChildStdio modes[3] = {spec.in, spec.out, spec.err};
  int* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
  for (int n = 0; n < 3; ++n) {
    if (modes[n] != ChildStdio::Pipe) continue;
    auto p = cloexec_pipe();
    if (!p.ok()) return zv::Err{std::move(p).error()};
    const auto [read_end, write_end] = p.value();
    // The child reads its standard input and writes the two others.
    ends.fd[n] = n == 0 ? read_end : write_end;
    *parent_ends[n] = n == 0 ? write_end : read_end;
  }

  SpawnResources res;
  if (int e = posix_spawn_file_actions_init(&res.actions); e != 0) return zv::Err{IoError::from_errno(e)};
  res.actions_ok = true;
  if (int e = posix_spawnattr_init(&res.attr); e != 0) return zv::Err{IoError::from_errno(e)};
  res.attr_ok = true;

  // The posix_spawn calls return their error instead of setting errno; `e` keeps the first one and
  // the later steps are skipped. The child carries out the file actions in the order they are
  // added. The streams come first because a pipe end may itself be number 3, which the folder then
  // takes over. The change of folder comes last, so a relative program path is looked up from
  // spec.cwd.
  int e = 0;
  for (int n = 0; n < 3 && e == 0; ++n) {
    switch (modes[n]) {
      case ChildStdio::Pipe:
        e = posix_spawn_file_actions_adddup2(&res.actions, ends.fd[n], n);
        break;
      case ChildStdio::Null:
        e = posix_spawn_file_actions_addopen(&res.actions, n, "/dev/null", n == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStdio::Inherit:
        break;
    }
  }
  // The same number in both clears close-on-exec instead (glibc 2.29 and later).
  if (e == 0 && spec.folder_fd >= 0)
    e = posix_spawn_file_actions_adddup2(&res.actions, spec.folder_fd, kChildFolderFd);
  // Whatever this process holds open without close-on-exec (a library's descriptors) stays here.
  if (e == 0)
    e = posix_spawn_file_actions_addclosefrom_np(&res.actions, spec.folder_fd >= 0 ? kChildFolderFd + 1 : 3);
  if (e == 0 && !spec.cwd.empty()) e = posix_spawn_file_actions_addchdir_np(&res.actions, spec.cwd.c_str());

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (e == 0) e = posix_spawnattr_setsigmask(&res.attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&res.attr, &all);
  // Group 0 means a new group numbered like the child's pid, which kill_group relies on.
  if (e == 0) e = posix_spawnattr_setpgroup(&res.attr, 0);
  // Without its flag, each attribute set above would be ignored.
  if (e == 0)
    e = posix_spawnattr_setflags(&res.attr,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e != 0) return zv::Err{IoError::from_errno(e)};

  // argv and envp only point into this string and into `spec`, so these must outlive the
  // posix_spawn call.
  const std::string program = spec.program.string();
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.env.size() + 1);
  for (const std::string& v : spec.env) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  e = posix_spawn(&pid, program.c_str(), &res.actions, &res.attr, argv.data(), envp.data());
  if (e != 0) return zv::Err{IoError::from_errno(e)};
  // From here on the destructor kills and reaps the child.
  child.pid_ = pid;
  child.pidfd_ = pidfd_for(pid);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  close_fd(in_);
  if (pid_ > 0) {
    // The kill must precede waitpid, which would otherwise block for as long as the child runs.
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_fd(pidfd_);
  close_fd(out_);
  close_fd(err_);
}

int ChildProcess::take_stdout() {
  // Leaves -1 behind, so release() does not close the caller's descriptor and a second call
  // returns -1.
  return std::exchange(out_, -1);
}

int ChildProcess::take_stderr() {
  return std::exchange(err_, -1);
}

void ChildProcess::close_stdin() {
  close_fd(in_);
}

zv::Result<std::optional<ExitStatus>, IoError> ChildProcess::poll_exit() {
  if (pid_ <= 0) return zv::Err{IoError::from_errno(ECHILD)};
  for (;;) {
    // Zeroed because with WNOHANG waitid also succeeds when nothing has exited; si_pid 0 then
    // tells the two cases apart. WNOWAIT leaves the exit in place, so later calls report it again.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return zv::Err{IoError::from_errno(errno)};
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    return std::optional<ExitStatus>{status_of(info)};
  }
}

zv::Result<std::optional<ExitStatus>, IoError> ChildProcess::wait_exit_for(
    std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline, so interrupted polls and short sleeps do not stretch the total wait. The
  // status is checked before the time, so a timeout of 0 still polls once.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto status = poll_exit();
    if (!status.ok() || status.value()) return status;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return status;
    // The pidfd ends the wait as soon as the child exits; without one the status is looked at
    // every 10 ms or so.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        return zv::Err{IoError::from_errno(errno)};
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void ChildProcess::kill_group() {
  // With pid_ at -1 the second kill below would signal every process this one may signal.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // The child itself too, should it have moved to a group of its own.
  ::kill(pid_, SIGKILL);
}

}  // namespace zv
