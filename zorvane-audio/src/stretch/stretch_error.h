// The error of a time-stretch processor that cannot be made or fails while working, for playback, the
// offline renders and the whole-buffer stretch alike. Any thread.
#pragma once

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

// The user learns that the speed or pitch cannot be applied; which library does the work is none of
// their concern.
inline zv::Err<AudioError> stretch_failed(bool making) {
  return audio_err("audio.stretchFailed", making ? "mémoire insuffisante" : "traitement interrompu");
}

}  // namespace zv::audio
