/*
 * Opens a package file, lists its members and streams one member's data, turning the zip reader's
 * failures into the module's own error types. The archive keeps the file and the zip reader over
 * its descriptor together; a member reader holds just a reference back and pulls its bytes through
 * that same zip reader.
 */
#include "tools/zmod/src/zip_archive.h"

#include "zorvane-base/src/zip/zip_name.h"

namespace zv::zmod {
namespace {

// An I/O error carried by the zip failure is passed on as it is; other failures become InvalidData
// with the given message.
IoError data_error(const zv::ZipError& e, std::string_view message) {
  if (e.io) return *e.io;
  return IoError::with_message(IoErrorKind::InvalidData, std::string(message));
}

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::filesystem::path& path) {
  auto file = user_file_open_io(path);
  if (!file.ok()) return zv::Err{zmod_error_from_io(file.error())};
  auto reader = zv::ZipReader::open(file.value().fd());
  if (!reader.ok()) return zv::Err{zmod_error_from_zip(reader.error())};
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(file).value(), std::move(reader).value()));
}

Result<std::vector<ZipMember>> ZipArchive::members() {
  auto entries = reader_.entries();
  if (!entries.ok()) return zv::Err{zmod_error_from_zip(entries.error())};
  std::vector<ZipMember> out;
  out.reserve(entries.value().size());
  for (zv::ZipEntryInfo& e : entries.value()) {
    if (auto readable = zv::zip_entry_readable(e); !readable.ok())
      return zv::Err{zmod_error_from_zip(readable.error())};
    ZipMember m;
    m.name = zip_name_text(e.name);
    m.is_link = zv::zip_entry_is_link(e.external_attributes);
    m.size = e.uncompressed_size;
    // Moved last, because the name, link bit and size above are still read from it.
    m.entry = std::move(e);
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::unique_ptr<ZipMemberReader>> ZipArchive::open_member(const ZipMember& m) {
  if (auto opened = reader_.open_entry(m.entry); !opened.ok())
    return zv::Err{zmod_error_from_zip(opened.error())};
  return std::unique_ptr<ZipMemberReader>(new ZipMemberReader(*this));
}

ZipMemberReader::~ZipMemberReader() {
  // A reader dropped without close() still ends its entry; a destructor cannot report the result.
  if (open_) (void)archive_.reader_.close_entry();
}

zv::Result<std::size_t, IoError> ZipMemberReader::read(std::span<std::uint8_t> out) {
  if (!open_) return std::size_t{0};
  auto n = archive_.reader_.read(out);
  if (!n.ok()) return zv::Err{data_error(n.error(), n.error().message)};
  return n.value();
}

zv::Result<void, IoError> ZipMemberReader::close() {
  if (!open_) return {};
  // Cleared before the call, so that after a failed close neither the destructor nor a second
  // close() ends the entry again.
  open_ = false;
  auto closed = archive_.reader_.close_entry();
  if (!closed.ok()) return zv::Err{data_error(closed.error(), "Invalid checksum")};
  return {};
}

}  // namespace zv::zmod
