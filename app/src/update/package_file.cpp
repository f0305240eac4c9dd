// The update package on disk, hashed while it is written.
#include "app/src/update/package_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "zorvane-base/src/file/file_write.h"

namespace zv::update {
namespace {

using Fail = zv::Err<std::string>;

std::string system_text(int err) {
  return std::strerror(err);
}

// The caller owns the returned context and gives it up by passing it to hasher_end or freeing it.
// Null covers both a failed allocation and a digest that would not start.
EVP_MD_CTX* hasher_new() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Frees the context whether or not the digest succeeds, so a caller must not touch it afterwards.
// The length must fill the whole array: BLAKE2b-512 yields 64 bytes.
bool hasher_end(EVP_MD_CTX* ctx, Blake2b512Digest& out) {
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(ctx, out.data(), &length) == 1 && length == out.size();
  EVP_MD_CTX_free(ctx);
  return done;
}

}  // namespace

zv::Result<std::unique_ptr<PackageFile>, std::string> PackageFile::create(
    const std::filesystem::path& folder) {
  // mkdir makes only the last part of the path, so a missing parent is a failure, while a folder
  // that is already there is fine.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Fail{system_text(errno)};
  auto made = temporary_file_create(folder / "package", "", 0600);
  if (!made.ok()) {
    const auto it = made.error().params.find("detail");
    return Fail{it != made.error().params.end() ? it->second : made.error().code};
  }
  // From here on the object owns the descriptors and the path, so each early return below closes
  // and removes the file through the destructor.
  std::unique_ptr<PackageFile> file(new PackageFile());
  file->fd_ = made.value().fd;
  file->path_ = std::move(made.value().path);
  file->read_fd_ = ::open(file->path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file->read_fd_ < 0) return Fail{system_text(errno)};
  auto* ctx = hasher_new();
  if (ctx == nullptr) return Fail{"the package could not be hashed"};
  file->hasher_ = ctx;
  return file;
}

PackageFile::~PackageFile() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  if (hasher_ != nullptr) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hasher_));
  if (fd_ >= 0) ::close(fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

zv::Result<void, std::string> PackageFile::append(std::span<const std::uint8_t> bytes) {
  // A null hasher_ is the mark of a finished package: finish() clears it, and nothing can be
  // appended after that.
  if (hasher_ == nullptr) return Fail{"the package is already complete"};
  if (auto w = write_all(fd_, bytes); !w.ok()) {
    const auto it = w.error().params.find("detail");
    return Fail{it != w.error().params.end() ? it->second : w.error().code};
  }
  // The write comes first and size_ grows last, so an append that fails leaves size_ at the
  // earlier total.
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hasher_), bytes.data(), bytes.size()) != 1)
    return Fail{"the package could not be hashed"};
  size_ += bytes.size();
  return zv::Ok{};
}

zv::Result<void, std::string> PackageFile::finish() {
  if (hasher_ == nullptr) return zv::Ok{};
  auto* ctx = static_cast<EVP_MD_CTX*>(hasher_);
  // Cleared before hasher_end, which frees the context even on failure; otherwise the destructor
  // would free it a second time.
  hasher_ = nullptr;
  if (!hasher_end(ctx, digest_)) return Fail{"the package could not be hashed"};
  return zv::Ok{};
}

zv::Result<std::span<const std::uint8_t>, std::string> PackageFile::bytes() {
  // mmap refuses a length of zero, so an empty package is answered without a mapping.
  if (size_ == 0) return std::span<const std::uint8_t>();
  // The mapping is made once, at the size reached by then, and reused. Bytes appended after the
  // first call would not be in the span.
  if (map_ == nullptr) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, read_fd_, 0);
    if (m == MAP_FAILED) return Fail{system_text(errno)};
    map_ = m;
    mapped_ = static_cast<std::size_t>(size_);
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), mapped_);
}

zv::Result<Blake2b512Digest, std::string> PackageFile::hash_again() const {
  EVP_MD_CTX* ctx = hasher_new();
  if (ctx == nullptr) return Fail{"the package could not be hashed"};
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t at = 0;
  for (;;) {
    // pread takes its own offset, so the descriptor's position stays unused and each call starts
    // again from byte 0.
    const ssize_t n = ::pread(read_fd_, block.data(), block.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because freeing the context may change errno.
      const int err = errno;
      EVP_MD_CTX_free(ctx);
      return Fail{system_text(err)};
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(n)) != 1) {
      EVP_MD_CTX_free(ctx);
      return Fail{"the package could not be hashed"};
    }
    at += static_cast<std::uint64_t>(n);
  }
  Blake2b512Digest out{};
  if (!hasher_end(ctx, out)) return Fail{"the package could not be hashed"};
  return out;
}

void package_folder_clear(const std::filesystem::path& folder) {
  std::error_code ec;
  // Removes the folder itself too; create() makes it again. The error code overload keeps a
  // failure from throwing, and the result is ignored.
  std::filesystem::remove_all(folder, ec);
}

}  // namespace zv::update
