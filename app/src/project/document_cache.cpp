// The projects list's cache of documents, by file version.
#include "app/src/project/document_cache.h"

#include "app/src/project/project_files.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {

AppResult<Document> DocumentCache::read(const std::filesystem::path& file) {
  const std::optional<FileStamp> before = regular_file_stamp(file);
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
  if (before && regular_file_stamp(file) == before) {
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
