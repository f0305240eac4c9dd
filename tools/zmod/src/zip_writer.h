// Writing a package file, for packing modules and for test packages: the base library's zip writer
// (members in the order added, names as given, stored or deflated, an optional Unix mode) into a
// temporary file beside the target, synced and renamed into place when finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hashing.h"
#include "zorvane-base/src/zip/zip_writer.h"

namespace zv::zmod {

struct ZipEntryOptions {
  bool deflate = true;
  std::optional<std::uint32_t> unix_mode;  // e.g. 0100644, 0120777 for a link
};

class ZipWriter {
 public:
  static Result<std::unique_ptr<ZipWriter>> create(const std::filesystem::path& target);
  ~ZipWriter();  // an unfinished archive is removed
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Result<void> add(std::string_view name, std::string_view data, const ZipEntryOptions& opts = {});
  // The member's data read from `reader` to its end.
  Result<void> add_from(std::string_view name, Reader& reader, std::uint64_t size_hint,
                        const ZipEntryOptions& opts = {});
  // Closes the archive, syncs it and renames it over the target.
  Result<void> finish();

 private:
  ZipWriter(std::filesystem::path target, std::filesystem::path temp, int fd, zv::ZipWriter zip)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), zip_(std::move(zip)) {}
  Result<void> open_entry(std::string_view name, std::uint64_t size_hint, const ZipEntryOptions& opts);

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once renamed into place
  int fd_ = -1;
  std::optional<zv::ZipWriter> zip_;  // closed before the file is synced
};

}  // namespace zv::zmod
