// The length a load gives each file: the length measured from its audio, as long as the file is still
// the content it was measured from; otherwise what its header declares. Control thread.
#pragma once

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

// Seconds: the caller's measure (`duration`) while the file is the content it names (`sha256`; none
// named, the caller vouches for it); else the length the header declares; else the measure; else 0.
// Opens the file; hashes it only when the header and the measure disagree. Errors: those of
// source_open.
AudioResult<double> track_length(const TrackLoad& t);

}  // namespace zv::audio
