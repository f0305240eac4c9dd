/*
 * Picks an input device, builds a ring and a callback for its default format, and starts the
 * stream. The consumer end of the ring goes back with the stream that feeds it, while the callback
 * holds the producer side through its context.
 */
#include "zorvane-audio/src/capture/mic_input.h"

#include "zorvane-audio/src/callbacks/input_callbacks.h"
#include "zorvane-audio/src/callbacks/stream_errors.h"

namespace zv::audio {

AudioResult<MicInput> mic_open_input(host::AudioHost& h, const std::optional<std::string>& device_id,
                                     std::shared_ptr<std::atomic<bool>> lost) {
  std::optional<host::DeviceDesc> dev;
  if (device_id && host::parse_device_id(*device_id)) {
    dev = h.find_device(*device_id);
    // Unlike the recorder's opening, an id that names an output is discarded here, so that the
    // default input is tried next.
    if (dev && !dev->supports(host::Direction::Input)) dev.reset();
  }
  if (!dev) dev = h.default_device(host::Direction::Input);
  if (!dev || !dev->input) return audio_err("audio.noInput");

  const auto& def = dev->input->default_config;
  if (!def.ok()) return audio_err("audio.inputFailed", def.error().message);
  const uint32_t rate = def->rate;
  // At 48000 Hz this is 24000 samples; the channel count plays no part because the ring is mono.
  auto ring = std::make_shared<SpscRing<float>>(rate / 2);

  auto ctx = std::make_shared<MicInputContext>(ring, def->channels);
  auto cb = make_mic_input_callback(ctx, def->format);
  if (!cb) return audio_err("audio.inputFailed", std::string(host::sample_format_name(def->format)));

  host::ErrorCallback on_error = make_input_lost_callback(lost);  // on the device thread
  const host::StreamRequest req{def->channels, rate, def->format, std::nullopt};
  auto stream = h.build_input_stream(dev->id, req, std::move(*cb), std::move(on_error));
  if (!stream.ok()) return audio_err("audio.inputFailed", stream.error().message);
  // On failure the local stream is destroyed by the return, so no half-opened input reaches the
  // caller.
  if (auto started = (*stream)->start(); !started.ok())
    return audio_err("audio.inputFailed", started.error().message);

  MicInput mic;
  mic.ring = std::move(ring);
  mic.device_name = dev->name.ok() ? dev->name.value() : dev->name.error().message;
  mic.rate = rate;
  mic.stream = std::move(*stream);
  return mic;
}

}  // namespace zv::audio
