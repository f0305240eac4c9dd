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
#include "zorvane-audio/src/engine/stretch_pool.h"
#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/mixer/mixer_order.h"
#include "zorvane-dsp/src/loudness/loudness_meter.h"
#include "zorvane-dsp/src/spectrum/spectrum_analyzer.h"

namespace zv::audio {

// The open output. Members are declared so that the device stream goes first when it is dropped: after
// that no callback runs, and the rings and the play sets left in them can be freed here.
struct OutputStream {
  std::shared_ptr<MixerOrderRing> orders;  // producer end: what the mixer does next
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

// A speed or pitch change built beside the streams that play (speed_change.h), handed to the mixer once
// primed.
struct PendingStreams {
  TrackStreams streams;
  std::unique_ptr<PlaySet> set;  // the new rings' consumer ends, not yet sent
  uint64_t start_frame = 0;      // timeline frame where the new streams begin
  std::chrono::steady_clock::time_point began;
};

struct LoadedSet {
  std::optional<std::pair<double, double>> loop;
  std::optional<TrackStreams> streams;
  std::optional<PendingStreams> pending;
  // Readers (open files and stretch processors) no streams use: those of the streams replaced last, so
  // that the next change reopens and remakes nothing.
  std::optional<StretchedReader> spare;
  std::vector<TrackLoad> tracks;
  uint64_t generation = 0;
  double duration = 0.0;
  double speed = 1.0;  // wanted; the streams' own values say what plays
  double pitch = 0.0;
};

// The transport as the control thread last ordered it. The mixer owns the transport while an output is
// open and publishes it (EngineShared) with the generation of the last order it applied; until that
// generation reaches `generation`, what was ordered stands for it: a seek reports its target, never the
// place the mixer is leaving. With no output open, this is the transport.
struct TransportIntent {
  uint64_t generation = 0;  // of the last transport order sent, or of the newest stream's start
  uint64_t position = 0;    // frames at the rate of the open output
  bool playing = false;
  bool metronome_on = false;
  bool stop_after_count_in = false;  // of the metronome's last start
};

struct TransportView {
  uint64_t position = 0;
  bool playing = false;
  bool metronome_on = false;
};

struct EngineState {
  std::shared_ptr<host::AudioHost> host;
  // Made at the first set of several tracks; before `set`, whose readers point at it.
  std::unique_ptr<StretchPool> pool;
  double speed_change_ms = 60.0;  // how long the last speed changes took to build (a running estimate)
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
  TransportIntent intent;
  uint64_t mastering_sent = 0;  // version of the settings last handed to the mixer
  uint64_t metronome_sent = 0;  // version of the metronome settings last handed to the mixer
  uint64_t seek_taken = 0;      // sequence of the last Seek command applied (SnapshotShare)

  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<SnapshotShare> snapshot;
  std::shared_ptr<TrackMixTable> track_mix;
  StateCallback callback;
};

// The thread body; returns on Shutdown.
void engine_control_loop(EngineState& st, CommandChannel::Receiver& rx);
void engine_handle_command(EngineState& st, EngineCommand&& c);
void engine_housekeeping(EngineState& st);
void engine_publish(EngineState& st);
double engine_current_position(const EngineState& st);
void engine_seek_to(EngineState& st, double p);

// Takes what the mixer made of the orders it was sent (a count-in that started playback, the end of the
// material, the clicks stopping after a count-in) into the intent, once it has applied them all.
void engine_sync_intent(EngineState& st);
// The transport: the mixer's publication once it has applied every order sent, else what was ordered.
TransportView engine_transport(const EngineState& st);
// Orders the mixer of the open output (with none, only the intent changes). False when the order ring
// is full, the device having stopped taking orders: nothing changed and a Position's set is the caller's.
bool engine_order(EngineState& st, MixerOrderKind what);
// Hands the mixer the shared mastering settings when they changed since it last got them; at most one
// such order waits in the ring at a time, so a stream of changes collapses onto the newest.
void engine_forward_mastering(EngineState& st);
// The same for the metronome's settings and click gain; `now` sends them even while an older change is in
// flight (before a start, which must play them).
void engine_forward_metronome(EngineState& st, bool now = false);

// The end of the thread after an exception escaped a command: the output is closed, the set dropped and
// "audio.engineStopped" with the fault's text published. Never throws.
void engine_stop_on_fault(EngineState& st, const char* what) noexcept;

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
// Readers for new streams of the loaded set at its speed and pitch: the spare ones retuned, else new
// ones (on the pool). Output open.
AudioResult<StretchedReader> engine_take_reader(EngineState& st);
// Makes a few of the processors the spare readers lack while the playing streams stretch, so that the
// next change finds them made.
void engine_warm_spare(EngineState& st);
// The pool for a set of `tracks` tracks: none for one track, else the engine's, made at the first call.
StretchPool* engine_pool(EngineState& st, std::size_t tracks);

}  // namespace zv::audio
