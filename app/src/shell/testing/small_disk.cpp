#include "app/src/shell/testing/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace zv::testing {
namespace fs = std::filesystem;

namespace {

bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return wrote;
}

}  // namespace

SmallDiskEntry::SmallDiskEntry(const SmallDisk& disk)
    : folder_(disk.folder.string()),
      // The same ids inside as outside: the files made there belong to the user running the test.
      uid_map_(std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n"),
      gid_map_(std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n"),
      options_("size=" + std::to_string(disk.bytes) + ",mode=0755") {}

bool SmallDiskEntry::enter() const {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // setgroups must be denied before an unprivileged process may write its gid_map; root may fail it.
  (void)write_proc("/proc/self/setgroups", "deny");
  if (!write_proc("/proc/self/uid_map", uid_map_) || !write_proc("/proc/self/gid_map", gid_map_))
    return false;
  // Mounts made here must not reach the namespace the test runs in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) == 0;
}

bool small_disk_available() {
  char tmpl[] = "/tmp/zv-small-disk-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return false;
  const SmallDiskEntry entry({tmpl, 4096});
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(entry.enter() ? 0 : 1);
  int st = 0;
  const bool entered = pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  ::rmdir(tmpl);
  return entered;
}

fs::path seen_by(pid_t pid, const fs::path& p) {
  return fs::path("/proc") / std::to_string(pid) / "root" / p.relative_path();
}

}  // namespace zv::testing
