// How the back end's areas announce things without knowing the shell: an event emitter (any thread,
// never blocks on the page), the one guard every sender goes through, the per-area change notifier, and
// the two lookups the library is handed.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Sends one named event with a JSON payload (text) to every page.
using EventEmitter = std::function<void(const std::string& event, const std::string& payload_json)>;

// Logs on standard error that `event` was dropped and why.
void event_dropped(std::string_view event, std::string_view why) noexcept;

// Runs `send`, the sending of one `event` (building its payload included). What it throws is logged and
// the event dropped: a job, an analysis or the engine's publication goes on whatever the page does. Any
// thread but a device thread (it may log).
template <typename Send>
void emit_guarded(std::string_view event, Send&& send) noexcept {
  try {
    send();
  } catch (const std::exception& e) {
    event_dropped(event, e.what());
  } catch (...) {
    event_dropped(event, "unknown exception");
  }
}

// Emits through `emit` under the guard; an empty emitter sends nothing.
inline void emit_event(const EventEmitter& emit, const std::string& event,
                       const std::string& payload_json) noexcept {
  if (emit) emit_guarded(event, [&] { emit(event, payload_json); });
}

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
    // A failed emit never reaches the area that announced the change.
    if (state_) emit_event(state_->emit, state_->event, "null");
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
