// `zmod`: the module package tool for authors and tests. Every command prints one line on standard
// output and exits 0; a failure prints "<code> <detail>" ("<code>" alone when the detail is empty) and
// exits 1; a wrong command line prints the usage on standard error and exits 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/zmod/src/catalog.h"
#include "tools/zmod/src/file_bytes.h"
#include "tools/zmod/src/hashing.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/install.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/manifest.h"
#include "tools/zmod/src/package_writer.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane-base/src/text/hex.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv::zmod {
namespace {

namespace fs = std::filesystem;

// Used in main alone, for an exception that escapes run; ordinary failures go through fail
// instead.
constexpr Logger kLog("zmod");
constexpr Logger kUsageLog("");

constexpr const char* kUsage =
    "usage: zmod <command> [--key <keyId>:<64 hex>]... <arguments>\n"
    "  keygen <secret>                              new key pair: seed to <secret>, public key printed\n"
    "  sign <secret> <file>                         signature of the file's bytes\n"
    "  pack <dir> <secret> <keyId> <out>            package from dir/manifest.json and the other files\n"
    "  check-manifest <file>                        ok <id> <version>\n"
    "  check-catalog <file> [<sig-file>]            ok <entries>\n"
    "  verify-sig <keyId> <message-file> <sig-file> ok\n"
    "  install <package> <dest>                     ok <id> <version>\n"
    "  verify-installed <dir>                       ok <id> <version>\n"
    "  match <requirement> <version>                true or false";

// Returns 0 so that a command can end with `return say(...)`. The length is passed explicitly, so
// a NUL inside a path or detail does not cut the line short.
int say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// Prints through say, drops its 0 and gives 1. For example, BadKey with the detail "k.txt" prints
// "badKey k.txt".
int fail(const Error& e) {
  say(e.detail.empty() ? std::string(e.code_text()) : std::string(e.code_text()) + " " + e.detail);
  return 1;
}

int usage() {
  kUsageLog.error("%s", kUsage);
  return 2;
}

// Also reads the messages that sign and verify-sig work on, so these share the 16 MiB limit. Files
// being packed are streamed through FileReader instead and do not have it.
Result<std::string> read_bytes(const fs::path& p) {
  auto r = read_stored_document(p);
  if (!r.ok()) return zv::Err{zmod_error_from_io(r.error())};
  return std::move(r).value();
}

// Expects 64 hexadecimal digits; white space around them is ignored, so the newline cmd_keygen
// writes is accepted. The error detail is the path, not the text, which keeps key material out of
// the output.
Result<std::array<std::uint8_t, 32>> read_secret(const fs::path& p) {
  ZV_TRY_ASSIGN(std::string text, read_bytes(p));
  auto seed = hex_read_bytes<32>(text);
  if (!seed) return zmod_err(Code::BadKey, p.string());
  return *seed;
}

// The public key is printed only after the seed has been written and synced, so a key that was
// shown has its secret on disk.
int cmd_keygen(const fs::path& secret) {
  auto pair = zmod_keygen();
  if (!pair.ok()) return fail(pair.error());
  // Never replace an existing secret: a key pair lost by accident cannot be made again.
  const int fd = ::open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(zmod_error_from_io(IoError::from_errno(errno)));
  const std::string text = hex_lower_encode(pair.value().seed) + "\n";
  auto w = write_all(fd, text);
  // The chain stops at the first call that fails, which leaves errno describing that call. The
  // sync comes last so that it follows both the data and the mode change.
  const bool synced = w.ok() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno. It matters only when the write succeeded, since
  // a failed write carries its own error in w.
  const int err = errno;
  ::close(fd);
  if (!w.ok()) return fail(zmod_error_from_app_io(w.error()));
  if (!synced) return fail(zmod_error_from_io(IoError::from_errno(err)));
  return say(hex_lower_encode(pair.value().public_key));
}

// Signs the bytes exactly as stored, a final newline included, so any later edit of the file needs
// a new signature. The 64-byte signature prints as 128 digits.
int cmd_sign(const fs::path& secret, const fs::path& file) {
  auto seed = read_secret(secret);
  if (!seed.ok()) return fail(seed.error());
  auto message = read_bytes(file);
  if (!message.ok()) return fail(message.error());
  auto sig = zmod_sign(seed.value(), message.value());
  if (!sig.ok()) return fail(sig.error());
  return say(hex_lower_encode(sig.value()));
}

// One file to pack. The path is its name in both the manifest and the archive, relative to the
// folder and with forward slashes; source is where its bytes are read. Size and digest stay empty
// until the second loop of pack_files.
struct PackFile {
  std::string path;
  fs::path source;
  std::uint64_t size = 0;
  std::string sha256;
};

// Collects the names first, then sorts, then hashes. Sorting makes the manifest and the member
// order independent of the order in which the file system lists the folder.
Result<std::vector<PackFile>> pack_files(const fs::path& dir) {
  std::vector<PackFile> files;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened or advanced sets ec, the
  // loop ends, and the check after it tells that failure from a normal end.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!regular_file_exists(it->path())) continue;
    std::string rel = it->path().lexically_relative(dir).generic_string();
    // cmd_pack writes these two itself, and a manifest cannot hold its own digest. Only the
    // top-level names match: "docs/manifest.json" is packed like any other file.
    if (rel == "manifest.json" || rel == "manifest.sig") continue;
    files.push_back(PackFile{std::move(rel), it->path(), 0, {}});
  }
  if (ec) return zv::Err{zmod_error_from_io(IoError::from_error_code(ec))};
  std::sort(files.begin(), files.end(), [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
  for (auto& f : files) {
    auto file = user_file_open_io(f.source);
    if (!file.ok()) return zv::Err{zmod_error_from_io(file.error())};
    // Digest and size are taken from the same open file, not from two separate lookups of the
    // path.
    auto digest = sha256_user_file(file.value(), nullptr);
    if (!digest.ok()) return zv::Err{zmod_error_from_app_io(digest.error())};
    f.size = file.value().size();
    f.sha256 = std::move(digest).value();
  }
  return files;
}

// Key, template, file list, manifest and signature are all settled before the archive is created,
// so an error in any of them leaves `out` untouched.
int cmd_pack(const fs::path& dir, const fs::path& secret, const std::string& key_id, const fs::path& out) {
  auto seed = read_secret(secret);
  if (!seed.ok()) return fail(seed.error());
  auto template_bytes = read_bytes(dir / "manifest.json");
  if (!template_bytes.ok()) return fail(template_bytes.error());
  auto doc = json_parse(template_bytes.value());
  if (!doc.ok()) return fail(Error(Code::BadManifest, doc.error().text()));
  // The set calls below need an object, and valid JSON may also be an array or a plain value.
  if (!doc.value().is_object()) return fail(Error(Code::BadManifest, "manifest.json is not an object"));
  auto files = pack_files(dir);
  if (!files.ok()) return fail(files.error());

  JsonValue listed = JsonValue::array();
  for (const auto& f : files.value()) {
    JsonValue e = JsonValue::object();
    e.set("path", f.path).set("size", f.size).set("sha256", f.sha256);
    listed.push(std::move(e));
  }
  doc.value().set("keyId", key_id).set("files", std::move(listed));
  const std::string manifest_bytes = json_write(doc.value()) + "\n";
  // The finished text goes through the same parser that installation uses, so a template that
  // breaks the manifest rules fails here rather than at the user's end. The result also supplies
  // the id and version for the last line.
  auto manifest = zmod_parse_manifest(manifest_bytes);
  if (!manifest.ok()) return fail(manifest.error());
  // The signature covers this exact string, final newline included, and the same string is stored
  // below. Serializing the document again in between could change a byte and break verification.
  // The other files are covered indirectly, through the digests the manifest lists.
  auto sig = zmod_sign(seed.value(), manifest_bytes);
  if (!sig.ok()) return fail(sig.error());

  auto zip = PackageWriter::create(out);
  if (!zip.ok()) return fail(zip.error());
  auto& w = *zip.value();
  if (auto r = w.add("manifest.json", manifest_bytes); !r.ok()) return fail(r.error());
  if (auto r = w.add("manifest.sig", hex_lower_encode(sig.value()) + "\n"); !r.ok()) return fail(r.error());
  for (const auto& f : files.value()) {
    auto reader = FileReader::open(f.source);
    if (!reader.ok()) return fail(zmod_error_from_io(reader.error()));
    // Each file is opened again here, with the size recorded during hashing. Mode 0100644 marks a
    // regular file with rw-r--r--, whatever permissions the source has.
    if (auto r = w.add_from(f.path, *reader.value(), f.size, PackageMemberOptions{true, 0100644}); !r.ok())
      return fail(r.error());
  }
  if (auto r = w.finish(); !r.ok()) return fail(r.error());
  return say("ok " + manifest.value().id + " " + manifest.value().version);
}

// Checks the manifest's own rules only; neither a signature nor the listed files are looked at.
int cmd_check_manifest(const fs::path& file) {
  auto bytes = read_bytes(file);
  if (!bytes.ok()) return fail(bytes.error());
  auto m = zmod_parse_manifest(bytes.value());
  if (!m.ok()) return fail(m.error());
  return say("ok " + m.value().id + " " + m.value().version);
}

// A null sig_file means that only the catalog rules are checked, and the ring goes unused.
int cmd_check_catalog(const KeyRing& ring, const fs::path& file, const fs::path* sig_file) {
  auto bytes = read_bytes(file);
  if (!bytes.ok()) return fail(bytes.error());
  // A placeholder so that both branches can assign; it is replaced before it is read.
  Result<Catalog> c = Catalog{};
  if (sig_file) {
    auto sig = read_bytes(*sig_file);
    if (!sig.ok()) return fail(sig.error());
    c = zmod_parse_verify_catalog(bytes.value(), utf8_lossy(sig.value()), ring);
  } else {
    c = zmod_parse_catalog(bytes.value());
  }
  if (!c.ok()) return fail(c.error());
  return say("ok " + std::to_string(c.value().modules.size()));
}

// The key id comes from the command line because the message may be any file and is not parsed for
// one.
int cmd_verify_sig(const KeyRing& ring, const std::string& key_id, const fs::path& message_file,
                   const fs::path& sig_file) {
  auto message = read_bytes(message_file);
  if (!message.ok()) return fail(message.error());
  auto sig = read_bytes(sig_file);
  if (!sig.ok()) return fail(sig.error());
  // The signature text is converted the same way as in zmod_install_package.
  if (auto r = zmod_verify_signature(ring, key_id, message.value(), utf8_lossy(sig.value())); !r.ok())
    return fail(r.error());
  return say("ok");
}

// Files land directly in dest, not in a subfolder named after the module. The manifest and its
// signature are written last, after every listed file has matched.
int cmd_install(const KeyRing& ring, const fs::path& package, const fs::path& dest) {
  auto m = zmod_install_package(package, ring, dest);
  if (!m.ok()) return fail(m.error());
  return say("ok " + m.value().id + " " + m.value().version);
}

// Covers the installed manifest and its signature; the listed files are not hashed again.
int cmd_verify_installed(const KeyRing& ring, const fs::path& dir) {
  auto m = zmod_verify_installed(dir, ring);
  if (!m.ok()) return fail(m.error());
  return say("ok " + m.value().id + " " + m.value().version);
}

// Both answers exit 0, so a script must read the output; exit 1 means that the requirement or the
// version did not parse.
int cmd_match(const std::string& requirement, const std::string& version) {
  auto req = zmod_parse_requirement(requirement);
  if (!req.ok()) return fail(req.error());
  auto v = zmod_parse_version(version);
  if (!v.ok()) return fail(v.error());
  return say(version_matches(req.value(), v.value()) ? "true" : "false");
}

// Takes the command, then its --key pairs, then the arguments: `install --key k1:<hex> pkg out`
// leaves a = {pkg, out}. A --key after the first argument is counted as an argument.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& cmd = args[0];
  std::size_t i = 1;
  std::vector<std::pair<std::string, std::string>> keys;
  while (i < args.size() && args[i] == "--key") {
    if (i + 1 >= args.size()) return usage();
    const std::string& spec = args[i + 1];
    // Splits at the last colon, so a key id may itself contain colons: "a:b:00ff" gives the id
    // "a:b" and the text "00ff".
    const auto colon = spec.rfind(':');
    if (colon == std::string::npos) return usage();
    keys.emplace_back(spec.substr(0, colon), spec.substr(colon + 1));
    i += 2;
  }
  const std::vector<std::string> a(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Smallest and largest argument count of each command. The dispatch below indexes `a` without
  // checking, so these ranges must match what it reads.
  const std::pair<const char*, std::pair<std::size_t, std::size_t>> arities[] = {
      {"keygen", {1, 1}},        {"sign", {2, 2}},       {"pack", {4, 4}},    {"check-manifest", {1, 1}},
      {"check-catalog", {1, 2}}, {"verify-sig", {3, 3}}, {"install", {2, 2}}, {"verify-installed", {1, 1}},
      {"match", {2, 2}},
  };
  // Stays false for an unknown command as well as for a wrong count, so both end in the usage
  // text.
  bool known = false;
  for (const auto& [name, range] : arities) {
    if (cmd == name) known = a.size() >= range.first && a.size() <= range.second;
  }
  if (!known) return usage();

  KeyRing ring;
  // The ring is moved into each call and taken back from its result; a refused key returns before
  // the moved-from ring is used again. This happens even for commands that need no ring, such as
  // match.
  for (auto& [id, text] : keys) {
    auto r = zmod_keyring_add(std::move(ring), id, text);
    if (!r.ok()) return fail(r.error());
    ring = std::move(r).value();
  }

  if (cmd == "keygen") return cmd_keygen(a[0]);
  if (cmd == "sign") return cmd_sign(a[0], a[1]);
  if (cmd == "pack") return cmd_pack(a[0], a[1], a[2], a[3]);
  if (cmd == "check-manifest") return cmd_check_manifest(a[0]);
  if (cmd == "check-catalog") {
    // Named here so that the pointer passed on stays valid during the call.
    const fs::path sig = a.size() == 2 ? fs::path(a[1]) : fs::path();
    return cmd_check_catalog(ring, a[0], a.size() == 2 ? &sig : nullptr);
  }
  if (cmd == "verify-sig") return cmd_verify_sig(ring, a[0], a[1], a[2]);
  if (cmd == "install") return cmd_install(ring, a[0], a[1]);
  if (cmd == "verify-installed") return cmd_verify_installed(ring, a[0]);
  if (cmd == "match") return cmd_match(a[0], a[1]);
  // Each name in the table has a branch above; a command added to the table alone would end here.
  return usage();
}

}  // namespace
}  // namespace zv::zmod

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 2;
  try {
    status = zv::zmod::run(args);
  } catch (const std::exception& e) {
    zv::zmod::kLog.error("%s", e.what());
    status = 1;
  }
  std::fflush(stdout);
  return status;
}
