// The engine's errors as the application's: the engine keeps a record of its own (it cannot know the
// application's error type), turned here into an AppError with its code unchanged and its detail as the
// "detail" parameter.
#pragma once

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

AppError apperror_from_audio(const zv::audio::AudioError& e);

}  // namespace zv
