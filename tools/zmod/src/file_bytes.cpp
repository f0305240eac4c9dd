/*
 * Applies the one 16 MiB limit shared by all small-document reads.
 */
#include "tools/zmod/src/file_bytes.h"

#include "zorvane-base/src/file/user_file.h"

namespace zv::zmod {

zv::Result<std::string, IoError> read_stored_document(const std::filesystem::path& path) {
  return user_file_read_small(path, kStoredDocumentMaxBytes);
}

}  // namespace zv::zmod
