// The failure of a transcription: cancelled through its progress callback, or failed with a text.
#pragma once

#include <string>

namespace zv::transcribe {

struct TranscribeError {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::failed;
  std::string message;  // for failed: the message, then its causes, joined by ": "

  static TranscribeError cancelled() { return {Kind::cancelled, {}}; }
  static TranscribeError failed(std::string text) { return {Kind::failed, std::move(text)}; }
};

}  // namespace zv::transcribe
