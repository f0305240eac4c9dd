#include "tools/zmod/src/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/zmod/src/file_bytes.h"
#include "tools/zmod/src/zip_archive.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::zmod {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyBuffer = 8192;

Error io_of(const std::error_code& ec) {
  return zmod_error_from_io(IoError::from_error_code(ec));
}

// Up to `cap` bytes of a member. A member that cannot be opened is "badArchive" with its name; a failed
// read is "io"; a member read to its end has its checksum checked.
Result<std::string> read_capped(ZipArchive& zip, const ZipMember& m, std::size_t cap) {
  auto opened = zip.open_member(m);
  if (!opened.ok()) return zmod_err(Code::BadArchive, m.name);
  ZipMemberReader& r = *opened.value();
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(m.size, cap)));
  std::size_t used = 0;
  bool ended = false;
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + 64 * 1024));
    auto n = r.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + used, out.size() - used));
    if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
    if (n.value() == 0) {
      ended = true;
      break;
    }
    used += n.value();
  }
  out.resize(used);
  auto closed = r.close();
  if (ended && !closed.ok()) return zv::Err{zmod_error_from_io(closed.error())};
  return out;
}

// Writes the reader's bytes to `target` (parents created, an existing file truncated) and starts writing
// them back to disk; sync_extracted waits for them.
Result<void> extract_file(const fs::path& target, Reader& reader) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return zv::Err{io_of(ec)};
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return zv::Err{zmod_error_from_io(IoError::from_errno(errno))};
  std::uint8_t buf[kCopyBuffer];
  Result<void> result;
  while (true) {
    auto n = reader.read(buf);
    if (!n.ok()) {
      result = zv::Err{zmod_error_from_io(n.error())};
      break;
    }
    if (n.value() == 0) break;
    if (auto w = write_all(fd, std::span<const std::uint8_t>(buf, n.value())); !w.ok()) {
      result = zv::Err{zmod_error_from_app_io(w.error())};
      break;
    }
  }
  if (result.ok()) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0 && result.ok()) result = zv::Err{zmod_error_from_io(IoError::from_errno(errno))};
  return result;
}

// Forces every extracted file, with the folders that name them, to disk. One sync of the destination's
// file system once all are written, instead of one per file: a per-file sync makes the journal commit
// once per file, which costs more than the whole extraction for packages of many small files.
Result<void> sync_extracted(const fs::path& dest) {
  const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return zv::Err{zmod_error_from_io(IoError::from_errno(errno))};
  const int r = ::syncfs(fd);
  const int e = errno;
  ::close(fd);
  if (r != 0) return zv::Err{zmod_error_from_io(IoError::from_errno(e))};
  return {};
}

}  // namespace

bool zip_name_enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return false;
  std::size_t depth = 0, start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return true;
}

Result<Manifest> zmod_install_package(const fs::path& package, const KeyRing& ring, const fs::path& dest) {
  // The destination first, so that a package that fails later still fails inside a folder of its own.
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return zv::Err{io_of(ec)};

  // The package as a zip archive: a file that is no archive ends it here.
  ZV_TRY_ASSIGN(std::unique_ptr<ZipArchive> opened, ZipArchive::open(package));
  ZipArchive& zip = *opened;

  // Every member's name vetted before any data is read: links, names that leave the destination, folder
  // entries, unsafe paths and repeats are refused.
  ZV_TRY_ASSIGN(const std::vector<ZipMember> members, zip.members());
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& name = members[i].name;
    if (members[i].is_link || !zip_name_enclosed(name)) return zmod_err(Code::UnsafePath, name);
    if (name.ends_with('/') || name.ends_with('\\')) return zmod_err(Code::UnlistedFile, name);
    if (!zmod_check_safe_path(name)) return zmod_err(Code::UnsafePath, name);
    if (!by_name.emplace(name, i).second) return zmod_err(Code::BadArchive, name + " en double");
  }

  // The signed pair, each cut at 4 MiB (a longer one then fails the parse or the signature).
  auto manifest_at = by_name.find("manifest.json");
  if (manifest_at == by_name.end()) return zmod_err(Code::BadArchive, "manifest.json");
  ZV_TRY_ASSIGN(const std::string manifest_bytes,
                read_capped(zip, members[manifest_at->second], kSignedMemberCap));
  auto sig_at = by_name.find("manifest.sig");
  if (sig_at == by_name.end()) return zmod_err(Code::Unsigned);
  ZV_TRY_ASSIGN(const std::string sig_bytes, read_capped(zip, members[sig_at->second], kSignedMemberCap));

  // The manifest is trusted only once its bytes, exactly as read, carry a signature of a known key.
  ZV_TRY_ASSIGN(Manifest manifest, zmod_parse_manifest(manifest_bytes));
  ZV_TRY(zmod_verify_signature(ring, manifest.key_id, manifest_bytes, utf8_lossy(sig_bytes)));

  // Nothing the signed manifest does not list may come with it.
  std::unordered_set<std::string_view> listed;
  listed.reserve(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  for (const auto& m : members) {
    if (m.name == "manifest.json" || m.name == "manifest.sig") continue;
    if (!listed.contains(m.name)) return zmod_err(Code::UnlistedFile, m.name);
  }

  // Each listed file streamed to disk, counted and hashed on the way, never more than its size plus one:
  // a member longer than listed fails without filling the disk.
  for (const auto& f : manifest.files) {
    auto at = by_name.find(f.path);
    if (at == by_name.end()) return zmod_err(Code::MissingFile, f.path);
    auto member = zip.open_member(members[at->second]);
    if (!member.ok()) return zmod_err(Code::MissingFile, f.path);
    HashingReader hashing(*member.value(), f.size == UINT64_MAX ? UINT64_MAX : f.size + 1);
    ZV_TRY(extract_file(dest / f.path, hashing));
    std::uint8_t rest[kCopyBuffer];
    while (true) {
      auto n = hashing.read(rest);
      if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
      if (n.value() == 0) break;
    }
    // Only a member read to its end has its checksum checked.
    auto closed = member.value()->close();
    if (!hashing.limit_reached() && !closed.ok()) return zv::Err{zmod_error_from_io(closed.error())};
    if (hashing.count() != f.size || hashing.hex_digest() != f.sha256)
      return zmod_err(Code::FileMismatch, f.path);
  }

  ZV_TRY(sync_extracted(dest));

  // The signed pair as read and verified above, not read again from the package (which may have been
  // replaced meanwhile), beside the files it vouches for.
  if (auto w = file_write_atomic(dest / "manifest.json", manifest_bytes); !w.ok())
    return zv::Err{zmod_error_from_app_io(w.error())};
  if (auto w = file_write_atomic(dest / "manifest.sig", sig_bytes); !w.ok())
    return zv::Err{zmod_error_from_app_io(w.error())};

  return manifest;
}

Result<Manifest> zmod_verify_installed(const fs::path& dir, const KeyRing& ring) {
  auto manifest_bytes = read_stored_document(dir / "manifest.json");
  if (!manifest_bytes.ok()) return zv::Err{zmod_error_from_io(manifest_bytes.error())};
  auto sig = read_stored_document(dir / "manifest.sig");
  if (!sig.ok()) return zv::Err{zmod_error_from_io(sig.error())};
  if (!utf8_valid(sig.value())) return zmod_err(Code::Io, "stream did not contain valid UTF-8");
  ZV_TRY_ASSIGN(Manifest manifest, zmod_parse_manifest(manifest_bytes.value()));
  ZV_TRY(zmod_verify_signature(ring, manifest.key_id, manifest_bytes.value(), sig.value()));
  return manifest;
}

}  // namespace zv::zmod
