// Placing a finished file or folder under a free name.
#include "zorvane-base/src/file/place_new.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// A journal holds a name and two numbers: anything longer is not one of ours.
constexpr std::size_t kJournalMax = 1024;

#ifdef ZORVANE_TEST_HOOKS
// Test builds: ZORVANE_TEST_NO_RENAME_FLAGS=1 answers a flagged rename as NFS does, "nolinks" refuses
// hard links too, as a file system without them does. ZORVANE_TEST_CLAIM_HOLD_MS=<n> waits that long
// between a claim and the move over it, for a test to kill the program there.
std::string_view missing_features() {
  const char* v = std::getenv("ZORVANE_TEST_NO_RENAME_FLAGS");
  return v ? std::string_view(v) : std::string_view();
}
void hold_after_claim() {
  if (const char* v = std::getenv("ZORVANE_TEST_CLAIM_HOLD_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(v)));
}
#else
void hold_after_claim() {}
#endif

int rename_no_replace(const OpenFolder& f, const fs::path& from, const fs::path& to) {
#ifdef ZORVANE_TEST_HOOKS
  if (!missing_features().empty()) {
    errno = EINVAL;
    return -1;
  }
#endif
  return ::renameat2(f.fd(), from.c_str(), f.fd(), to.c_str(), RENAME_NOREPLACE);
}

int hard_link(const OpenFolder& f, const fs::path& from, const fs::path& to) {
#ifdef ZORVANE_TEST_HOOKS
  if (missing_features() == "nolinks") {
    errno = EPERM;
    return -1;
  }
#endif
  return ::linkat(f.fd(), from.c_str(), f.fd(), to.c_str(), 0);
}

bool same_node(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

fs::path journal_name(const fs::path& from) {
  return sibling_with_tail(from.filename(), kClaimJournalTail).filename();
}

bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The node a claim is made of: empty, and without a permission bit, which no file or folder a user makes
// has; the journal's record of its identity tells it apart where a file system keeps no such bits.
int make_claim(const OpenFolder& f, const fs::path& to, bool folder, struct stat& claim) {
  if (folder) {
    if (::mkdirat(f.fd(), to.c_str(), 0) != 0) return errno;
    const int err = f.stat_of(to, claim);
    if (err != 0) (void)::unlinkat(f.fd(), to.c_str(), AT_REMOVEDIR);  // just made: ours to take back
    return err;
  }
  const int fd = ::openat(f.fd(), to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int err = ::fstat(fd, &claim) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) f.remove(to);
  return err;
}

// Removes the claim `to` while it is the node `claim` and still empty: what another writer put there stays.
void drop_claim(const OpenFolder& f, const fs::path& to, const struct stat& claim) {
  struct stat now {};
  if (f.stat_of(to, now) != 0 || !same_node(now, claim)) return;
  if (S_ISDIR(now.st_mode))
    (void)::unlinkat(f.fd(), to.c_str(), AT_REMOVEDIR);  // only an empty one goes
  else if (now.st_size == 0)
    f.remove(to);
}

// Claims `to` with an empty node of our own, made exclusively (that is the atomic step: two writers never
// both claim a name), then renames `from` over it, which replaces an empty claim in one step. The journal
// beside `from` names the claim before it exists and then its identity, so that the sweep of a killed
// run's temporaries can take the claim away (a kill, not a power cut: nothing is synced). 0 or an errno.
int claim_then_rename(const OpenFolder& f, const fs::path& from, const fs::path& to, bool folder) {
  const fs::path journal = journal_name(from);
  const int jfd =
      ::openat(f.fd(), journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (jfd < 0) return errno;
  int err = write_whole(jfd, to.filename().native() + "\n") ? 0 : (errno != 0 ? errno : EIO);
  struct stat claim {};
  if (err == 0) err = make_claim(f, to, folder, claim);
  const bool claimed = err == 0;
  if (claimed) {
    // Without this record the claim is still told by its missing permission bits.
    (void)write_whole(jfd, std::to_string(claim.st_dev) + " " + std::to_string(claim.st_ino) + "\n");
  }
  ::close(jfd);
  if (err == 0) {
    hold_after_claim();
    if (::renameat(f.fd(), from.c_str(), f.fd(), to.c_str()) != 0) err = errno;
  }
  if (err != 0 && claimed) drop_claim(f, to, claim);
  f.remove(journal);
  // A claimed folder that somebody filled meanwhile is as taken as one that was there before.
  return err == ENOTEMPTY ? EEXIST : err;
}

int place(const OpenFolder& f, const fs::path& from, const fs::path& to) {
  if (auto here = f.check_in_place(); !here.ok()) return here.error().os_code ? here.error().os_code : ENOENT;
  if (rename_no_replace(f, from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no such rename, or `from` cannot go there at all: the fallbacks tell which.
  struct stat st {};
  if (const int err = f.stat_of(from, st); err != 0) return err;
  if (S_ISDIR(st.st_mode)) return claim_then_rename(f, from, to, true);
  if (hard_link(f, from, to) == 0) {
    f.remove(from);
    return 0;
  }
  const int err = errno;
  if (err == EEXIST) {
    // Over NFS the link may be ours, made by a request whose first answer was lost.
    struct stat there {};
    if (f.stat_of(to, there) == 0 && same_node(there, st)) {
      f.remove(from);
      return 0;
    }
    return EEXIST;
  }
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  return claim_then_rename(f, from, to, false);
}

// The folder that holds both names, or EXDEV.
zv::Result<OpenFolder, IoError> folder_of(const fs::path& from, const fs::path& to) {
  if (from.parent_path() != to.parent_path()) return Err{IoError::from_errno(EXDEV)};
  return OpenFolder::open(to.parent_path());
}

std::optional<std::string> read_journal(const OpenFolder& f, const fs::path& journal) {
  const int fd = ::openat(f.fd(), journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kJournalMax) {
    text.resize(kJournalMax + 1);
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (text.empty() || text.size() > kJournalMax) return std::nullopt;
  return text;
}

}  // namespace

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

zv::Result<void, IoError> place_new(const OpenFolder& folder, const fs::path& from, const fs::path& to) {
  if (const int err = place(folder, from.filename(), to.filename()); err != 0)
    return Err{IoError::from_errno(err)};
  return Ok{};
}

zv::Result<void, IoError> place_new(const fs::path& from, const fs::path& to) {
  ZV_TRY_ASSIGN(const OpenFolder folder, folder_of(from, to));
  return place_new(folder, from, to);
}

AppResult<fs::path> place_under_free_name(const OpenFolder& folder, const fs::path& from,
                                          const std::function<fs::path()>& next, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    const fs::path to = next();
    auto placed = place_new(folder, from, to);
    if (placed.ok()) return to;
    if (placed.error().os_code != EEXIST) return Err{apperror_from_io(placed.error())};
  }
  return Err{apperror_from_errno(EEXIST)};
}

AppResult<fs::path> place_under_free_name(const fs::path& from, const std::function<fs::path()>& next,
                                          int attempts) {
  auto folder = OpenFolder::open(from.parent_path());
  if (!folder.ok()) return Err{apperror_from_io(folder.error())};
  return place_under_free_name(folder.value(), from, next, attempts);
}

void abandoned_claim_remove(const OpenFolder& folder, const fs::path& temporary_name) {
  const fs::path journal = journal_name(temporary_name);
  const std::optional<std::string> text = read_journal(folder, journal);
  if (!text) {
    folder.remove(journal);
    return;
  }
  const std::size_t eol = text->find('\n');
  const fs::path claim = text->substr(0, eol);
  bool recorded = false;
  unsigned long long dev = 0, ino = 0;
  if (eol != std::string::npos) recorded = std::sscanf(text->c_str() + eol + 1, "%llu %llu", &dev, &ino) == 2;
  struct stat st {};
  const bool plain_name = !claim.empty() && claim == claim.filename() && claim != "." && claim != "..";
  if (plain_name && folder.stat_of(claim, st) == 0) {
    // Recorded: only that very node. Not yet recorded (killed right after the claim was made): a node
    // without a permission bit, which only a claim is.
    const bool ours = recorded
                          ? (st.st_dev == static_cast<dev_t>(dev) && st.st_ino == static_cast<ino_t>(ino))
                          : (st.st_mode & 07777) == 0;
    if (ours && S_ISDIR(st.st_mode))
      (void)::unlinkat(folder.fd(), claim.c_str(), AT_REMOVEDIR);  // only an empty one goes
    else if (ours && S_ISREG(st.st_mode) && st.st_size == 0)
      folder.remove(claim);
  }
  folder.remove(journal);
}

void abandoned_claim_remove(const fs::path& temporary) {
  auto folder = OpenFolder::open(temporary.parent_path());
  if (folder.ok()) abandoned_claim_remove(folder.value(), temporary.filename());
}

}  // namespace zv
