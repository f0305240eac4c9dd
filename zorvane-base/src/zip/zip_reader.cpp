/*
 * Reads zip archives, using minizip to find and walk the central directory and zlib directly to
 * unpack members. Both work over one ZipStream, made from a descriptor or from bytes in memory.
 * entries() lists the members and refuses archives whose members overlap; open_entry, repeated
 * read calls and close_entry then take one member at a time. The state of that member, with its
 * byte counts and running CRC, lives in Impl. Size and CRC get their final check in close_entry,
 * so data is confirmed only after it succeeds.
 */
#include "zorvane-base/src/zip/zip_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "zorvane-base/src/zip/zip_stream.h"

namespace zv {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The 32-bit value that says the real number stands in the large-file block.
constexpr std::uint64_t kZip32Max = 0xFFFFFFFFu;
// Compressed bytes fetched from the stream at a time for a deflated member.
constexpr std::size_t kInputBlock = 262144;

ZipError invalid(std::string detail) {
  return ZipError{std::nullopt, std::move(detail)};
}

// Built byte by byte, so neither alignment nor the machine's byte order matters: 34 12 gives
// 0x1234.
std::uint32_t le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t le32(const std::uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// The large-file fields stand in the extra block 0x0001, each present only when its 32-bit field says
// 0xFFFFFFFF, in the order uncompressed size, compressed size, local header offset.
ZipResult<void> apply_zip64(ZipEntryInfo& e, const std::uint8_t* extra, std::size_t len) {
  // Decided before any field is overwritten, since take() replaces the very values tested here.
  const bool need_u = e.uncompressed_size == kZip32Max, need_c = e.compressed_size == kZip32Max,
             need_o = e.local_header == kZip32Max;
  if (!need_u && !need_c && !need_o) return Ok{};
  for (std::size_t at = 0; at + 4 <= len;) {
    const std::uint32_t id = le16(extra + at), size = le16(extra + at + 2);
    // A block that claims more bytes than remain ends the search, which then fails below.
    if (at + 4 + size > len) break;
    if (id == 1) {
      const std::uint8_t* f = extra + at + 4;
      std::size_t left = size;
      // Takes the next eight bytes of the block. Fields that are not needed take up no room: if
      // only the uncompressed size and the offset are marked, bytes 0 to 7 are the size and 8 to
      // 15 the offset.
      auto take = [&](std::uint64_t& v) {
        if (left < 8) return false;
        v = le64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if ((need_u && !take(e.uncompressed_size)) || (need_c && !take(e.compressed_size)) ||
          (need_o && !take(e.local_header)))
        break;
      return Ok{};
    }
    // Skips a foreign block: four bytes of id and length, then its content.
    at += 4 + size;
  }
  return Err{invalid("a large-file entry lacks its sizes")};
}

}  // namespace

// Held through a unique_ptr, so moving a ZipReader leaves the stream, the minizip handle and
// zlib's state at their addresses.
struct ZipReader::Impl {
  explicit Impl(int fd) : stream(fd, false) {}
  explicit Impl(std::span<const std::uint8_t> bytes) : stream(bytes) {}
  ZipStream stream;
  unzFile zip = nullptr;

  // The open member.
  struct Member {
    ZipEntryInfo entry;
    std::uint64_t data_at = 0;  // next compressed byte
    // Compressed bytes not yet fetched from the stream; bytes waiting in `input` are already
    // subtracted.
    std::uint64_t compressed_left = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Set at the end of the member's data; close_entry checks size and CRC only then.
    bool ended = false;
    // True once inflateInit2 has succeeded, which is when inflateEnd is owed.
    bool inflating = false;
    z_stream z{};
    std::vector<std::uint8_t> input;
  };
  std::optional<Member> member;

  ZipResult<void> check(int code) const {
    if (code == UNZ_OK) return Ok{};
    return Err{stream.zip_error(code)};
  }
  // Releases zlib's state before the member that holds it; does nothing when no member is open.
  void drop_member() {
    if (member && member->inflating) inflateEnd(&member->z);
    member.reset();
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

ZipReader::~ZipReader() {
  // A moved-from reader has no Impl and nothing to release.
  if (!impl_) return;
  impl_->drop_member();
  // Closed while the stream still exists, as minizip reaches its data through the stream's
  // functions.
  if (impl_->zip) (void)unzClose(impl_->zip);
}

ZipResult<ZipReader> ZipReader::open(int fd) {
  return open_impl(std::make_unique<Impl>(fd));
}

ZipResult<ZipReader> ZipReader::open_bytes(std::span<const std::uint8_t> bytes) {
  return open_impl(std::make_unique<Impl>(bytes));
}

ZipResult<ZipReader> ZipReader::open_impl(std::unique_ptr<Impl> impl) {
  zlib_filefunc64_def f = impl->stream.functions();
  impl->zip = unzOpen2_64("", &f);
  if (!impl->zip) {
    // minizip reports each failure as the same null handle, so the stream is asked first whether
    // reading failed; otherwise a disk error would pass for a bad archive.
    if (impl->stream.error()) return Err{ZipError{impl->stream.error(), {}}};
    return Err{invalid("not a zip archive (no central directory found)")};
  }
  return ZipReader(std::move(impl));
}

ZipResult<std::vector<ZipEntryInfo>> ZipReader::entries() {
  unz_global_info64 global{};
  ZV_TRY(impl_->check(unzGetGlobalInfo64(impl_->zip, &global)));
  std::vector<ZipEntryInfo> out;
  // An empty archive has no first file to go to.
  if (global.number_entry == 0) return out;
  // Name and extra lengths are 16-bit fields.
  std::vector<char> name(65536), extra(65536);
  std::uint64_t directory = std::numeric_limits<std::uint64_t>::max();  // where the members' bytes end
  int code = unzGoToFirstFile(impl_->zip);
  while (code == UNZ_OK) {
    unz_file_info64 info{};
    ZV_TRY(impl_->check(unzGetCurrentFileInfo64(impl_->zip, &info, name.data(), name.size(), extra.data(),
                                                extra.size(), nullptr, 0)));
    // The local header's offset is not handed out: it is read from the central header itself.
    std::uint8_t central[kCentralHeaderSize];
    const std::uint64_t central_at = unzGetOffset64(impl_->zip);
    // The lowest central header offset is where the directory begins and the last member must end.
    directory = std::min(directory, central_at);
    ZV_TRY(impl_->stream.read_exact(central, sizeof central, central_at));
    // Bytes put in front of an archive shift its content away from the offsets recorded in it, so
    // no signature is found at this position.
    if (le32(central) != kCentralHeaderSignature)
      return Err{invalid("data before the archive is not supported")};
    ZipEntryInfo e;
    e.name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
    e.uncompressed_size = info.uncompressed_size;
    e.compressed_size = info.compressed_size;
    // The local header's offset is the four-byte field at 42, the last of the 46 fixed bytes.
    e.local_header = le32(central + 42);
    e.crc = static_cast<std::uint32_t>(info.crc);
    e.external_attributes = static_cast<std::uint32_t>(info.external_fa);
    e.method = static_cast<std::uint32_t>(info.compression_method);
    e.flags = static_cast<std::uint32_t>(info.flag);
    ZV_TRY(apply_zip64(e, reinterpret_cast<const std::uint8_t*>(extra.data()),
                       std::min<std::size_t>(info.size_file_extra, extra.size())));
    out.push_back(std::move(e));
    code = unzGoToNextFile(impl_->zip);
  }
  // Reaching the end of the list is the normal way out; any other code is a failure.
  if (code != UNZ_END_OF_LIST_OF_FILE) ZV_TRY(impl_->check(code));
  ZV_TRY(place_members(out, directory));
  return out;
}

// Finds where each member's data starts and checks that every member's bytes lie before the directory
// and apart from the others'. Archives of many entries pointing at one deflated stream (each within its
// declared size, together many thousand times the archive) are refused here, before anything is
// unpacked.
ZipResult<void> ZipReader::place_members(std::vector<ZipEntryInfo>& entries, std::uint64_t directory) {
  for (auto& e : entries) {
    std::uint8_t local[kLocalHeaderSize];
    ZV_TRY(impl_->stream.read_exact(local, sizeof local, e.local_header));
    if (le32(local) != kLocalHeaderSignature) return Err{invalid("bad local header")};
    // The local header has its own name and extra lengths (at 26 and 28), which may differ from
    // the central ones. A header at 100 with a 5-byte name and no extra gives 100 + 30 + 5 = 135.
    e.data_offset = e.local_header + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
  }
  // Pointers are sorted instead of the entries, so the caller still gets the directory's order,
  // which need not follow the offsets.
  std::vector<const ZipEntryInfo*> by_offset;
  by_offset.reserve(entries.size());
  for (const auto& e : entries) by_offset.push_back(&e);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const ZipEntryInfo* a, const ZipEntryInfo* b) { return a->local_header < b->local_header; });
  for (std::size_t i = 0; i < by_offset.size(); ++i) {
    const ZipEntryInfo& e = *by_offset[i];
    // Each member may reach up to the next local header, the last one up to the directory. Two
    // entries sharing a header get a limit equal to their own start, which their data offset
    // already exceeds.
    const std::uint64_t limit = i + 1 < by_offset.size() ? by_offset[i + 1]->local_header : directory;
    // The first test keeps the subtraction from wrapping. With data at 135 and a limit of 200, at
    // most 65 compressed bytes fit.
    if (e.data_offset > limit || e.compressed_size > limit - e.data_offset)
      return Err{invalid("members overlap")};
  }
  return Ok{};
}

bool zip_entry_is_link(std::uint32_t external_attributes) {
  // The mask keeps the file type bits of the Unix mode and drops the permissions.
  return ((external_attributes >> 16) & 0170000u) == 0120000u;
}

ZipResult<void> zip_entry_readable(const ZipEntryInfo& e) {
  // Bit 0 of the flags marks an encrypted member.
  if (e.flags & 1u) return Err{invalid("encrypted members are not supported")};
  if (e.method != 0 && e.method != Z_DEFLATED)
    return Err{invalid("unsupported compression method " + std::to_string(e.method))};
  // Stored data is copied as it is, so its two sizes must agree; read() relies on this when it
  // counts compressed bytes as output.
  if (e.method == 0 && e.compressed_size != e.uncompressed_size)
    return Err{invalid("a stored member whose sizes differ")};
  return Ok{};
}

ZipResult<void> ZipReader::open_entry(const ZipEntryInfo& e) {
  // Comes first, so after a failed open no earlier member is left to be read by mistake.
  impl_->drop_member();
  ZV_TRY(zip_entry_readable(e));
  std::uint8_t local[kLocalHeaderSize];
  ZV_TRY(impl_->stream.read_exact(local, sizeof local, e.local_header));
  if (le32(local) != kLocalHeaderSignature) return Err{invalid("bad local header")};
  Impl::Member m;
  m.entry = e;
  // Computed again from the local header; e.data_offset is not consulted.
  m.data_at = e.local_header + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
  m.compressed_left = e.compressed_size;
  // Moved to its final place before inflateInit2: zlib's state keeps a pointer back to its
  // z_stream, so a later move would make inflate fail.
  impl_->member.emplace(std::move(m));
  Impl::Member& open = *impl_->member;
  if (e.method == Z_DEFLATED) {
    // Negative window bits select raw deflate, since zip members carry no zlib header or trailer.
    if (inflateInit2(&open.z, -MAX_WBITS) != Z_OK) {
      // A plain reset is enough, as the failed init left no zlib state to end.
      impl_->member.reset();
      return Err{ZipError{IoError::of_kind(IoErrorKind::OutOfMemory), {}}};
    }
    open.inflating = true;
    open.input.resize(kInputBlock);
  }
  return Ok{};
}

// Needs a member opened by open_entry. For a buffer that is not empty, 0 means the end; every byte
// handed out is counted and added to the CRC.
ZipResult<std::size_t> ZipReader::read(std::span<std::uint8_t> buf) {
  Impl::Member& m = *impl_->member;
  if (m.ended || buf.empty()) return std::size_t{0};
  const std::uint64_t declared = m.entry.uncompressed_size;
  std::size_t n = 0;
  if (!m.inflating) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), m.compressed_left));
    ZV_TRY(impl_->stream.read_exact(buf.data(), n, m.data_at));
    m.data_at += n;
    m.compressed_left -= n;
    // An empty stored member also ends here, after a first read of 0 bytes.
    m.ended = m.compressed_left == 0;
  } else {
    // zlib counts output in a 32-bit uInt, so a larger buffer is filled only up to 1 GiB per call.
    const std::size_t room = std::min<std::size_t>(buf.size(), 1u << 30);
    m.z.next_out = buf.data();
    m.z.avail_out = static_cast<uInt>(room);
    while (m.z.avail_out > 0 && !m.ended) {
      // With all of the input handed over, inflate may still hold output for a buffer that was too
      // small for it (the rest of a copy, the end of the stream): it is asked again, and only a call
      // that can make no progress without more input means the data was cut short.
      if (m.z.avail_in == 0 && m.compressed_left > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(m.input.size(), m.compressed_left));
        ZV_TRY(impl_->stream.read_exact(m.input.data(), k, m.data_at));
        m.data_at += k;
        m.compressed_left -= k;
        m.z.next_in = m.input.data();
        m.z.avail_in = static_cast<uInt>(k);
      }
      const int r = inflate(&m.z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        m.ended = true;
      } else if (r == Z_BUF_ERROR && m.z.avail_in == 0 && m.compressed_left == 0) {
        return Err{invalid("truncated compressed data")};
      } else if (r == Z_MEM_ERROR) {
        return Err{ZipError{IoError::of_kind(IoErrorKind::OutOfMemory), {}}};
      } else if (r != Z_OK) {
        return Err{invalid("invalid compressed data")};
      }
      // Stop as soon as a block would pass the declared size: a member that inflates without end
      // must not fill the disk first.
      if (m.produced + (room - m.z.avail_out) > declared) break;
    }
    n = room - m.z.avail_out;
  }
  // Checked before the counters move, so `produced` never passes the declared size.
  if (m.produced + n > declared) return Err{invalid("a member is larger than its declared size")};
  m.produced += n;
  // Continues from the previous block's value; 0 is the CRC of no data.
  m.crc = static_cast<std::uint32_t>(crc32_z(m.crc, buf.data(), n));
  return n;
}

ZipResult<void> ZipReader::close_entry() {
  if (!impl_->member) return Ok{};
  // Copied out because drop_member destroys the member.
  const bool ended = impl_->member->ended;
  const std::uint64_t produced = impl_->member->produced;
  const std::uint32_t crc = impl_->member->crc;
  const ZipEntryInfo e = impl_->member->entry;
  impl_->drop_member();
  // A member abandoned midway is no error, but it is not verified either. A read that exactly
  // fills the buffer may leave the stream's end unseen, so callers who want the verdict read until
  // 0.
  if (!ended) return Ok{};
  // Only a shortfall can differ here, since read() refuses any excess.
  if (produced != e.uncompressed_size) return Err{invalid("a member is shorter than its declared size")};
  if (crc != e.crc) return Err{invalid("CRC mismatch in a member")};
  return Ok{};
}

}  // namespace zv
