/*
 * Builds a zip archive in a temporary file and puts it in the target's place once it is complete.
 * Entries are written one after another through the zip writer, each begun, filled and ended
 * before the next. finish() comes last and empties zip_, so no entry may be added after it. Until
 * the rename succeeds, temp_ names a file that the destructor removes.
 */
#include "tools/zmod/src/zip_writer.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "zorvane-base/src/file/file_write.h"

namespace zv::zmod {
namespace {

// The writer's failures are those of the package file: "io", with the archive's message when the
// failure is not the file's own.
Error writing_failure(const zv::ZipError& e) {
  if (e.io) return zmod_error_from_io(*e.io);
  return Error(Code::Io, "zip writing failed: " + e.message);
}

// Takes the text from the "detail" parameter; without one the message is empty.
Error io_of(const AppError& e) {
  auto it = e.params.find("detail");
  return Error(Code::Io, it == e.params.end() ? std::string() : it->second);
}

}  // namespace

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::filesystem::path& target) {
  // Created exclusively and never through a link, under a name no other writer uses.
  auto temp = temporary_file_create(target, ".part", 0644);
  if (!temp.ok()) return zv::Err{io_of(temp.error())};
  auto zip = zv::ZipWriter::open(temp.value().fd);
  // No ZipWriter exists yet to clean up, so the descriptor and the temporary file are released by
  // hand.
  if (!zip.ok()) {
    ::close(temp.value().fd);
    ::unlink(temp.value().path.c_str());
    return zv::Err{writing_failure(zip.error())};
  }
  return std::unique_ptr<ZipWriter>(
      new ZipWriter(target, std::move(temp.value().path), temp.value().fd, std::move(zip).value()));
}

ZipWriter::~ZipWriter() {
  // The zip writer goes first, while the descriptor it was opened on is still valid.
  zip_.reset();
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> ZipWriter::open_entry(std::string_view name, std::uint64_t size_hint,
                                   const ZipEntryOptions& opts) {
  const auto method = opts.deflate ? ZipMethod::Deflate6 : ZipMethod::Stored;
  // 0xFFFFFFFF is the zip64 marker in a 32-bit zip size field, so a hint of 4294967295 sets the
  // flag and 4294967294 does not.
  auto begun = zip_->begin_entry(name, method, size_hint >= 0xFFFFFFFFull, opts.unix_mode);
  if (!begun.ok()) return zv::Err{writing_failure(begun.error())};
  return {};
}

Result<void> ZipWriter::add(std::string_view name, std::string_view data, const ZipEntryOptions& opts) {
  ZV_TRY(open_entry(name, data.size(), opts));
  auto written = zip_->write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (!written.ok()) return zv::Err{writing_failure(written.error())};
  if (auto ended = zip_->end_entry(); !ended.ok()) return zv::Err{writing_failure(ended.error())};
  return {};
}

Result<void> ZipWriter::add_from(std::string_view name, Reader& reader, std::uint64_t size_hint,
                                 const ZipEntryOptions& opts) {
  // The hint serves just to choose that flag; the loop below copies until a read returns 0,
  // whatever size was announced.
  ZV_TRY(open_entry(name, size_hint, opts));
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    auto n = reader.read(buf);
    // Leaves the entry begun but not ended; dropping the writer then discards the temporary file.
    if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
    if (n.value() == 0) break;
    auto written = zip_->write(std::span<const std::uint8_t>(buf.data(), n.value()));
    if (!written.ok()) return zv::Err{writing_failure(written.error())};
  }
  if (auto ended = zip_->end_entry(); !ended.ok()) return zv::Err{writing_failure(ended.error())};
  return {};
}

Result<void> ZipWriter::finish() {
  auto finished = zip_->finish();
  zip_.reset();
  // fd_ and temp_ are still set here, so the destructor closes and removes the file.
  if (!finished.ok()) return zv::Err{writing_failure(finished.error())};
  const int synced = ::fsync(fd_);
  // Saved at once, since close() may overwrite errno.
  const int sync_errno = errno;
  const int closed = ::close(fd_);
  const int close_errno = errno;
  // Given up even when close() failed, so the destructor does not close a descriptor number that
  // may since have been reused.
  fd_ = -1;
  if (synced != 0) return zv::Err{zmod_error_from_io(IoError::from_errno(sync_errno))};
  if (closed != 0) return zv::Err{zmod_error_from_io(IoError::from_errno(close_errno))};
  if (auto renamed = rename_over_file_io(temp_, target_); !renamed.ok())
    return zv::Err{zmod_error_from_io(renamed.error())};
  // After the rename nothing is left under the temporary name, and an empty path tells the
  // destructor so.
  temp_.clear();
  return {};
}

}  // namespace zv::zmod
