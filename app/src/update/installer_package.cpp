#include "app/src/update/installer_package.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "app/src/update/update_service.h"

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
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->data.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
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

// The one ELF file of the archive.
zv::Result<std::vector<std::uint8_t>, std::string> elf_from_zip(std::span<const std::uint8_t> package) {
  Memory memory{package};
  zlib_filefunc64_def funcs{mem_open, mem_read, mem_write, mem_tell, mem_seek, mem_close, mem_error, &memory};
  unzFile zip = unzOpen2_64("package", &funcs);
  if (zip == nullptr) return zv::Err<std::string>{std::string(kInvalid)};
  std::vector<std::uint8_t> found;
  int elves = 0;
  bool broken = false;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK && !broken; r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      broken = true;
      break;
    }
    const std::size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '/') continue;  // a folder
    if (info.uncompressed_size > kUpdatePackageLimit) {
      broken = true;
      break;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      broken = true;
      break;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.uncompressed_size));
    const int n = bytes.empty() ? 0 : unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    // The CRC is checked when the entry is closed after being read whole.
    if (n != static_cast<int>(bytes.size()) || unzCloseCurrentFile(zip) != UNZ_OK) {
      broken = true;
      break;
    }
    if (is_elf(bytes)) {
      ++elves;
      found = std::move(bytes);
    }
  }
  unzClose(zip);
  if (broken || elves != 1) return zv::Err<std::string>{std::string(kInvalid)};
  return found;
}

}  // namespace

zv::Result<std::vector<std::uint8_t>, std::string> installer_from_package(std::span<const std::uint8_t> package) {
  if (is_elf(package)) return std::vector<std::uint8_t>(package.begin(), package.end());
  if (is_zip(package)) return elf_from_zip(package);
  return zv::Err<std::string>{std::string(kInvalid)};
}

}  // namespace zv::update
