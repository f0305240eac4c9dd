// A downloaded update package on disk: a file of its own in the update folder, hashed (BLAKE2b-512) as
// its bytes are written, read back through a read-only mapping, and removed with the object. The package
// never sits in memory: a download of any size costs one chunk at a time. One owner at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/src/update/minisign_verify.h"
#include "zorvane-base/src/result/result.h"

namespace zv::update {

class PackageFile {
 public:
  // A new empty file "package.<unique>" in `folder` (made, for this user only, when missing), created
  // exclusively and never through a link. Failures are English texts.
  static zv::Result<std::unique_ptr<PackageFile>, std::string> create(const std::filesystem::path& folder);
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();  // unmaps, closes and removes the file

  zv::Result<void, std::string> append(std::span<const std::uint8_t> bytes);
  // Ends the writing; digest() is the hash of everything appended from then on.
  zv::Result<void, std::string> finish();
  std::uint64_t size() const { return size_; }
  const Blake2b512Digest& digest() const { return digest_; }
  // The whole file, mapped read-only (empty for an empty file); valid while the object lives.
  zv::Result<std::span<const std::uint8_t>, std::string> bytes();
  // The hash of what the file holds now, read again from the disk.
  zv::Result<Blake2b512Digest, std::string> hash_again() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  PackageFile() = default;

  int fd_ = -1;       // written
  int read_fd_ = -1;  // mapped and read again
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  void* hasher_ = nullptr;  // the EVP_MD_CTX while writing
  Blake2b512Digest digest_{};
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
};

// Removes what the update folder holds: packages of an earlier run (a download killed midway included).
// At start-up, before any download.
void package_folder_clear(const std::filesystem::path& folder);

}  // namespace zv::update
