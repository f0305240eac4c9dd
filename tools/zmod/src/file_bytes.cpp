#include "tools/zmod/src/file_bytes.h"

#include "tools/zmod/src/hashing.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv::zmod {

zv::Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path) {
  auto reader = FileReader::open(path);
  if (!reader.ok()) return zv::Err{std::move(reader).error()};
  std::string out;
  std::size_t used = 0;
  while (true) {
    if (out.size() - used < 64 * 1024) out.resize(used + 64 * 1024);
    auto n = reader.value()->read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + used, out.size() - used));
    if (!n.ok()) return zv::Err{std::move(n).error()};
    if (n.value() == 0) break;
    used += n.value();
  }
  out.resize(used);
  return out;
}

zv::Result<std::string, IoError> read_stored_document(const std::filesystem::path& path) {
  return user_file_read_small(path, kStoredDocumentMaxBytes);
}

}  // namespace zv::zmod
