// Readers of the package format: a file's bytes for a package being packed, and the reader that counts
// and hashes (zorvane-base/src/hash) what an extraction delivers. A file's digest alone is base's
// sha256_file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tools/zmod/src/error.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv::zmod {

// A source of bytes read in order.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to out.size() bytes; 0 only at the end.
  virtual zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

// A file opened for reading as user_file_open opens it (a FIFO or a device in its place refused at once,
// never waited on); closed when the reader is destroyed.
class FileReader final : public Reader {
 public:
  static zv::Result<std::unique_ptr<FileReader>, IoError> open(const std::filesystem::path& path);
  zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

 private:
  explicit FileReader(UserFile file) : file_(std::move(file)) {}
  UserFile file_;
};

// A reader over another that delivers at most `limit` bytes and keeps a running SHA-256 and count of
// every byte it delivers.
class HashingReader final : public Reader {
 public:
  HashingReader(Reader& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
  zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  std::uint64_t count() const { return count_; }
  // True once `limit` bytes were delivered (the inner reader may hold more).
  bool limit_reached() const { return left_ == 0; }
  std::string hex_digest() { return sha_.hex_digest(); }

 private:
  Reader& inner_;
  std::uint64_t left_;
  std::uint64_t count_ = 0;
  Sha256 sha_;
};

}  // namespace zv::zmod
