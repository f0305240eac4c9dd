// The reveal of the last karaoke video.
#include "app/src/karaoke/reveal_video.h"

#include <sys/stat.h>

#include "app/src/core/reveal.h"

namespace zv::karaoke {

AppResult<void> karaoke_reveal_output(const KaraokeState& state) {
  // The cell's lock is held only for the copy, never while the file manager starts.
  const auto last = state.lastVideo->get();
  struct stat st {};
  if (!last || ::stat(last->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return zv::Err{app_error_new("convert.outputMissing")};
  return reveal_in_file_manager(*last);
}

}  // namespace zv::karaoke
