// The documents of project folders as the projects list last read them, each kept with what identifies
// its file's version (device, inode, size, modification and change times): a listing reads again only
// the project.json files that changed since. The program replaces a document by a rename, so each of its
// writes is a new inode. Any thread; one mutex, never held while a file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {

class DocumentCache {
 public:
  // project_read_document_file(file), answered from the cache while the file is the one read before. A
  // file that is not there, not regular or unreadable is never kept: its error is read again each time.
  AppResult<Document> read(const std::filesystem::path& file);
  // Forgets every file not in `files` (those of folders no longer listed).
  void keep_only(const std::set<std::string>& files);
  std::size_t size();
  // How many files were read from the disk since the cache was made.
  std::uint64_t files_read();

 private:
  struct Entry {
    FileStamp version;
    AppResult<Document> document;
  };

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by the file's path bytes
  std::uint64_t files_read_ = 0;
};

}  // namespace zv
