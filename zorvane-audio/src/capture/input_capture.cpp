/*
 * Opens and starts the recorder's input and returns the consumer side of what it fills. The device
 * comes first, then the rate and channel count, because the sample ring is sized from them. The
 * callback is built around the same rings that InputCapture later carries, and the stream is
 * started last, so samples may already be arriving when the caller receives the result.
 */
#include "zorvane-audio/src/capture/input_capture.h"

#include <algorithm>

#include "zorvane-audio/src/callbacks/stream_errors.h"

namespace zv::audio {

namespace {

// Empty only when the lookup gives nothing and the host has no default input either. The direction
// of a device found by id is not checked here; the caller does that.
std::optional<host::DeviceDesc> choose_device(host::AudioHost& h, const std::optional<std::string>& id) {
  if (id) {
    const auto parts = host::parse_device_id(*id);
    if (parts && parts->host == h.name()) {
      if (auto dev = h.find_device(*id)) return dev;
    }
  }
  return h.default_device(host::Direction::Input);
}

// One single range must hold the default channel count, the default format and the preferred rate.
// With a stereo default and a matching range of 8000 to 192000 Hz, 48000 is returned; if the range
// is 44100 to 44100, nothing is, and the caller keeps the default rate.
std::optional<uint32_t> pick_rate(const host::DeviceDesc& dev, const host::DeviceConfig& def,
                                  uint32_t preferred) {
  const auto& ranges = dev.input->ranges;
  if (!ranges.ok()) return std::nullopt;
  for (const auto& r : ranges.value()) {
    if (r.min_channels <= def.channels && def.channels <= r.max_channels && r.format == def.format &&
        r.min_rate <= preferred && preferred <= r.max_rate)
      return preferred;
  }
  return std::nullopt;
}

}  // namespace

AudioResult<InputCapture> recorder_open_input(host::AudioHost& h, const std::optional<std::string>& device_id,
                                              std::optional<uint32_t> preferred_rate,
                                              std::shared_ptr<std::atomic<bool>> lost,
                                              std::shared_ptr<std::atomic<uint64_t>> latency_micros) {
  auto dev = choose_device(h, device_id);
  if (!dev) return audio_err("audio.noInput");
  // An output endpoint named by its id is used anyway; it has no input configuration to read.
  if (!dev->input) return audio_err("audio.inputFailed", "le périphérique n'a pas d'entrée");
  const auto& def = dev->input->default_config;
  if (!def.ok()) return audio_err("audio.inputFailed", def.error().message);

  uint32_t rate = def->rate;
  if (preferred_rate) rate = pick_rate(*dev, *def, *preferred_rate).value_or(rate);
  // A default of 48 channels is opened as 32 and one of 0 as 1, which also keeps the ring size
  // below from being multiplied by zero.
  const uint16_t channels = std::clamp<uint16_t>(def->channels, 1, kMaxInputChannels);

  // The rate is widened before the multiplication; 48000 Hz in stereo gives 192000 samples.
  auto samples = std::make_shared<SpscRing<float>>(std::size_t{rate} * 2 * channels);
  auto stamps = std::make_shared<SpscRing<CaptureStamp>>(kTimestampRingEntries);
  auto gaps = std::make_shared<SpscRing<CaptureGap>>(kTimestampRingEntries);
  auto overrun = std::make_shared<std::atomic<uint64_t>>(0);

  auto ctx = std::make_shared<RecorderInputContext>(latency_micros, latency_micros.get(), stamps, samples,
                                                    channels, gaps, overrun);
  auto data = make_recorder_input_callback(ctx, def->format);
  if (!data) return audio_err("audio.inputFailed", std::string(host::sample_format_name(def->format)));
  host::ErrorCallback on_error = make_input_lost_callback(lost);  // on the device thread

  const host::StreamRequest req{channels, rate, def->format, std::nullopt};
  auto stream = h.build_input_stream(dev->id, req, std::move(*data), std::move(on_error));
  if (!stream.ok()) return audio_err("audio.inputFailed", stream.error().message);
  if (auto started = (*stream)->start(); !started.ok())
    return audio_err("audio.inputFailed", started.error().message);

  InputCapture cap;
  cap.device_name = dev->name.ok() ? dev->name.value() : dev->name.error().message;
  cap.sample_rate = rate;
  cap.channels = channels;
  cap.samples = std::move(samples);
  cap.timestamps = std::move(stamps);
  cap.gaps = std::move(gaps);
  cap.overrun_frames = std::move(overrun);
  cap.stream = std::move(*stream);
  return cap;
}

}  // namespace zv::audio
