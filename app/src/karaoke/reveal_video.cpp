// The reveal of the last karaoke video.
#include "app/src/karaoke/reveal_video.h"

#include "app/src/core/reveal.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv::karaoke {

AppResult<void> karaoke_reveal_output(const KaraokeState& state) {
  // The cell's lock is held only for the copy, never while the file manager starts.
  const auto last = state.lastVideo->get();
  if (!last || !regular_file_exists(*last)) return zv::Err{app_error_new("convert.outputMissing")};
  return reveal_in_file_manager(*last);
}

}  // namespace zv::karaoke
