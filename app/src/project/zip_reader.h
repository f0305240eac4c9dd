// Reading a zip archive from a file its owner opened: the entries of its central directory in their
// order (through minizip, with the large-file fields read here: this system's minizip compares them
// against a 64-bit -1 and never takes them), and one member at a time as a byte stream read and inflated
// here, never more than the directory declares, whose size and CRC are checked at its end. Only stored
// and deflated members are read. Owned by one thread (the import job's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/src/core/app_error.h"
#include "app/src/project/file_copy.h"

namespace zv {

struct ZipEntryInfo {
  std::string name;  // the stored bytes, as long as the directory says (a NUL byte included)
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header = 0;  // offset of the member's local header
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t method = 0;
  std::uint32_t flags = 0;
};

class ZipReader {
 public:
  // Reads through an 8 KiB buffer; the descriptor stays the caller's. Errors through apperror_from_zip
  // ("project.invalidArchive" for a file that is not a zip archive).
  static AppResult<ZipReader> open(int fd);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  AppResult<std::vector<ZipEntryInfo>> entries();

  // Opens the member for reading; an encrypted member or one of another method than stored or deflate
  // is refused as a damaged archive.
  AppResult<void> open_entry(const ZipEntryInfo& e);
  // Up to buf.size() bytes of the open member; 0 at its end. A member that would give more than its
  // declared size fails ("project.invalidArchive").
  AppResult<std::size_t> read(std::span<std::uint8_t> buf);
  // Closes the member; one read to its end whose size or CRC differs from the directory's fails here.
  AppResult<void> close_entry();

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The open member of a reader as a copy's source.
class ZipEntrySource final : public ByteSource {
 public:
  explicit ZipEntrySource(ZipReader& r) : r_(r) {}
  AppResult<std::size_t> read(std::span<std::uint8_t> buf) override { return r_.read(buf); }

 private:
  ZipReader& r_;
};

}  // namespace zv
