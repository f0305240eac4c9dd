#include "app/src/update/installer_package.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/src/update/update_service.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/zip/zip_reader.h"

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

// Where the installer's bytes go: false stops the extraction with `failure` set.
using InstallerSink = std::function<bool(std::span<const std::uint8_t>)>;

// The one ELF file of the archive, handed to `sink` in blocks. The entries are looked at first (only
// their first bytes read), so that nothing reaches the sink unless exactly one is an ELF file; the size
// and CRC of that one are checked once it has been read whole.
zv::Result<void, std::string> elf_from_zip(std::span<const std::uint8_t> package, const InstallerSink& sink) {
  const auto invalid = [] { return zv::Err<std::string>{std::string(kInvalid)}; };
  auto zip = ZipReader::open_bytes(package);
  if (!zip.ok()) return invalid();
  auto entries = zip.value().entries();
  if (!entries.ok()) return invalid();
  std::optional<ZipEntryInfo> found;
  int elves = 0;
  for (const ZipEntryInfo& e : entries.value()) {
    if (!e.name.empty() && e.name.back() == '/') continue;  // a folder
    if (e.uncompressed_size > kUpdatePackageLimit || !zip.value().open_entry(e).ok()) return invalid();
    std::uint8_t head[4];
    std::size_t got = 0;
    while (got < sizeof head) {
      auto n = zip.value().read(std::span<std::uint8_t>(head + got, sizeof head - got));
      if (!n.ok()) return invalid();
      if (n.value() == 0) break;
      got += n.value();
    }
    (void)zip.value().close_entry();  // read in part: its CRC is checked only if it is the one
    if (!is_elf(std::span<const std::uint8_t>(head, got))) continue;
    ++elves;
    found = e;
  }
  if (elves != 1 || !zip.value().open_entry(*found).ok()) return invalid();
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    auto n = zip.value().read(block);
    if (!n.ok()) return invalid();
    if (n.value() == 0) break;
    if (!sink(std::span<const std::uint8_t>(block.data(), n.value())))
      return zv::Err<std::string>{std::string()};
  }
  if (!zip.value().close_entry().ok()) return invalid();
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
