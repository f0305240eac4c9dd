#include "tools/zmod/src/zip_writer.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/src/core/file_write.h"

namespace zv::zmod {
namespace {

Error io_errno(int e) {
  return zmod_error_from_io(IoError::from_errno(e));
}

Error zip_failure(const char* what) {
  return Error(Code::Io, std::string("zip writing failed: ") + what);
}

}  // namespace

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::filesystem::path& target) {
  std::unique_ptr<ZipWriter> w(new ZipWriter());
  w->target_ = target;
  w->temp_ = unique_temporary_path(target, ".part");
  // Create it exclusively first, so that minizip only ever opens a file this writer owns.
  const int fd = ::open(w->temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return zv::Err{io_errno(errno)};
  ::close(fd);
  w->zip_ = zipOpen64(w->temp_.c_str(), APPEND_STATUS_CREATE);
  if (w->zip_ == nullptr) return zv::Err{zip_failure("cannot open the archive")};
  return w;
}

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) {
    zipClose(static_cast<zipFile>(zip_), nullptr);
    zip_ = nullptr;
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> ZipWriter::open_entry(std::string_view name, std::uint64_t size_hint,
                                   const ZipEntryOptions& opts) {
  zip_fileinfo info{};
  if (opts.unix_mode) info.external_fa = static_cast<uLong>(*opts.unix_mode) << 16;
  const std::string n(name);
  // Made by Unix (3) with version 2.0, so that readers take the Unix mode; bit 11: the name is UTF-8.
  const int r = zipOpenNewFileInZip4_64(
      static_cast<zipFile>(zip_), n.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
      opts.deflate ? Z_DEFLATED : 0, opts.deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
      Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 1u << 11, size_hint >= 0xFFFFFFFFull ? 1 : 0);
  if (r != ZIP_OK) return zv::Err{zip_failure("cannot add a member")};
  return {};
}

Result<void> ZipWriter::close_entry() {
  if (zipCloseFileInZip(static_cast<zipFile>(zip_)) != ZIP_OK)
    return zv::Err{zip_failure("cannot end a member")};
  return {};
}

Result<void> ZipWriter::add(std::string_view name, std::string_view data, const ZipEntryOptions& opts) {
  ZV_TRY(open_entry(name, data.size(), opts));
  std::size_t off = 0;
  while (off < data.size()) {
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(data.size() - off, 1u << 20));
    if (zipWriteInFileInZip(static_cast<zipFile>(zip_), data.data() + off, n) != ZIP_OK)
      return zv::Err{zip_failure("cannot write a member")};
    off += n;
  }
  return close_entry();
}

Result<void> ZipWriter::add_from(std::string_view name, Reader& reader, std::uint64_t size_hint,
                                 const ZipEntryOptions& opts) {
  ZV_TRY(open_entry(name, size_hint, opts));
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    auto n = reader.read(buf);
    if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
    if (n.value() == 0) break;
    if (zipWriteInFileInZip(static_cast<zipFile>(zip_), buf.data(), static_cast<unsigned>(n.value())) !=
        ZIP_OK)
      return zv::Err{zip_failure("cannot write a member")};
  }
  return close_entry();
}

Result<void> ZipWriter::finish() {
  const int r = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  if (r != ZIP_OK) return zv::Err{zip_failure("cannot end the archive")};
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zv::Err{io_errno(errno)};
  const int synced = ::fsync(fd);
  const int sync_errno = errno;
  ::close(fd);
  if (synced != 0) return zv::Err{io_errno(sync_errno)};
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return zv::Err{io_errno(errno)};
  temp_.clear();
  folder_sync(target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path());
  return {};
}

}  // namespace zv::zmod
