// Choosing, building, opening, reopening and closing the output device of the control thread.
#include <string>

#include "zorvane-audio/src/callbacks/stream_errors.h"
#include "zorvane-audio/src/engine/control_thread.h"
#include "zorvane-audio/src/mixer/mixer.h"

namespace zv::audio {

OutputStream::~OutputStream() {
  stream.reset();  // stops the device thread; the mixer and the play sets it held go with it
  if (returns) free_play_sets(*returns);
  if (orders) free_orders(*orders);
}

AudioResult<OutputStream> engine_build_output_stream(EngineState& st, const host::DeviceDesc& device,
                                                     std::optional<uint32_t> rate_opt,
                                                     std::optional<uint32_t> buffer_frames) {
  if (!device.output) return audio_err("audio.deviceFailed", "périphérique sans sortie");
  const auto& def = device.output->default_config;
  if (!def.ok()) return audio_err("audio.deviceFailed", def.error().message);
  const host::DeviceConfig cfg = def.value();
  const uint32_t rate = rate_opt.value_or(cfg.rate);

  OutputStream out;
  out.orders = std::make_shared<MixerOrderRing>(kOrderRingSlots);
  out.returns = std::make_shared<PlaySetRing>(kReturnRingSlots);
  out.tap = std::make_shared<SpscRing<float>>(rate);
  auto monitor = std::make_shared<SpscRing<float>>(2 * std::size_t{rate / 5});

  // The new stream's start counts as a transport order: until its mixer has published, the intent below
  // stands for the transport, not what the previous stream's mixer left in EngineShared.
  const uint64_t start = st.intent.generation + 1;
  auto mixer = std::make_unique<Mixer>(rate, st.shared, out.orders, out.returns, 0, start);
  const uint64_t mastering_version = st.shared->mastering_version.load();  // before the settings it covers
  mixer->set_mastering(mastering_settings_read(*st.shared), mastering_version);
  const uint64_t metronome_version = st.shared->metronome_version.load();  // likewise
  mixer->set_metronome(metronome_settings_unpack(*st.shared), st.shared->metronome_volume.load(),
                       metronome_version);
  mixer->attach_tap(out.tap);
  mixer->attach_monitor(monitor);
  const uint32_t chain_latency = mixer->latency_frames();

  const uint64_t generation = ++st.stream_generation;

  if (!host::sample_format_engine_supported(cfg.format))
    return audio_err("audio.deviceFailed", std::string(host::sample_format_name(cfg.format)));

  const uint16_t channels = cfg.channels > 0 ? cfg.channels : 1;
  auto ctx = std::make_shared<OutputCallbackContext>(
      std::move(mixer),
      OutputShared{st.shared, &st.shared->played_frames, &st.shared->output_latency_micros,
                   &st.shared->output_clock, &st.shared->transport_generation},
      chain_latency, rate, channels);
  auto data = make_output_callback(ctx, cfg.format);
  if (!data) return audio_err("audio.deviceFailed", std::string(host::sample_format_name(cfg.format)));

  // Called on the device thread: a store in a slot the control thread polls.
  host::ErrorCallback on_error =
      make_output_error_callback(st.shared, &st.shared->device_lost, &st.shared->underruns, generation);
  host::StreamRequest req{channels, rate, cfg.format, buffer_frames};
  auto built = st.host->build_output_stream(device.id, req, std::move(*data), std::move(on_error));
  ctx.reset();
  if (!built.ok()) return audio_err("audio.deviceFailed", built.error().message);
  out.stream = std::move(built).value();
  if (auto started = out.stream->start(); !started.ok())
    return audio_err("audio.deviceFailed", started.error().message);

  out.loudness = dsp::loudness_meter_new(rate, false);
  out.spectrum = std::make_unique<dsp::SpectrumAnalyzer>(dsp::spectrum_new(rate));
  out.device_name = device.name.ok() ? device.name.value() : device.name.error().message;
  out.buffer_frames = out.stream->config().buffer_frames;
  out.rate = rate;

  // Only a running stream is announced: a failed build above leaves the rate and the monitor slot as
  // they were.
  {
    std::lock_guard lock(st.shared->monitor_mutex);
    st.shared->monitor_input = std::move(monitor);
  }
  st.shared->output_rate.store(rate);
  st.intent = TransportIntent{start, 0, false, false, false};
  st.mastering_sent = mastering_version;
  st.metronome_sent = metronome_version;
  return out;
}

AudioResult<void> engine_open_output(EngineState& st) {
  std::optional<host::DeviceDesc> device;
  bool missing = false;
  if (st.output_config.device) {
    if (host::parse_device_id(*st.output_config.device)) {
      device = st.host->find_device(*st.output_config.device);
      if (device && !device->output) device.reset();
    }
    missing = !device.has_value();
  }
  if (!device) device = st.host->default_device(host::Direction::Output);
  if (!device) return audio_err("audio.noDevice");
  const bool clicks = st.intent.metronome_on;  // of the output last closed

  std::optional<AudioError> warning;
  auto built =
      engine_build_output_stream(st, *device, st.output_config.sample_rate, st.output_config.buffer_frames);
  if (!built.ok()) {
    if (!st.output_config.sample_rate && !st.output_config.buffer_frames) return zv::Err{built.error()};
    auto fallback = engine_build_output_stream(st, *device, std::nullopt, std::nullopt);
    if (!fallback.ok()) return zv::Err{fallback.error()};
    warning = AudioError{"audio.configFallback", built.error().detail};
    st.output.reset();
    st.output.emplace(std::move(fallback).value());
  } else {
    st.output.reset();
    st.output.emplace(std::move(built).value());
  }
  if (!warning && missing) warning = AudioError{"audio.deviceMissing", ""};
  st.error = warning;
  if (clicks) engine_order(st, order::MetronomeStart{false, false});
  return zv::Ok{};
}

void engine_close_output(EngineState& st) {
  engine_sync_intent(st);
  st.output.reset();
  st.shared->output_rate.store(0);
}

void engine_close_idle_output(EngineState& st) {
  if (st.output) engine_close_output(st);
  st.shared->output_rate.store(0);
}

void engine_reopen_output(EngineState& st) {
  if (!st.reopen_pending) return;
  if (!st.intent.metronome_on && !st.set) {
    st.reopen_pending = false;
    return;
  }
  if (auto opened = engine_open_output(st); !opened.ok()) {
    // While the lost device is still away, the loss stays what the user is told: each retry finding no
    // device would otherwise replace it and bring back a message the user has already closed.
    const bool still_gone =
        opened.error().code == "audio.noDevice" && st.error && st.error->code == "audio.deviceLost";
    if (!still_gone) st.error = opened.error();
    return;
  }
  st.reopen_pending = false;
  if (auto rebuilt = engine_rebuild_streams(st, st.held_position); !rebuilt.ok()) st.error = rebuilt.error();
}

}  // namespace zv::audio
