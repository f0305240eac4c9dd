// Reading a zip archive through libminizip: the central directory in order, member names (UTF-8 when
// the stored bytes are valid UTF-8, else code page 437), the Unix link bit, lookup by position, and
// streamed, checksum-checked reading of stored and deflated members. The file is read through an 8 KiB
// buffer. One member is open at a time; a member reader must not outlive its archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/hashing.h"

namespace zv::zmod {

struct ZipMember {
  std::string name;
  bool is_link = false;    // Unix mode in the external attributes is a symbolic link
  std::uint64_t size = 0;  // uncompressed size the central directory states
  // Where the member's central header lies, for opening it again.
  std::uint64_t directory_offset = 0;
  std::uint64_t index = 0;
};

class ZipMemberReader;

class ZipArchive {
 public:
  // A file that cannot be opened or read is an I/O error; one that is no zip archive a fault of its own.
  static zv::Result<std::unique_ptr<ZipArchive>, ZipError> open(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Walking the central directory: false once past the last member.
  zv::Result<bool, ZipError> first();
  zv::Result<bool, ZipError> next();
  // The member under the cursor; its local header is checked by opening and closing it (its data is
  // not read).
  zv::Result<ZipMember, ZipError> current();

  // Opens a member found earlier for reading its decompressed data.
  zv::Result<std::unique_ptr<ZipMemberReader>, ZipError> open_member(const ZipMember& m);

  struct State;

 private:
  explicit ZipArchive(std::unique_ptr<State> s);
  ZipError error_of(int code, const char* what) const;
  std::unique_ptr<State> s_;
  friend class ZipMemberReader;
};

class ZipMemberReader final : public Reader {
 public:
  ~ZipMemberReader() override;
  zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  // Ends the member. When all of its data was read, a checksum that does not match is an I/O error.
  zv::Result<void, IoError> close();

 private:
  explicit ZipMemberReader(ZipArchive& a) : archive_(a) {}
  ZipArchive& archive_;
  bool open_ = true;
  bool at_end_ = false;
  friend class ZipArchive;
};

// The text of a member name: the bytes when they are valid UTF-8, else each byte as its code page 437
// character.
std::string zip_name_text(std::string_view stored);

}  // namespace zv::zmod
