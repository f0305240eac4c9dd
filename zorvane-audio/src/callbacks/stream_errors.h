// The error callbacks of the engine's streams. The device layer calls them on the stream's own device
// thread when the stream fails, so they belong with the data callbacks: each stores one atomic that the
// thread owning the stream polls.
//
// Real-time contract (device thread): no lock, no allocation or free, no file, no logging.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio {

// Control thread, for an output stream of `generation`: a gone device or an invalid stream stores the
// generation in `device_lost`, a device xrun counts one in `underruns`, the rest is ignored. `owner`
// keeps the record that holds both alive as long as the stream.
host::ErrorCallback make_output_error_callback(std::shared_ptr<void> owner,
                                               std::atomic<uint64_t>* device_lost,
                                               std::atomic<uint64_t>* underruns, uint64_t generation);

// For an input stream: a gone device or an invalid stream sets `lost` (when there is one), for good; the
// rest is ignored.
host::ErrorCallback make_input_lost_callback(std::shared_ptr<std::atomic<bool>> lost);

}  // namespace zv::audio
