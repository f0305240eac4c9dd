// "Show in the file manager" for the last karaoke video rendered in this run.
#pragma once

#include "app/src/karaoke/karaoke_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::karaoke {

// "convert.outputMissing" when no render succeeded in this run or its file is no longer a regular
// file; "io.error" {detail} when no file manager can be started. Any thread, never waits for it.
AppResult<void> karaoke_reveal_output(const KaraokeState& state);

}  // namespace zv::karaoke
