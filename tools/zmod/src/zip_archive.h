// A package's archive as the installation reads it: the base library's zip reader over the package file,
// the members in the order of the central directory with their names as text (zip_name_text) and the
// Unix link bit, and a member's data as a Reader of the package format. One member is open at a time; a
// member reader must not outlive its archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hashing.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/zip/zip_reader.h"

namespace zv::zmod {

struct ZipMember {
  std::string name;
  bool is_link = false;    // Unix mode in the external attributes is a symbolic link
  std::uint64_t size = 0;  // uncompressed size the central directory states
  zv::ZipEntryInfo entry;  // for opening it
};

class ZipMemberReader;

class ZipArchive {
 public:
  // A file that cannot be opened or read is an I/O error ("io"); one that is no zip archive a fault of
  // its own ("badArchive").
  static Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& path);

  // Every member; one whose local header is damaged, whose bytes overlap another's, or that cannot be
  // read (encrypted, another method than stored or deflate) fails the whole archive. No data is read.
  Result<std::vector<ZipMember>> members();

  // Opens a member found by members() for reading its decompressed data.
  Result<std::unique_ptr<ZipMemberReader>> open_member(const ZipMember& m);

 private:
  ZipArchive(UserFile file, zv::ZipReader reader) : file_(std::move(file)), reader_(std::move(reader)) {}
  UserFile file_;
  zv::ZipReader reader_;
  friend class ZipMemberReader;
};

class ZipMemberReader final : public Reader {
 public:
  ~ZipMemberReader() override;
  // A failure is an I/O error: the file's own, or "invalid data" with the reader's message.
  zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  // Ends the member. When all of its data was read, a size or checksum that does not match is the I/O
  // error "Invalid checksum".
  zv::Result<void, IoError> close();

 private:
  explicit ZipMemberReader(ZipArchive& a) : archive_(a) {}
  ZipArchive& archive_;
  bool open_ = true;
  friend class ZipArchive;
};

}  // namespace zv::zmod
