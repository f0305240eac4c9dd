// Starting a thread that opens an input device before it serves it ("audio-input", "audio-record"): the
// thread says through a promise whether its input opened, and the starting thread waits for that.
#pragma once

#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

// The text of the error answered when the thread ended without saying whether its input opened.
inline constexpr const char* kInputThreadClosed = "receiving on a closed channel";

template <typename Opened>
struct StartedInputThread {
  std::thread thread;
  Opened opened;
};

// Runs `thread_main(std::promise<AudioResult<Opened>>)` on a new thread and waits for its answer.
// "audio.inputFailed" when the thread cannot be created or ends without answering; an error it answers is
// returned as is. A thread that answered an error ends by itself: it is detached, never joined.
template <typename Opened, typename Main>
AudioResult<StartedInputThread<Opened>> input_thread_start(Main thread_main) {
  std::promise<AudioResult<Opened>> promise;
  auto future = promise.get_future();
  std::thread thread;
  try {
    // The last guard of the thread: a fault before the answer is a broken promise, answered below.
    thread = std::thread(
        [main = std::move(thread_main)](std::promise<AudioResult<Opened>> p) mutable noexcept {
          try {
            main(std::move(p));
          } catch (...) {
          }
        },
        std::move(promise));
  } catch (const std::system_error& e) {
    return audio_err("audio.inputFailed", e.what());
  }
  AudioResult<Opened> r = audio_err("audio.inputFailed", kInputThreadClosed);
  try {
    r = future.get();
  } catch (const std::future_error&) {
  }
  if (!r.ok()) {
    thread.detach();
    return zv::Err{std::move(r).error()};
  }
  return StartedInputThread<Opened>{std::move(thread), std::move(r).value()};
}

}  // namespace zv::audio
