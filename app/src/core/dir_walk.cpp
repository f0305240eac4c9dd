#include "app/src/core/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "zorvane-base/src/file/place_new.h"

namespace zv {

namespace {

bool dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit(name, stat) for each entry of a folder, "." and ".." excluded. Links stay links; each entry
// is looked up relative to the open folder, not through its whole path again.
template <typename Visit>
void for_each_name(const std::filesystem::path& dir, Visit&& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (dot_or_dotdot(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(e->d_name, st);
  }
  ::closedir(d);
}

// The same with the entry's whole path.
template <typename Visit>
void for_each_entry(const std::filesystem::path& dir, Visit&& visit) {
  for_each_name(dir, [&](const char* name, const struct stat& st) { visit(dir / name, st); });
}

}  // namespace

std::vector<WalkedFile> dir_walk_files(const std::filesystem::path& root) {
  std::vector<WalkedFile> files;
  std::vector<std::filesystem::path> pending{root};
  while (!pending.empty()) {
    const std::filesystem::path dir = std::move(pending.back());
    pending.pop_back();
    for_each_entry(dir, [&](std::filesystem::path child, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(child));
      } else if (S_ISREG(st.st_mode)) {
        const std::int64_t ticks =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
        files.push_back(WalkedFile{std::move(child), static_cast<std::uint64_t>(st.st_size), ticks});
      }
    });
  }
  return files;
}

std::uint64_t dir_size_bytes(const std::filesystem::path& root) {
  // The same files as dir_walk_files, without a path or a record per file: entries are examined relative
  // to their folder, so a cache of many thousands of small files costs what du costs.
  std::uint64_t total = 0;
  std::vector<std::filesystem::path> pending{root};
  while (!pending.empty()) {
    const std::filesystem::path dir = std::move(pending.back());
    pending.pop_back();
    for_each_name(dir, [&](const char* name, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(dir / name);
      } else if (S_ISREG(st.st_mode)) {
        total += static_cast<std::uint64_t>(st.st_size);
      }
    });
  }
  return total;
}

std::optional<std::vector<std::filesystem::path>> dir_sorted_names(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return names;
}

void dir_prune_empty(const std::filesystem::path& root) {
  // Folders in discovery order: every folder comes after its parent, so the reverse is deepest first.
  std::vector<std::filesystem::path> dirs;
  std::vector<std::filesystem::path> pending{root};
  while (!pending.empty()) {
    const std::filesystem::path dir = std::move(pending.back());
    pending.pop_back();
    for_each_entry(dir, [&](std::filesystem::path child, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(child);
        pending.push_back(std::move(child));
      }
    });
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) (void)::rmdir(it->c_str());  // only empty ones go
}

void dir_remove_leftovers(const std::filesystem::path& folder, const LeftoverName& folders,
                          const LeftoverName& files) {
  std::vector<std::filesystem::path> trees;
  std::vector<std::filesystem::path> singles;
  std::vector<std::filesystem::path> journaled;  // temporaries gone, but their claim's journal is not
  for_each_name(folder, [&](const char* name, const struct stat& st) {
    if (S_ISDIR(st.st_mode) && folders && folders(name)) trees.push_back(folder / name);
    if (S_ISREG(st.st_mode) && files && files(name)) singles.push_back(folder / name);
    const std::string_view n(name);
    if (S_ISREG(st.st_mode) && n.ends_with(kClaimJournalTail)) {
      const std::string_view of = n.substr(0, n.size() - kClaimJournalTail.size());
      if ((folders && folders(of)) || (files && files(of))) journaled.push_back(folder / std::string(of));
    }
  });
  std::error_code ec;
  // A temporary killed between the claim of its final name and its move gives that name back first.
  for (const auto& t : trees) abandoned_claim_remove(t);
  for (const auto& f : singles) abandoned_claim_remove(f);
  for (const auto& j : journaled) abandoned_claim_remove(j);
  for (const auto& t : trees) std::filesystem::remove_all(t, ec);  // links inside are removed, not followed
  for (const auto& f : singles) (void)::unlink(f.c_str());
}

}  // namespace zv
