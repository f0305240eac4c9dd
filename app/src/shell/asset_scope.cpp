/*
 * Turns one percent-encoded path and an optional Range header into a file answer or a refusal. The
 * path is decoded and tested as text against the scope, then resolved through its links and tested
 * again, and only then opened. From there on the size, the file type and the bytes come from the
 * open descriptor, not from the path. The range is worked out once the size is known, since
 * suffixes and open ends depend on it.
 */
#include "app/src/shell/asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

#include "app/src/core/content_type.h"
#include "zorvane-base/src/codec/percent.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {
namespace fs = std::filesystem;

namespace {

constexpr Logger kLog("shell");

// Every refusal gives the same bare 403; the reason goes to the log alone, so the page cannot tell
// a missing file from one outside the scope. The precision argument is needed because a
// string_view need not end in NUL.
SchemeResponse refuse(std::string_view shown, const char* why) {
  kLog.warn("asset refused (%s): %.*s", why, static_cast<int>(shown.size()), shown.data());
  SchemeResponse r;
  r.status = 403;
  return r;
}

// The absolute path with every link resolved. It also fails for a path that does not exist.
std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Fills the whole of out or fails. pread may return less than asked, hence the loop; an end of
// file before the buffer is full counts as failure, which covers a file that shrank after its size
// was read. An empty buffer succeeds without a read.
bool read_at(int fd, std::uint64_t offset, std::vector<std::uint8_t>& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Digits only, to the last character: a sign, a space, trailing text as in "12a", or a value
// beyond 64 bits gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// With a size of 1000, "bytes=0-99" gives 0 to 99, "bytes=100-" gives 100 to 999, "bytes=-100"
// gives 900 to 999, and "bytes=900-5000" is cut to 900 to 999.
ByteRange byte_range_parse(std::string_view header, std::uint64_t size) {
  ByteRange whole;
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return whole;
  std::string_view text = header.substr(unit.size());
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file instead
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first = number(text.substr(0, dash));
  auto last = number(text.substr(dash + 1));
  ByteRange r;
  if (!first) {
    // A suffix: the last n bytes.
    if (!last) return whole;
    // An empty file has no last byte, so this test must come before size - 1, which would wrap
    // around.
    if (*last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    const std::uint64_t n = std::min(*last, size);
    return {ByteRange::Kind::Part, size - n, size - 1};
  }
  // Text after the dash that is not a number must not pass for an open end: "bytes=100-x" is
  // ignored, "bytes=100-" is not.
  if (text.size() > dash + 1 && !last) return whole;
  if (last && *last < *first) return whole;
  // This also catches each range on an empty file, so size - 1 below cannot wrap around.
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
  return {ByteRange::Kind::Part, *first, last ? std::min(*last, size - 1) : size - 1};
}

SchemeResponse asset_scope_response(const AppHandle& app, std::string_view encoded,
                                    std::optional<std::string_view> range) {
  if (encoded.find('/') != std::string_view::npos) return refuse(encoded, "not one encoded component");
  const auto decoded = percent_decode(encoded);
  if (!decoded) return refuse(encoded, "malformed escape");
  const std::string& path = *decoded;
  // The encoded form is logged here, as the decoded one would be cut at its NUL.
  if (path.find('\0') != std::string::npos) return refuse(encoded, "NUL in the path");
  if (path.empty() || path.front() != '/') return refuse(path, "not an absolute path");
  // asset_allowed() folds ".." as text, while the system follows links first. For
  // "/covers/link/../x" the two could mean different files, so such paths are refused before the
  // test.
  for (const auto& part : fs::path(path))
    if (part == "..") return refuse(path, "climbs with ..");
  if (!app.asset_allowed(path)) return refuse(path, "outside the scope");

  // The lexical test above says where the path points; the resolved file must still lie there, so a
  // link inside the folder cannot reach the rest of the disk.
  const auto real = real_path(path);
  if (!real) return refuse(path, "no such file");
  const fs::path real_file(*real);
  // The folders are resolved as well: if an allowed "/covers" is itself a link to "/mnt/covers",
  // the file resolves under "/mnt/covers" and would match nothing otherwise. A folder that does
  // not resolve is skipped, and one matching folder is enough.
  bool inside = false;
  for (const auto& [dir, recursive] : app.asset_directories()) {
    const auto real_dir = real_path(dir.string());
    if (!real_dir) continue;
    if (recursive) {
      auto rel = real_file.lexically_relative(*real_dir);
      inside = !rel.empty() && *rel.begin() != ".." && rel != ".";
    } else {
      inside = real_file.parent_path() == fs::path(*real_dir);
    }
    if (inside) break;
  }
  if (!inside) return refuse(path, "resolves outside the scope");

  // O_NONBLOCK: a FIFO must not hold the request; it is refused below as not a regular file.
  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return refuse(path, "cannot be opened");
  // Closes the descriptor on every return below, refusals and the 416 included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(path, "not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);

  SchemeResponse r;
  const ByteRange br = range ? byte_range_parse(*range, size) : ByteRange{};
  if (br.kind == ByteRange::Kind::Unsatisfiable) {
    r.status = 416;
    r.headers["Content-Range"] = "bytes */" + std::to_string(size);
    return r;
  }
  const std::uint64_t first = br.kind == ByteRange::Kind::Part ? br.first : 0;
  // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
  const std::uint64_t count = br.kind == ByteRange::Kind::Part ? br.last - br.first + 1 : size;
  r.body.resize(count);
  if (!read_at(fd, first, r.body)) return refuse(path, "read failed");
  // Read from offset 0 on its own, because the body of a partial answer may start in the middle of
  // the file. A failed read here does not fail the request.
  std::vector<std::uint8_t> magic(std::min<std::uint64_t>(16, size));  // enough to tell image types apart
  if (!magic.empty()) (void)read_at(fd, 0, magic);
  r.headers["Content-Type"] = std::string(content_type_for(path, magic));
  r.headers["Accept-Ranges"] = "bytes";
  if (br.kind == ByteRange::Kind::Part) {
    r.status = 206;
    r.headers["Content-Range"] =
        "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" + std::to_string(size);
  } else {
    r.status = 200;
  }
  return r;
}

}  // namespace zv::shell
