// Reading a zip archive from a file its owner opened (or bytes it keeps mapped): the entries of its
// central directory in their order (through minizip, with the large-file fields read here: this system's
// minizip compares them against a 64-bit -1 and never takes them), and one member at a time as a byte
// stream read and inflated here, never more than the directory declares, whose size and CRC are checked
// at its end. Only stored and deflated members are read, and only from an archive whose members each hold
// bytes of their own: entries that share compressed data would let a small file unpack without bound.
// The one reader of project archives, module packages, the ffmpeg archive and update packages; owned by
// one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zorvane-base/src/zip/zip_error.h"

namespace zv {

struct ZipEntryInfo {
  std::string name;  // the stored bytes, as long as the directory says (a NUL byte included)
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header = 0;  // offset of the member's local header
  std::uint64_t data_offset = 0;   // offset of its first compressed byte, past the local header
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t method = 0;
  std::uint32_t flags = 0;
};

// Whether the entry's Unix mode (the high half of its external attributes) says symbolic link; a reader
// of this system never follows or makes one.
bool zip_entry_is_link(std::uint32_t external_attributes);
// What a member must be to be read: not encrypted, stored or deflated, a stored one of equal sizes.
ZipResult<void> zip_entry_readable(const ZipEntryInfo& e);

class ZipReader {
 public:
  // Reads through an 8 KiB buffer; the descriptor stays the caller's. A file that is not a zip archive
  // fails as an archive error, a read that fails as its I/O error.
  static ZipResult<ZipReader> open(int fd);
  // The same over bytes that outlive the reader (a mapped file).
  static ZipResult<ZipReader> open_bytes(std::span<const std::uint8_t> bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The directory's entries. An entry whose local header is not one, or whose bytes (local header and
  // compressed data) overlap another's or the directory, fails as a damaged archive.
  ZipResult<std::vector<ZipEntryInfo>> entries();

  // Opens the member for reading; one zip_entry_readable refuses is refused.
  ZipResult<void> open_entry(const ZipEntryInfo& e);
  // Up to buf.size() bytes of the open member; 0 at its end. A member that would give more than its
  // declared size fails.
  ZipResult<std::size_t> read(std::span<std::uint8_t> buf);
  // Closes the member; one read to its end whose size or CRC differs from the directory's fails here.
  ZipResult<void> close_entry();

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  static ZipResult<ZipReader> open_impl(std::unique_ptr<Impl> impl);
  ZipResult<void> place_members(std::vector<ZipEntryInfo>& entries, std::uint64_t directory);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv
