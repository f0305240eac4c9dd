/*
 * Writes a zip package beside its target and puts it in place only at the end. Creation opens the
 * temporary file and a zip writer on its descriptor; each member is then begun, written and ended
 * before the next one. Finishing is the last call, since it destroys the zip writer that adding a
 * member needs.
 */
#include "tools/zmod/src/package_writer.h"

#include <vector>

namespace zv::zmod {
namespace {

// The writer's failures are those of the package file: "io", with the archive's message when the
// failure is not the file's own.
Error writing_failure(const zv::ZipError& e) {
  if (e.io) return zmod_error_from_io(*e.io);
  return Error(Code::Io, "zip writing failed: " + e.message);
}

}  // namespace

Result<std::unique_ptr<PackageWriter>> PackageWriter::create(const std::filesystem::path& target) {
  auto file = AtomicFile::create(target, ".part");
  if (!file.ok()) return zv::Err{zmod_error_from_app_io(file.error())};
  auto zip = zv::ZipWriter::open(file.value().fd());
  if (!zip.ok()) return zv::Err{writing_failure(zip.error())};
  // The constructor is private, so std::make_unique cannot be used here.
  return std::unique_ptr<PackageWriter>(new PackageWriter(std::move(file).value(), std::move(zip).value()));
}

Result<void> PackageWriter::open_entry(std::string_view name, std::uint64_t size_hint,
                                       const PackageMemberOptions& opts) {
  const auto method = opts.deflate ? ZipMethod::Deflate6 : ZipMethod::Stored;
  // 0xFFFFFFFF in a 32-bit zip size field marks a ZIP64 entry, so that value already counts as
  // large; 0xFFFFFFFE does not.
  auto begun = zip_->begin_entry(name, method, size_hint >= 0xFFFFFFFFull, opts.unix_mode);
  if (!begun.ok()) return zv::Err{writing_failure(begun.error())};
  return {};
}

Result<void> PackageWriter::add(std::string_view name, std::string_view data,
                                const PackageMemberOptions& opts) {
  ZV_TRY(open_entry(name, data.size(), opts));
  auto written = zip_->write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (!written.ok()) return zv::Err{writing_failure(written.error())};
  if (auto ended = zip_->end_entry(); !ended.ok()) return zv::Err{writing_failure(ended.error())};
  return {};
}

Result<void> PackageWriter::add_from(std::string_view name, Reader& reader, std::uint64_t size_hint,
                                     const PackageMemberOptions& opts) {
  // The hint is used only to begin the entry; the loop reads until the reader returns 0 bytes,
  // whatever size was announced.
  ZV_TRY(open_entry(name, size_hint, opts));
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    auto n = reader.read(buf);
    if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
    if (n.value() == 0) break;
    auto written = zip_->write(std::span<const std::uint8_t>(buf.data(), n.value()));
    if (!written.ok()) return zv::Err{writing_failure(written.error())};
  }
  if (auto ended = zip_->end_entry(); !ended.ok()) return zv::Err{writing_failure(ended.error())};
  return {};
}

Result<void> PackageWriter::finish() {
  auto finished = zip_->finish();
  // Destroyed before the result is examined, so no zip writer is left on the descriptor at commit.
  // If closing the archive failed, the function returns without committing.
  zip_.reset();
  if (!finished.ok()) return zv::Err{writing_failure(finished.error())};
  if (auto committed = file_.commit(); !committed.ok())
    return zv::Err{zmod_error_from_app_io(committed.error())};
  return {};
}

}  // namespace zv::zmod
