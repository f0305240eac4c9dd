// Cover pictures: their type told by their first bytes, and the cover files of a content.
#include <cstring>
#include <system_error>

#include "app/src/library/library_service.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// A cover's stem is tried with these extensions in order, so when several files share a stem,
// cover_find_existing returns the jpg before the png.
constexpr const char* kPictureExts[] = {"jpg", "png", "webp", "gif"};

}  // namespace

// Each length test comes before the bytes it covers are read, so empty or short data simply gives
// nothing.
std::optional<std::string> image_extension_of(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (b.size() >= 4) {
    if (std::memcmp(b.data(), "GIF8", 4) == 0) return "gif";
    if (b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "png";
  }
  // The four bytes after RIFF hold a size that varies, so they are skipped and the format name is
  // compared at offset 8.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEB", 3) == 0) {
    if (b[11] == 'P') return "webp";
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> cover_find_existing(const fs::path& folder, const std::string& stem) {
  for (const char* ext : kPictureExts) {
    fs::path p = folder / (stem + "." + ext);
    if (regular_file_exists(p)) return path_text(p);
  }
  return std::nullopt;
}

// A failed removal does not stop the loop: the other extensions are still tried, and the first
// error is returned. A file that was not there is no error.
AppResult<void> cover_delete_all(const fs::path& folder, const std::string& stem) {
  std::optional<AppError> first;
  for (const char* ext : kPictureExts) {
    std::error_code ec;
    fs::remove(folder / (stem + "." + ext), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && !first) first = apperror_from_io(ec);
  }
  if (first) return Err{*first};
  return Ok{};
}

// A custom cover already held by `to` wins and the one of `from` is deleted. Otherwise the file is
// renamed with its extension kept, "custom-A.png" becoming "custom-B.png". A failed rename is not
// reported.
void cover_follow_content(const fs::path& folder, const std::string& from, const std::string& to) {
  const std::optional<std::string> old = cover_find_existing(folder, "custom-" + from);
  if (!old) return;
  if (cover_find_existing(folder, "custom-" + to)) {
    (void)cover_delete_all(folder, "custom-" + from);
    return;
  }
  const fs::path old_path(*old);
  std::error_code ec;
  fs::rename(old_path, folder / ("custom-" + to + old_path.extension().string()), ec);
}

void library_covers_sweep(const fs::path& folder) {
  remove_leftover_temporaries(folder, ".part");
}

}  // namespace zv
