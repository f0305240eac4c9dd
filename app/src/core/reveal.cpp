#include "app/src/core/reveal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"

extern char** environ;

namespace zv {

constexpr Logger kLog("reveal");

namespace fs = std::filesystem;

namespace {

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// Starts argv[0] (looked up in PATH) with standard streams on /dev/null, no inherited descriptor, the
// default signal dispositions and a session of its own. The pid, or the errno of the failure.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

Spawned spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output is the headless protocol's channel: nothing of a child may reach it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  Spawned out;
  out.error = ::posix_spawnp(&out.pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out.error != 0) out.pid = -1;
  return out;
}

// The exit status word, or nothing when the child cannot be waited for.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

bool succeeded(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Waits for the D-Bus call on a thread of its own and opens the folder when the call failed (no file
// manager implements the interface on this desktop).
void reap_then_fall_back(pid_t show_items, fs::path file) {
  try {
    std::thread([show_items, file = std::move(file)] {
      try {
        if (succeeded(reap(show_items))) return;
        const Spawned open = spawn_detached(reveal_open_folder_argv(file));
        if (open.pid > 0) {
          (void)reap(open.pid);
        } else {
          kLog.warn("xdg-open: %s", std::strerror(open.error));
        }
      } catch (...) {
        // A reaper thread never lets anything escape.
      }
    }).detach();
  } catch (...) {
    // No thread: reap here rather than leave a zombie; the call is short (bounded by its timeout).
    (void)reap(show_items);
  }
}

void reap_later(pid_t pid) {
  try {
    std::thread([pid] { (void)reap(pid); }).detach();
  } catch (...) {
    (void)reap(pid);
  }
}

#ifdef ZORVANE_TEST_HOOKS
AppResult<void> append_to_log(const char* log, const fs::path& file) {
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  AppResult<void> written = write_all(fd, file.native() + "\n");
  ::close(fd);
  return written;
}
#endif

}  // namespace

std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::vector<std::string> reveal_show_items_argv(const fs::path& file) {
  // The URI holds only unreserved characters, '/' and '%', so it can stand between single quotes.
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          "10",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(absolute_of(file)) + "']",
          "''"};
}

std::vector<std::string> reveal_open_folder_argv(const fs::path& file) {
  // Absolute, so that the folder can never be read as an option.
  return {"xdg-open", absolute_of(file).parent_path().native()};
}

AppResult<void> reveal_in_file_manager(const fs::path& file) {
#ifdef ZORVANE_TEST_HOOKS
  if (const char* log = std::getenv("ZORVANE_TEST_REVEAL_LOG"); log && *log) return append_to_log(log, file);
#endif
  const Spawned show = spawn_detached(reveal_show_items_argv(file));
  if (show.pid > 0) {
    reap_then_fall_back(show.pid, file);
    return Ok{};
  }
  const Spawned open = spawn_detached(reveal_open_folder_argv(file));
  if (open.pid > 0) {
    reap_later(open.pid);
    return Ok{};
  }
  return Err{apperror_from_errno(open.error)};
}

}  // namespace zv
