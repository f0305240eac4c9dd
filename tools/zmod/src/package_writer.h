// Writing a package file, for packing modules and for test packages: its members, through the base
// library's zip writer (in the order added, names as given, stored or deflated, an optional Unix mode),
// into an AtomicFile that takes the target's place when finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hashing.h"
#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/zip/zip_writer.h"

namespace zv::zmod {

struct PackageMemberOptions {
  bool deflate = true;
  std::optional<std::uint32_t> unix_mode;  // e.g. 0100644, 0120777 for a link
};

class PackageWriter {
 public:
  static Result<std::unique_ptr<PackageWriter>> create(const std::filesystem::path& target);
  ~PackageWriter() = default;  // an unfinished package is removed
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  Result<void> add(std::string_view name, std::string_view data, const PackageMemberOptions& opts = {});
  // The member's data read from `reader` to its end.
  Result<void> add_from(std::string_view name, Reader& reader, std::uint64_t size_hint,
                        const PackageMemberOptions& opts = {});
  // Closes the archive, syncs it and renames it over the target.
  Result<void> finish();

 private:
  PackageWriter(AtomicFile file, zv::ZipWriter zip) : file_(std::move(file)), zip_(std::move(zip)) {}
  Result<void> open_entry(std::string_view name, std::uint64_t size_hint, const PackageMemberOptions& opts);

  AtomicFile file_;
  std::optional<zv::ZipWriter> zip_;  // closed before the file is committed, destroyed before it
};

}  // namespace zv::zmod
