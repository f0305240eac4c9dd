#include "tools/zmod/src/zip_archive.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/src/core/utf8.h"

namespace zv::zmod {

// The archive's file and the I/O error the last failing call met, which minizip itself does not keep.
struct ZipArchive::State {
  FILE* file = nullptr;
  int io_errno = 0;
  bool short_read = false;
  unzFile zip = nullptr;
  std::vector<char> name_buf = std::vector<char>(65536);
};

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Code page 437 from 0x80 to 0xFF; 0x00 to 0x7F are ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

using State = ZipArchive::State;

voidpf io_open(voidpf opaque, const void*, int) {
  return static_cast<State*>(opaque)->file;
}

uLong io_read(voidpf opaque, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<State*>(opaque);
  const std::size_t n = std::fread(buf, 1, size, static_cast<FILE*>(stream));
  if (n < size) {
    if (std::ferror(static_cast<FILE*>(stream))) {
      s->io_errno = errno != 0 ? errno : EIO;
    } else {
      s->short_read = true;
    }
  }
  return static_cast<uLong>(n);
}

uLong io_write(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T io_tell(voidpf opaque, voidpf stream) {
  const off_t at = ::ftello(static_cast<FILE*>(stream));
  if (at < 0) {
    static_cast<State*>(opaque)->io_errno = errno;
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(at);
}

long io_seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  if (::fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) != 0) {
    static_cast<State*>(opaque)->io_errno = errno;
    return -1;
  }
  return 0;
}

int io_close(voidpf opaque, voidpf stream) {
  auto* s = static_cast<State*>(opaque);
  std::fclose(static_cast<FILE*>(stream));
  s->file = nullptr;
  return 0;
}

int io_error(voidpf, voidpf stream) {
  return std::ferror(static_cast<FILE*>(stream));
}

}  // namespace

std::string zip_name_text(std::string_view stored) {
  if (utf8_valid(stored)) return std::string(stored);
  std::string out;
  out.reserve(stored.size() * 2);
  for (char c : stored) {
    const auto b = static_cast<unsigned char>(c);
    put_utf8(out, b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
  }
  return out;
}

zv::Result<std::unique_ptr<ZipArchive>, ZipError> ZipArchive::open(const std::filesystem::path& path) {
  auto s = std::make_unique<State>();
  s->file = std::fopen(path.c_str(), "rbe");
  if (s->file == nullptr) return zv::Err{ZipError{true, IoError::from_errno(errno), {}}};
  std::setvbuf(s->file, nullptr, _IOFBF, kReadBuffer);

  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = io_open;
  funcs.zread_file = io_read;
  funcs.zwrite_file = io_write;
  funcs.ztell64_file = io_tell;
  funcs.zseek64_file = io_seek;
  funcs.zclose_file = io_close;
  funcs.zerror_file = io_error;
  funcs.opaque = s.get();
  s->zip = unzOpen2_64(path.c_str(), &funcs);
  if (s->zip == nullptr) {
    // minizip closes the file on its failure paths, but not on all of them.
    const int err = s->io_errno;
    if (s->file) std::fclose(s->file);
    s->file = nullptr;
    if (err != 0) return zv::Err{ZipError{true, IoError::from_errno(err), {}}};
    return zv::Err{ZipError{false, {}, "invalid Zip archive: could not find central directory end"}};
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(s)));
}

ZipArchive::ZipArchive(std::unique_ptr<State> s) : s_(std::move(s)) {}

ZipArchive::~ZipArchive() {
  if (s_->zip) unzClose(s_->zip);
  if (s_->file) std::fclose(s_->file);
}

ZipError ZipArchive::error_of(int code, const char* what) const {
  if (s_->io_errno != 0) return ZipError{true, IoError::from_errno(s_->io_errno), {}};
  if (code == UNZ_ERRNO || s_->short_read)
    return ZipError{
        true, IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"), {}};
  return ZipError{false, {}, std::string("invalid Zip archive: ") + what};
}

zv::Result<bool, ZipError> ZipArchive::first() {
  const int r = unzGoToFirstFile(s_->zip);
  if (r == UNZ_END_OF_LIST_OF_FILE) return false;
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad central directory")};
  return true;
}

zv::Result<bool, ZipError> ZipArchive::next() {
  const int r = unzGoToNextFile(s_->zip);
  if (r == UNZ_END_OF_LIST_OF_FILE) return false;
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad central directory")};
  return true;
}

zv::Result<ZipMember, ZipError> ZipArchive::current() {
  unz_file_info64 info{};
  int r = unzGetCurrentFileInfo64(s_->zip, &info, s_->name_buf.data(),
                                  static_cast<uLong>(s_->name_buf.size()), nullptr, 0, nullptr, 0);
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad central directory")};
  ZipMember m;
  m.name =
      zip_name_text(std::string_view(s_->name_buf.data(), std::min<std::size_t>(info.size_filename, 65535)));
  m.is_link = ((info.external_fa >> 16) & 0170000) == 0120000;
  m.size = info.uncompressed_size;
  unz64_file_pos pos{};
  r = unzGetFilePos64(s_->zip, &pos);
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad central directory")};
  m.directory_offset = pos.pos_in_zip_directory;
  m.index = pos.num_of_file;

  if (info.flag & 1) return zv::Err{ZipError{false, {}, "unsupported Zip archive: encrypted member"}};
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
    return zv::Err{ZipError{false, {}, "unsupported Zip archive: compression method not supported"}};
  r = unzOpenCurrentFile(s_->zip);
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad local file header")};
  // Nothing was read yet, so closing checks no checksum.
  unzCloseCurrentFile(s_->zip);
  return m;
}

zv::Result<std::unique_ptr<ZipMemberReader>, ZipError> ZipArchive::open_member(const ZipMember& m) {
  unz64_file_pos pos{m.directory_offset, m.index};
  int r = unzGoToFilePos64(s_->zip, &pos);
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad central directory")};
  r = unzOpenCurrentFile(s_->zip);
  if (r != UNZ_OK) return zv::Err{error_of(r, "bad local file header")};
  return std::unique_ptr<ZipMemberReader>(new ZipMemberReader(*this));
}

ZipMemberReader::~ZipMemberReader() {
  if (open_) unzCloseCurrentFile(archive_.s_->zip);
}

zv::Result<std::size_t, IoError> ZipMemberReader::read(std::span<std::uint8_t> out) {
  if (!open_ || at_end_ || out.empty()) return std::size_t{0};
  auto* s = archive_.s_.get();
  const unsigned want = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
  const int n = unzReadCurrentFile(s->zip, out.data(), want);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) {
    at_end_ = true;
    return std::size_t{0};
  }
  if (s->io_errno != 0) return zv::Err{IoError::from_errno(s->io_errno)};
  if (n == UNZ_ERRNO || s->short_read)
    return zv::Err{IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")};
  return zv::Err{IoError::with_message(IoErrorKind::InvalidData, "corrupt deflate stream")};
}

zv::Result<void, IoError> ZipMemberReader::close() {
  if (!open_) return {};
  open_ = false;
  const int r = unzCloseCurrentFile(archive_.s_->zip);
  if (r == UNZ_CRCERROR) return zv::Err{IoError::with_message(IoErrorKind::InvalidData, "Invalid checksum")};
  return {};
}

}  // namespace zv::zmod
