// The projects list's cache of documents, by file version.
#include "app/src/project/document_cache.h"

#include <sys/stat.h>

#include "app/src/project/project_files.h"

namespace zv {

std::optional<DocumentCache::Version> DocumentCache::version_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return Version{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

AppResult<Document> DocumentCache::read(const std::filesystem::path& file) {
  const std::optional<Version> before = version_of(file);
  if (before) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(file.native());
    if (it != entries_.end() && it->second.version == *before) return it->second.document;
  }
  AppResult<Document> doc = project_read_document_file(file);
  {
    std::lock_guard lock(mutex_);
    ++files_read_;
  }
  // Kept only when the file read is still the version looked at: a write meanwhile is read next time.
  if (before && version_of(file) == before) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(file.native(), Entry{*before, doc});
  }
  return doc;
}

void DocumentCache::keep_only(const std::set<std::string>& files) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&files](const auto& e) { return files.count(e.first) == 0; });
}

std::uint64_t DocumentCache::files_read() {
  std::lock_guard lock(mutex_);
  return files_read_;
}

std::size_t DocumentCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zv
