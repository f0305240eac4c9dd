/*
 * Wraps an engine error's code and detail in an AppError.
 */
#include "app/src/player/audio_app_error.h"

namespace zv {

AppError apperror_from_audio(const zv::audio::AudioError& e) {
  return apperror_add_param_str(app_error_new(e.code), "detail", e.detail);
}

}  // namespace zv
