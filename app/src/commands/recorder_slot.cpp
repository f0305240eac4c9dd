/*
 * Opens the audio input under the slot's lock and turns the reports of its thread into JSON events
 * for the window. `recorder_start_locked` empties the slot, starts a recorder thread and gives it
 * a `RecorderEventsToApp` that owns the emitter. Level reports then go through
 * `recorder_levels_to_json` to that emitter without touching the slot or its lock.
 */
#include "app/src/commands/recorder_slot.h"

#include <utility>

#include "app/src/core/json_write.h"

namespace zv {

namespace {

// "audio-record" thread: a report that cannot be sent is dropped.
class RecorderEventsToApp final : public audio::RecorderEvents {
 public:
  explicit RecorderEventsToApp(EventEmitter emit) : emit_(std::move(emit)) {}
  void levels(const audio::RecorderLevels& l) override {
    send("recorder:levels", json_write(recorder_levels_to_json(l)));
  }
  void lost() override { send("recorder:lost", "null"); }

 private:
  void send(const std::string& event, const std::string& payload) {
    try {
      // An empty emitter is accepted and sends nothing. An exception ends here, so it cannot
      // unwind into the recorder thread.
      if (emit_) emit_(event, payload);
    } catch (...) {
    }
  }
  EventEmitter emit_;
};

}  // namespace

JsonValue recorder_levels_to_json(const audio::RecorderLevels& levels) {
  JsonValue peaks = JsonValue::array();
  for (float p : levels.peaks) peaks.push(p);
  JsonValue o = JsonValue::object();
  o.set("peaks", std::move(peaks));
  o.set("recorded", JsonValue::opt(levels.recorded));
  o.set("inputLatencyMs", levels.input_latency_ms);
  return o;
}

AppResult<RecorderInfo> recorder_start_locked(RecorderSlot& slot,
                                              std::shared_ptr<audio::host::AudioHost> host,
                                              const std::optional<std::string>& device,
                                              std::optional<uint32_t> preferred_rate,
                                              std::optional<uint32_t> output_rate, EventEmitter emit) {
  std::lock_guard lock(slot.mutex);
  // Both must be set to refuse: a `recording` left without a recorder does not block and is
  // cleared below.
  if (slot.recorder && slot.recording) return Err{app_error_new("record.busy")};
  slot.recorder.reset();  // stops and joins the old thread
  slot.recording.reset();
  slot.monitor_connected = false;
  // Checked after the slot was emptied, so a missing host still closes the previous recorder.
  if (!host) return Err{apperror_from_audio(audio::AudioError("audio.inputFailed", "aucun hôte audio"))};
  auto started = audio::recorder_thread_start(std::move(host), device, preferred_rate,
                                              std::make_shared<RecorderEventsToApp>(std::move(emit)));
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  // Stored on success alone, which leaves the slot empty after a failed start.
  slot.recorder = std::move(started).value();
  return RecorderInfo{slot.recorder->device_name(), slot.recorder->sample_rate(), slot.recorder->channels(),
                      output_rate};
}

}  // namespace zv
