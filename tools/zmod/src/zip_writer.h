// Writing a zip archive through libminizip, for packing modules and for test packages: members in the
// order added, names stored as given with the UTF-8 flag, stored or deflated, an optional Unix mode. The
// archive is built under a temporary name beside the target and renamed into place when finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hashing.h"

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
  ZipWriter() = default;
  Result<void> open_entry(std::string_view name, std::uint64_t size_hint, const ZipEntryOptions& opts);
  Result<void> close_entry();
  std::filesystem::path target_;
  std::filesystem::path temp_;
  void* zip_ = nullptr;
};

}  // namespace zv::zmod
