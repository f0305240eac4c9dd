/*
 * Answers each question about a path with a single stat or lstat call; the existence and size
 * checks both go through regular_file_stamp and so share its rule for what a regular file is,
 * while folder_exists makes its own call.
 */
#include "zorvane-base/src/file/regular_file.h"

#include <sys/stat.h>

namespace zv {

bool regular_file_exists(const std::filesystem::path& p, Links links) {
  return regular_file_size(p, links).has_value();
}

bool folder_exists(const std::filesystem::path& p, Links links) {
  struct stat st {};
  if (p.empty()) return false;
  const int r = links == Links::Follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p, Links links) {
  const auto stamp = regular_file_stamp(p, links);
  return stamp ? std::optional(stamp->size) : std::nullopt;
}

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& p, Links links) {
  struct stat st {};
  const int r = links == Links::Follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (r != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give 2000000005 even
  // where time_t is narrower.
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

bool same_file_write(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

}  // namespace zv
