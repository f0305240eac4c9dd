// The checks a karaoke render request passes before its job is queued, the job's task and its retry.
#pragma once

#include <string_view>

#include "app/src/karaoke/karaoke_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::karaoke {

inline constexpr const char* kRenderKind = "karaoke.render";

// Exactly "#" and six hexadecimal digits of either case.
bool karaoke_color_valid(std::string_view text);

// The first failing check as "karaoke.badRequest" {detail}: the colours ("couleur"), the size, from 320
// to 3840 and even ("taille"), the tempo from 0.5 to 2 and the vocal level from 0 to 1 ("tempo"), the
// extension "mp4" in any case ("mp4"), a name no longer than its folder takes (not a bad request but
// "export.nameTooLong" {path, length, max}), then `out` an absolute path in an existing folder that names
// nothing, a regular file or a link ("chemin"). The `ass` text and `sha256` are not looked at.
AppResult<void> karaoke_render_check(const RenderRequest& request);

}  // namespace zv::karaoke
