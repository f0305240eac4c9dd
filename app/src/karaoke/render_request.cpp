// Karaoke render requests: their checks, job and retry.
#include "app/src/karaoke/render_request.h"

#include "app/src/core/destination_name.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/ascii_case.h"

#include <filesystem>

namespace zv::karaoke {

namespace fs = std::filesystem;

namespace {

zv::Err<AppError> bad_request(std::string_view detail) {
  return zv::Err{app_error_new("karaoke.badRequest", detail)};
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool size_valid(std::uint32_t v) {
  return v >= 320 && v <= 3840 && v % 2 == 0;
}

bool extension_is_mp4(const fs::path& out) {
  return ascii_iequal(out.extension().native(), ".mp4");
}

// A relative output would land in the run folder, which is deleted after the run; a folder, a device, a
// FIFO or a socket of that name would be replaced by the video.
bool output_place_valid(const fs::path& out) {
  return path_absolute(out) && out.has_filename() && replaceable_destination(out).ok() &&
         folder_exists(out.parent_path());
}

}  // namespace

bool karaoke_color_valid(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!is_hex_digit(text[i])) return false;
  return true;
}

AppResult<void> karaoke_render_check(const RenderRequest& r) {
  if (!karaoke_color_valid(r.c0) || !karaoke_color_valid(r.c1)) return bad_request("couleur");
  if (!size_valid(r.width) || !size_valid(r.height)) return bad_request("taille");
  // Written so that a NaN fails.
  if (!(r.tempo >= 0.5 && r.tempo <= 2.0) || !(r.vocals >= 0.0 && r.vocals <= 1.0))
    return bad_request("tempo");
  const fs::path out(r.out);
  if (!extension_is_mp4(out)) return bad_request("mp4");
  ZV_TRY(destination_name_fits(out));
  if (!output_place_valid(out)) return bad_request("chemin");
  return Ok{};
}

}  // namespace zv::karaoke
