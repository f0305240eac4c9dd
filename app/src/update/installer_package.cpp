#include "app/src/update/installer_package.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "app/src/update/update_service.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv::update {
namespace {

constexpr std::string_view kInvalid = "invalid updater binary format";

bool is_elf(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}

bool is_zip(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}

// minizip reading from the package in memory.
struct Memory {
  std::span<const std::uint8_t> data;
  ZPOS64_T at = 0;
};

voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) {
  return opaque;
}
uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<Memory*>(stream);
  const ZPOS64_T left = m->at < m->data.size() ? m->data.size() - m->at : 0;
  const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
  std::memcpy(buf, m->data.data() + m->at, n);
  m->at += n;
  return n;
}
uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) {
  return 0;
}
ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) {
  return static_cast<Memory*>(stream)->at;
}
long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<Memory*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = m->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = m->data.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  if (base + offset > m->data.size()) return -1;
  m->at = base + offset;
  return 0;
}
int ZCALLBACK mem_close(voidpf, voidpf) {
  return 0;
}
int ZCALLBACK mem_error(voidpf, voidpf) {
  return 0;
}

// Where the installer's bytes go: false stops the extraction with `failure` set.
using InstallerSink = std::function<bool(std::span<const std::uint8_t>)>;

// The one ELF file of the archive, handed to `sink` in blocks. The entries are looked at first (only
// their first bytes read), so that nothing reaches the sink unless exactly one is an ELF file; the CRC of
// that one is checked once it has been read whole.
zv::Result<void, std::string> elf_from_zip(std::span<const std::uint8_t> package, const InstallerSink& sink) {
  Memory memory{package};
  zlib_filefunc64_def funcs{mem_open, mem_read, mem_write, mem_tell, mem_seek, mem_close, mem_error, &memory};
  unzFile zip = unzOpen2_64("package", &funcs);
  if (zip == nullptr) return zv::Err<std::string>{std::string(kInvalid)};
  struct Closer {
    unzFile z;
    ~Closer() { unzClose(z); }
  } closer{zip};
  std::optional<unz64_file_pos> found;
  int elves = 0;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      return zv::Err<std::string>{std::string(kInvalid)};
    const std::size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '/') continue;  // a folder
    if (info.uncompressed_size > kUpdatePackageLimit || unzOpenCurrentFile(zip) != UNZ_OK)
      return zv::Err<std::string>{std::string(kInvalid)};
    std::uint8_t head[4];
    const int n = unzReadCurrentFile(zip, head, sizeof head);
    unzCloseCurrentFile(zip);
    if (n < 0) return zv::Err<std::string>{std::string(kInvalid)};
    if (!is_elf(std::span<const std::uint8_t>(head, static_cast<std::size_t>(n)))) continue;
    ++elves;
    unz64_file_pos pos{};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) return zv::Err<std::string>{std::string(kInvalid)};
    found = pos;
  }
  if (elves != 1 || unzGoToFilePos64(zip, &*found) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
    return zv::Err<std::string>{std::string(kInvalid)};
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    const int n = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()));
    if (n < 0) {
      unzCloseCurrentFile(zip);
      return zv::Err<std::string>{std::string(kInvalid)};
    }
    if (n == 0) break;
    if (!sink(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)))) {
      unzCloseCurrentFile(zip);
      return zv::Err<std::string>{std::string()};
    }
  }
  // The CRC is checked when the entry is closed after being read whole.
  if (unzCloseCurrentFile(zip) != UNZ_OK) return zv::Err<std::string>{std::string(kInvalid)};
  return zv::Ok{};
}

zv::Result<void, std::string> installer_extract(std::span<const std::uint8_t> package,
                                                const InstallerSink& sink) {
  if (is_elf(package)) {
    if (!sink(package)) return zv::Err<std::string>{std::string()};
    return zv::Ok{};
  }
  if (is_zip(package)) return elf_from_zip(package, sink);
  return zv::Err<std::string>{std::string(kInvalid)};
}

}  // namespace

zv::Result<std::vector<std::uint8_t>, std::string> installer_from_package(
    std::span<const std::uint8_t> package) {
  std::vector<std::uint8_t> out;
  ZV_TRY(installer_extract(package, [&out](std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
    return true;
  }));
  return out;
}

zv::Result<void, std::string> installer_write(std::span<const std::uint8_t> package, int fd) {
  std::string failure;
  auto written = installer_extract(package, [fd, &failure](std::span<const std::uint8_t> b) {
    auto w = write_all(fd, b);
    if (w.ok()) return true;
    const auto it = w.error().params.find("detail");
    failure = it != w.error().params.end() ? it->second : w.error().code;
    return false;
  });
  if (!written.ok()) return zv::Err<std::string>{failure.empty() ? written.error() : failure};
  return zv::Ok{};
}

}  // namespace zv::update
