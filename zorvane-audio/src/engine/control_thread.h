// The "audio-control" thread's own state and steps: the open output stream, the loaded set with its
// streams, the rules of every command, housekeeping and publication. Only that thread touches an
// EngineState; everything it shares goes through EngineShared, the snapshot share and the mix table.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-audio/src/callbacks/output_callback.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-dsp/src/loudness/loudness_meter.h"
#include "zorvane-dsp/src/spectrum/spectrum_analyzer.h"

namespace zv::audio {

// The open output. Members are declared so that the device stream goes first when it is dropped: after
// that no callback runs, and the rings and the play sets left in them can be freed here.
struct OutputStream {
  std::shared_ptr<PlaySetRing> play_sets;  // producer end: what the callback plays next
  std::shared_ptr<PlaySetRing> returns;    // consumer end: play sets the callback is done with
  std::shared_ptr<SpscRing<float>> tap;
  dsp::LoudnessMeter loudness;
  std::unique_ptr<dsp::SpectrumAnalyzer> spectrum;
  std::string device_name;
  uint32_t buffer_frames = 0;
  uint32_t rate = 0;
  std::unique_ptr<host::Stream> stream;

  OutputStream() = default;
  OutputStream(OutputStream&&) = default;
  OutputStream& operator=(OutputStream&&) = delete;
  ~OutputStream();
};

struct LoadedSet {
  std::optional<std::pair<double, double>> loop;
  std::optional<TrackStreams> streams;
  std::vector<TrackLoad> tracks;
  uint64_t generation = 0;
  double duration = 0.0;
  double speed = 1.0;
  double pitch = 0.0;
};

struct EngineState {
  std::shared_ptr<host::AudioHost> host;
  bool reopen_pending = false;
  double held_position = 0.0;
  std::optional<LoadedSet> set;
  std::optional<OutputStream> output;
  OutputConfig output_config;
  std::optional<AudioError> error;
  std::chrono::steady_clock::time_point last_publication;
  uint64_t load_counter = 0;
  uint64_t stream_generation = 0;
  bool monitoring = false;

  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<SnapshotShare> snapshot;
  std::shared_ptr<TrackMixTable> track_mix;
  StateCallback callback;
  CommandChannel::Sender sender;  // handed to the streams' error callbacks
};

// The thread body; returns on Shutdown.
void engine_control_loop(EngineState& st, CommandChannel::Receiver& rx);
void engine_handle_command(EngineState& st, EngineCommand&& c);
void engine_housekeeping(EngineState& st);
void engine_publish(EngineState& st);
double engine_current_position(const EngineState& st);
void engine_seek_to(EngineState& st, double p);

// Output devices.
AudioResult<void> engine_open_output(EngineState& st);
AudioResult<OutputStream> engine_build_output_stream(EngineState& st, const host::DeviceDesc& device,
                                                     std::optional<uint32_t> rate,
                                                     std::optional<uint32_t> buffer_frames);
void engine_reopen_output(EngineState& st);
void engine_close_output(EngineState& st);
void engine_close_idle_output(EngineState& st);

// Track streams.
AudioResult<void> engine_rebuild_streams(EngineState& st, double x);
AudioResult<void> engine_prepare_readers(EngineState& st, double x);

}  // namespace zv::audio
