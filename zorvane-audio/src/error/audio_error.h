// The audio engine's error record. The application turns it into its own error with the code unchanged
// and the detail as the "detail" parameter; the engine never depends on the application's error type.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "zorvane-base/src/result/result.h"

namespace zv::audio {

struct AudioError {
  std::string code;    // a complete application error code, for example "audio.noDevice"
  std::string detail;  // free text, may be empty

  AudioError() = default;
  AudioError(std::string c, std::string d = {}) : code(std::move(c)), detail(std::move(d)) {}
};

template <typename T>
using AudioResult = zv::Result<T, AudioError>;

inline zv::Err<AudioError> audio_err(std::string code, std::string detail = {}) {
  return zv::Err<AudioError>{AudioError{std::move(code), std::move(detail)}};
}

// A system failure as the application writes it, "<system text> (os error N)": the number tells the page
// which failure it was whatever language the system wrote its text in.
inline std::string os_error_detail(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace zv::audio
