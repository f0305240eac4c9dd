/*
 * Passes entries to minizip, which compresses or stores them and sends the bytes through the
 * ZipStream in Impl. After open, each entry takes begin_entry, any number of writes, then
 * end_entry; finish comes last and uses up the handle. Output is buffered, so a file error may
 * come back from a later call than the one that supplied the bytes.
 */
#include "zorvane-base/src/zip/zip_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <limits>
#include <string>

#include "zorvane-base/src/text/utf8.h"
#include "zorvane-base/src/zip/zip_stream.h"

namespace zv {
namespace {

// 1980-01-01 00:00:00 in MS-DOS form (date in the high half: day 1, month 1, year 0 after 1980).
constexpr uLong kDosDate1980 = (1u << 5 | 1u) << 16;
constexpr uLong kFlagUtf8Names = 1u << 11;
// Made by MS-DOS (no Unix mode to restore) or by Unix (3), zip version 2.0.
constexpr uLong kMadeByDos20 = 20;
constexpr uLong kMadeByUnix20 = 3u << 8 | 20;

// The cast matters where char is signed: byte 0xC3 would be -61 and pass as below 0x80.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Lives on the heap so that moving a ZipWriter leaves the stream where minizip's callbacks point.
struct ZipWriter::Impl {
  explicit Impl(int fd) : stream(fd, true) {}
  ZipStream stream;
  zipFile zip = nullptr;
  bool in_entry = false;

  ZipResult<void> check(int code) const {
    if (code == ZIP_OK) return Ok{};
    return Err{stream.zip_error(code)};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

ZipWriter::~ZipWriter() {
  if (impl_ && impl_->zip) (void)zipClose(impl_->zip, nullptr);
}

ZipResult<ZipWriter> ZipWriter::open(int fd) {
  auto impl = std::make_unique<Impl>(fd);
  zlib_filefunc64_def f = impl->stream.functions();
  impl->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &f);
  // A null handle carries no result code, so ZIP_INTERNALERROR is reported unless the stream
  // recorded a system error.
  if (!impl->zip) return Err{impl->stream.zip_error(ZIP_INTERNALERROR)};
  return ZipWriter(std::move(impl));
}

ZipResult<void> ZipWriter::begin_entry(std::string_view name, ZipMethod method, bool large,
                                       std::optional<std::uint32_t> unix_mode) {
  zip_fileinfo info{};
  info.dosDate = kDosDate1980;
  // The mode goes in the high half: 0100644, which is 0x81A4, becomes 0x81A40000.
  if (unix_mode) info.external_fa = static_cast<uLong>(*unix_mode) << 16;
  const std::string z(name);  // the library wants a terminated name
  const uLong flags = !ascii(name) && utf8_valid(name) ? kFlagUtf8Names : 0;
  const bool deflate = method == ZipMethod::Deflate6;
  // Negative window bits select raw deflate, without zlib's header and trailer, as the zip format
  // requires.
  const int code = zipOpenNewFileInZip4_64(impl_->zip, z.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           deflate ? Z_DEFLATED : 0, deflate ? 6 : 0, 0, -MAX_WBITS,
                                           DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                           unix_mode ? kMadeByUnix20 : kMadeByDos20, flags, large ? 1 : 0);
  ZV_TRY(impl_->check(code));
  impl_->in_entry = true;
  return Ok{};
}

ZipResult<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
  // The library takes at most 4 GiB - 1 per call.
  constexpr std::size_t kMaxCall = std::numeric_limits<unsigned>::max();
  while (!bytes.empty()) {
    // A 5 GiB span goes as 4,294,967,295 bytes and then 1,073,741,825; an empty one makes no call.
    const std::size_t n = std::min(bytes.size(), kMaxCall);
    ZV_TRY(impl_->check(zipWriteInFileInZip(impl_->zip, bytes.data(), static_cast<unsigned>(n))));
    bytes = bytes.subspan(n);
  }
  return Ok{};
}

ZipResult<void> ZipWriter::end_entry() {
  impl_->in_entry = false;
  return impl_->check(zipCloseFileInZip(impl_->zip));
}

ZipResult<void> ZipWriter::finish() {
  zipFile z = impl_->zip;
  // Cleared before the close, whatever its result, so that the destructor does not close the same
  // handle again.
  impl_->zip = nullptr;
  return impl_->check(zipClose(z, nullptr));
}

}  // namespace zv
