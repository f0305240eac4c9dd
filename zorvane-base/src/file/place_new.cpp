// Placing a finished file or folder under a free name.
#include "zorvane-base/src/file/place_new.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "zorvane/test_hooks.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

#ifdef ZORVANE_TEST_HOOKS
// Test builds: ZORVANE_TEST_NO_RENAME_FLAGS=1 answers a flagged rename as NFS does, "nolinks" refuses
// hard links too, as a file system without them does.
std::string_view missing_features() {
  const char* v = std::getenv("ZORVANE_TEST_NO_RENAME_FLAGS");
  return v ? std::string_view(v) : std::string_view();
}
#endif

int rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef ZORVANE_TEST_HOOKS
  if (!missing_features().empty()) {
    errno = EINVAL;
    return -1;
  }
#endif
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int hard_link(const fs::path& from, const fs::path& to) {
#ifdef ZORVANE_TEST_HOOKS
  if (missing_features() == "nolinks") {
    errno = EPERM;
    return -1;
  }
#endif
  return ::link(from.c_str(), to.c_str());
}

bool same_node(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Claims `to` with an empty node of our own, made exclusively (that is the atomic step: two writers
// never both claim a name), then renames `from` over it, which replaces an empty claim in one step. 0 or
// an errno.
int claim_then_rename(const fs::path& from, const fs::path& to, bool folder) {
  struct stat claim {};
  if (folder) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::lstat(to.c_str(), &claim) != 0) return errno;
  } else {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const int got = ::fstat(fd, &claim);
    ::close(fd);
    if (got != 0) return errno;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  // Only the claim goes, and only while it is still empty: what another writer put there stays.
  struct stat now {};
  if (::lstat(to.c_str(), &now) == 0 && same_node(now, claim)) {
    if (folder)
      (void)::rmdir(to.c_str());
    else if (now.st_size == 0)
      (void)::unlink(to.c_str());
  }
  // A claimed folder that somebody filled meanwhile is as taken as one that was there before.
  return err == ENOTEMPTY ? EEXIST : err;
}

int place(const fs::path& from, const fs::path& to) {
  if (rename_no_replace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no such rename, or `from` cannot go there at all: the fallbacks tell which.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return claim_then_rename(from, to, true);
  if (hard_link(from, to) == 0) {
    (void)::unlink(from.c_str());
    return 0;
  }
  const int err = errno;
  if (err == EEXIST) {
    // Over NFS the link may be ours, made by a request whose first answer was lost.
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0 && same_node(there, st)) {
      (void)::unlink(from.c_str());
      return 0;
    }
    return EEXIST;
  }
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  return claim_then_rename(from, to, false);
}

}  // namespace

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

zv::Result<void, IoError> place_new(const fs::path& from, const fs::path& to) {
  if (const int err = place(from, to); err != 0) return Err{IoError::from_errno(err)};
  return Ok{};
}

AppResult<fs::path> place_under_free_name(const fs::path& from, const std::function<fs::path()>& next,
                                          int attempts) {
  for (int i = 0; i < attempts; ++i) {
    const fs::path to = next();
    auto placed = place_new(from, to);
    if (placed.ok()) return to;
    if (placed.error().os_code != EEXIST) return Err{apperror_from_io(placed.error())};
  }
  return Err{apperror_from_errno(EEXIST)};
}

}  // namespace zv
