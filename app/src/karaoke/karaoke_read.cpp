#include "app/src/karaoke/karaoke_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zv::karaoke {

namespace fs = std::filesystem;

bool karaoke_regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

AppResult<std::vector<std::uint8_t>> karaoke_file_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Err{apperror_from_errno(e)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

std::optional<Analysis> karaoke_read_analysis(const KaraokeState& state, const std::string& sha256) {
  const fs::path dir = karaoke_dir(state, sha256);
  auto bytes = karaoke_file_bytes(dir / "analysis.json");
  if (!bytes.ok()) return std::nullopt;
  const std::vector<std::uint8_t>& b = bytes.value();
  auto parsed = analysis_from_json(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!parsed.ok()) return std::nullopt;
  if (!karaoke_regular_file(dir / "instrumental.wav")) return std::nullopt;
  return std::move(parsed).value();
}

AppResult<std::vector<std::uint8_t>> karaoke_read_instrumental(const KaraokeState& state,
                                                               const std::string& sha256) {
  if (!karaoke_read_analysis(state, sha256)) return app_err("karaoke.missing");
  return karaoke_file_bytes(karaoke_dir(state, sha256) / "instrumental.wav");
}

}  // namespace zv::karaoke
