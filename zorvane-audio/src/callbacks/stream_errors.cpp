/*
 * Builds the lambdas that turn a stream's failure kind into a single atomic write. Both sort kinds
 * through the same predicate, so input and output streams agree on what counts as a loss.
 */
#include "zorvane-audio/src/callbacks/stream_errors.h"

#include <string_view>
#include <utility>

namespace zv::audio {

namespace {

bool stream_gone(host::StreamErrorKind kind) noexcept {
  return kind == host::StreamErrorKind::DeviceGone || kind == host::StreamErrorKind::StreamInvalid;
}

}  // namespace

host::ErrorCallback make_output_error_callback(std::shared_ptr<void> owner,
                                               std::atomic<uint64_t>* device_lost,
                                               std::atomic<uint64_t>* underruns, uint64_t generation) {
  // The two raw pointers stay valid because the lambda holds `owner`; the body never reads it.
  return [owner = std::move(owner), device_lost, underruns, generation](host::StreamErrorKind kind,
                                                                        std::string_view) {
    if (stream_gone(kind))
      device_lost->store(generation);
    else if (kind == host::StreamErrorKind::Xrun)
      underruns->fetch_add(1);  // the device's own, with the mixer's short blocks
  };
}

host::ErrorCallback make_input_lost_callback(std::shared_ptr<std::atomic<bool>> lost) {
  return [lost = std::move(lost)](host::StreamErrorKind kind, std::string_view) {
    if (lost && stream_gone(kind)) lost->store(true);
  };
}

}  // namespace zv::audio
