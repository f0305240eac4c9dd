/*
 * Loads the stored results for one sha256 from its directory, a JSON analysis and a WAV, each read
 * whole through one size-capped reader. Reading the analysis doubles as the completeness test that
 * the audio read runs first.
 */
#include "app/src/karaoke/karaoke_read.h"

#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv::karaoke {

namespace fs = std::filesystem;

AppResult<std::vector<std::uint8_t>> karaoke_file_bytes(const fs::path& path) {
  // A FIFO or a device put in the file's place is refused at once; no WAV file holds more than 4 GiB.
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 30;
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(path));
  ZV_TRY_ASSIGN(std::optional<std::vector<std::uint8_t>> bytes, user_file_read_all(file, kLimit));
  if (!bytes) return Err{app_error_new("io.error", "fichier de plus de " + byte_limit_text(kLimit))};
  return std::move(*bytes);
}

// A missing, unreadable or malformed analysis gives nullopt, so callers cannot tell these cases
// apart.
std::optional<Analysis> karaoke_read_analysis(const KaraokeState& state, const std::string& sha256) {
  const fs::path dir = karaoke_dir(state, sha256);
  auto bytes = karaoke_file_bytes(dir / "analysis.json");
  if (!bytes.ok()) return std::nullopt;
  const std::vector<std::uint8_t>& b = bytes.value();
  // The view carries an explicit size because the vector has no terminating NUL.
  auto parsed = analysis_from_json(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!parsed.ok()) return std::nullopt;
  // An analysis without its audio counts as absent.
  if (!regular_file_exists(dir / "instrumental.wav", Links::NoFollow)) return std::nullopt;
  return std::move(parsed).value();
}

AppResult<std::vector<std::uint8_t>> karaoke_read_instrumental(const KaraokeState& state,
                                                               const std::string& sha256) {
  // Failures past this check return the reader's own error, not karaoke.missing.
  if (!karaoke_read_analysis(state, sha256)) return Err{app_error_new("karaoke.missing")};
  return karaoke_file_bytes(karaoke_dir(state, sha256) / "instrumental.wav");
}

}  // namespace zv::karaoke
