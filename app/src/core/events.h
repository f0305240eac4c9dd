// How the back end's areas announce things without knowing the shell: an event emitter (any thread,
// never blocks on the page), the per-area change notifier, and the two lookups the library is handed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// Sends one named event with a JSON payload (text) to every page. Failures are dropped by the emitter.
using EventEmitter = std::function<void(const std::string& event, const std::string& payload_json)>;

// Emits its area's change event ("library:changed" ...) with a null payload. Copies share one emitter;
// two notifiers built for the same event are independent objects with the same effect. A default
// notifier emits nothing.
class ChangeNotifier {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(std::string event, EventEmitter emit)
      : state_(std::make_shared<const State>(State{std::move(event), std::move(emit)})) {}

  // any thread
  void operator()() const {
    if (!state_ || !state_->emit) return;
    try {
      state_->emit(state_->event, "null");
    } catch (...) {
      // A failed emit never reaches the area that announced the change.
    }
  }
  const std::string& event() const {
    static const std::string none;
    return state_ ? state_->event : none;
  }

 private:
  struct State {
    std::string event;
    EventEmitter emit;
  };
  std::shared_ptr<const State> state_;
};

// The installed ffmpeg program, when there is one.
using FfmpegLocator = std::function<std::optional<std::filesystem::path>()>;

// The stems of a content (by its sha256 text): (stem name, WAV path) pairs of its best separation.
using StemsProvider =
    std::function<std::vector<std::pair<std::string, std::filesystem::path>>(const std::string& sha256)>;

}  // namespace zv
