// A test catching a writer at the moment it creates a file (a part file it will fill for a while), to stop
// the program there: the names created in a folder, from an inotify watch made before the writer starts.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::testing {

// Watches the creations in `dir` from now on; closed with the object.
class CreationWatch {
 public:
  explicit CreationWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CreationWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The name of the first file created in the folder `watch` follows (an inotify descriptor) whose name
// ends in `suffix`, or "" when none comes in time.
inline std::string created_name(int watch, std::string_view suffix, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buf, sizeof buf);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      const std::string name = e->len > 0 ? e->name : "";
      if (name.ends_with(suffix)) return name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return "";
}

// A folder moved under a writer: once `watch` (on `dest`) sees a file ending in `suffix` created, the
// program `pid` is stopped and, while that file is still there, `dest` renamed to `moved` and, with
// `link_to`, its name given to a link to that folder; then the program goes on. Whether the folder was
// moved under the file (false: the file was already gone by the stop, the writer quicker than the test);
// nothing when no such file came in time.
inline std::optional<bool> move_folder_at_creation(pid_t pid, int watch, std::string_view suffix,
                                                   const std::filesystem::path& dest,
                                                   const std::filesystem::path& moved,
                                                   const std::optional<std::filesystem::path>& link_to) {
  const std::string seen = created_name(watch, suffix, std::chrono::seconds(60));
  if (seen.empty()) return std::nullopt;
  ::kill(pid, SIGSTOP);
  const bool there = std::filesystem::exists(dest / seen);
  if (there) {
    std::filesystem::rename(dest, moved);
    if (link_to) std::filesystem::create_directory_symlink(*link_to, dest);
  }
  ::kill(pid, SIGCONT);
  return there;
}

}  // namespace zv::testing
