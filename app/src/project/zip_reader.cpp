/*
 * Drives minizip over a ZipStream on the caller's descriptor and turns its codes into AppError.
 * All calls share one archive handle with one current member, so the order is: list the entries,
 * open one, read until 0, close it. Listing notes each member's place in the central directory,
 * and opening jumps back to that place.
 */
#include "app/src/project/zip_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <vector>

#include "app/src/project/zip_stream.h"

namespace zv {
namespace {

AppError invalid(std::string detail) {
  return apperror_from_zip(ZipError{std::nullopt, std::move(detail)});
}

}  // namespace

struct ZipReader::Impl {
  explicit Impl(int fd) : stream(fd, false) {}
  ZipStream stream;
  unzFile zip = nullptr;
  bool member_open = false;

  AppResult<void> check(int code) const {
    if (code == UNZ_OK) return Ok{};
    return Err{apperror_from_zip(stream.zip_error(code))};
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

ZipReader::~ZipReader() {
  if (!impl_ || !impl_->zip) return;
  if (impl_->member_open) (void)unzCloseCurrentFile(impl_->zip);
  (void)unzClose(impl_->zip);
}

AppResult<ZipReader> ZipReader::open(int fd) {
  auto impl = std::make_unique<Impl>(fd);
  zlib_filefunc64_def f = impl->stream.functions();
  impl->zip = unzOpen2_64("", &f);
  if (!impl->zip) {
    // A stream error is looked at first, so that a failed read is reported as such and not as a
    // file that is no archive.
    if (impl->stream.error()) return Err{apperror_from_zip(ZipError{impl->stream.error(), {}})};
    return Err{invalid("not a zip archive (no central directory found)")};
  }
  return ZipReader(std::move(impl));
}

AppResult<std::vector<ZipEntryInfo>> ZipReader::entries() {
  unz_global_info64 global{};
  ZV_TRY(impl_->check(unzGetGlobalInfo64(impl_->zip, &global)));
  std::vector<ZipEntryInfo> out;
  if (global.number_entry == 0) return out;
  // A stored name length is a 16-bit field.
  std::vector<char> name(65536);
  int code = unzGoToFirstFile(impl_->zip);
  while (code == UNZ_OK) {
    unz_file_info64 info{};
    ZV_TRY(impl_->check(
        unzGetCurrentFileInfo64(impl_->zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0)));
    unz64_file_pos pos{};
    ZV_TRY(impl_->check(unzGetFilePos64(impl_->zip, &pos)));
    ZipEntryInfo e;
    e.name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
    e.uncompressed_size = info.uncompressed_size;
    e.external_attributes = static_cast<std::uint32_t>(info.external_fa);
    e.method = static_cast<std::uint32_t>(info.compression_method);
    e.flags = static_cast<std::uint32_t>(info.flag);
    e.directory_offset = pos.pos_in_zip_directory;
    e.index = pos.num_of_file;
    out.push_back(std::move(e));
    code = unzGoToNextFile(impl_->zip);
  }
  // Running off the end is the normal way out; after another code the list would be cut short, so
  // the whole call fails.
  if (code != UNZ_END_OF_LIST_OF_FILE) ZV_TRY(impl_->check(code));
  return out;
}

AppResult<void> ZipReader::open_entry(const ZipEntryInfo& e) {
  if (e.flags & 1u) return Err{invalid("encrypted members are not supported")};
  if (e.method != 0 && e.method != Z_DEFLATED)
    return Err{invalid("unsupported compression method " + std::to_string(e.method))};
  unz64_file_pos pos{e.directory_offset, e.index};
  // The position saved by entries() allows a direct jump without walking the earlier members; it
  // fits only the archive it was read from.
  ZV_TRY(impl_->check(unzGoToFilePos64(impl_->zip, &pos)));
  ZV_TRY(impl_->check(unzOpenCurrentFile(impl_->zip)));
  impl_->member_open = true;
  return Ok{};
}

AppResult<std::size_t> ZipReader::read(std::span<std::uint8_t> buf) {
  // At most 2^30 bytes a call, so that the count fits the int minizip returns: a 3 GiB buffer gets
  // 1 GiB at most.
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(buf.size(), 1u << 30));
  const int r = unzReadCurrentFile(impl_->zip, buf.data(), n);
  if (r < 0) return Err{apperror_from_zip(impl_->stream.zip_error(r))};
  return static_cast<std::size_t>(r);
}

AppResult<void> ZipReader::close_entry() {
  // Cleared before the call, so that a CRC mismatch answered here does not make the destructor
  // close the member again.
  impl_->member_open = false;
  return impl_->check(unzCloseCurrentFile(impl_->zip));
}

}  // namespace zv
