// The playback engine as the rest of the program reaches it: commands sent to the "audio-control"
// thread (only a load waits for its answer), shared controls written straight into the memory the
// device callback reads, and reads of what the control thread and the callback published.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zorvane-audio/src/engine/command_channel.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/device_list.h"
#include "zorvane-audio/src/mixer/engine_shared.h"
#include "zorvane-audio/src/mixer/play_set.h"
#include "zorvane-dsp/src/master/mastering.h"
#include "zorvane-dsp/src/metronome/metronome.h"

namespace zv::audio {

// One file to load; `duration` (seconds) is the length of its decoded audio as last measured (the
// library's, a project track's), which the engine takes over the length the file's header declares
// while the file is still the content of `sha256` (64 lower-case hexadecimal digits; empty: the caller
// vouches for its measure). See track_length.
struct TrackLoad {
  std::optional<double> duration;
  std::string path;
  std::string sha256 = {};
};

// The user's output choice; an absent value means the device's default.
struct OutputConfig {
  std::optional<std::string> device;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> buffer_frames;
  bool operator==(const OutputConfig&) const = default;
};

using LoadReply = Reply<AudioResult<void>>;

// Where the transport orders stood once the control thread had handled every command sent before the
// mark: the generation of the last one, which the output clock's readings reach once the mixer has
// applied it. Set once by the control thread; read by the sender, any thread, never blocks.
class TransportMark {
 public:
  void set(uint64_t generation) noexcept { value_.store(generation + 1, std::memory_order_release); }
  // Nothing until the control thread has come to the mark.
  std::optional<uint64_t> generation() const noexcept {
    const uint64_t v = value_.load(std::memory_order_acquire);
    if (v == 0) return std::nullopt;
    return v - 1;
  }

 private:
  std::atomic<uint64_t> value_{0};  // the generation + 1; 0 while unset
};

namespace cmd {
struct Load {
  LoadReply::Sender reply;
  std::vector<TrackLoad> tracks;
  bool autoplay = false;
};
struct Unload {};
struct Play {};
struct Pause {};
struct Stop {};
struct Seek {
  double seconds = 0.0;
  uint64_t sequence = 0;  // the handle's count of seeks sent (SnapshotShare)
};
struct Loop {
  std::optional<std::pair<double, double>> range;
};
struct SpeedPitch {
  double speed = 1.0;
  double pitch = 0.0;
};
struct Output {
  OutputConfig config;
};
struct Metronome {
  std::optional<std::pair<bool, bool>> start;  // (startPlayback, stopAfterCountIn); absent stops
};
struct Monitoring {
  bool on = false;
};
// The shared mastering settings changed: the control thread hands them to the mixer.
struct MasteringChanged {};
struct MetronomeChanged {};
struct DeviceLost {
  uint64_t generation = 0;
};
// Sets the mark to the generation of the last transport order sent to the mixer by then.
struct Mark {
  std::shared_ptr<TransportMark> mark;
};
struct Shutdown {};
// Test seam: the control thread throws while handling it, as a fault in any command would.
struct Fault {};
// Test seam: the control thread waits for `until` (a slow command that the next ones queue behind).
struct Hold {
  std::shared_future<void> until;
};
}  // namespace cmd

using EngineCommand =
    std::variant<cmd::Load, cmd::Unload, cmd::Play, cmd::Pause, cmd::Stop, cmd::Seek, cmd::Loop,
                 cmd::SpeedPitch, cmd::Output, cmd::Metronome, cmd::Monitoring, cmd::MasteringChanged,
                 cmd::MetronomeChanged, cmd::DeviceLost, cmd::Mark, cmd::Shutdown, cmd::Fault, cmd::Hold>;
using CommandChannel = Channel<EngineCommand>;

struct MeterSnapshot {
  std::optional<double> momentary;   // LUFS, absent when not finite
  std::optional<double> short_term;  // LUFS, absent when not finite
  float reduction_db = 0.0f;
  std::array<float, 64> spectrum{};
};

struct MetronomeBeatPos {
  uint64_t bar = 0;
  uint8_t beat = 0;
  uint8_t sub = 0;
};

// What the control thread publishes. Compared field by field, floats exactly (NaN never equal).
struct EngineSnapshot {
  uint64_t generation = 0;
  bool loaded = false;
  bool playing = false;
  double position = 0.0;
  double duration = 0.0;
  std::optional<std::pair<double, double>> loop_range;
  float peak_left = 0.0f;
  float peak_right = 0.0f;
  uint64_t underruns = 0;
  std::optional<std::string> device;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> buffer_frames;
  std::optional<double> latency_ms;
  std::optional<AudioError> error;
  bool metronome_running = false;
  std::optional<MetronomeBeatPos> metronome_position;
  std::optional<MeterSnapshot> meter;
};
bool snapshot_equal(const EngineSnapshot& a, const EngineSnapshot& b) noexcept;

using StateCallback = std::function<void(const EngineSnapshot&)>;

// The mix controls of the loaded tracks, by load order; replaced whole on every load.
struct TrackMixTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<TrackMix>> entries;
};

struct SnapshotShare {
  std::mutex mutex;
  EngineSnapshot value;
  // Seeks sent through the handle and the last one the control thread has taken (published with the
  // snapshot that shows it): until then the state reads the newest target, not the place being left,
  // however long the control thread takes to get to it.
  uint64_t seeks_sent = 0;
  uint64_t seeks_taken = 0;
  double seek_target = 0.0;
};

// Where a seek to `t` goes in a set of `duration` seconds: not finite is 0; at least 0, and at most the
// duration when that is above 0.
double seek_limit(double t, double duration) noexcept;

struct MonitorInput {
  std::shared_ptr<SpscRing<float>> producer;  // interleaved stereo at the output rate
  uint32_t rate = 0;
};

struct OutputClockTime {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
  uint32_t rate = 0;
  uint64_t device_frames = 0;  // given to the device before the buffer at instant_ns
  uint64_t generation = 0;     // of the last transport order `frames` reflects (see TransportMark)
};

// Any thread, several at once. Dropping the handle tells the control thread to end and waits for it, so
// that the state callback is never called once the drop has returned (what it refers to may go with the
// handle) and no engine thread outlives its owner. The one who drops it must not hold a lock the state
// callback takes. Dropped from the state callback itself, it cannot wait: the thread ends after the call.
class EngineHandle {
 public:
  EngineHandle(CommandChannel::Sender sender, std::shared_ptr<EngineShared> shared,
               std::shared_ptr<SnapshotShare> snapshot, std::shared_ptr<TrackMixTable> track_mix,
               std::thread control = {})
      : sender_(std::move(sender)),
        shared_(std::move(shared)),
        snapshot_(std::move(snapshot)),
        track_mix_(std::move(track_mix)),
        control_(std::move(control)) {}
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle();

  // Commands: sent and forgotten; lost silently when the control thread has ended.
  void unload() const { send(cmd::Unload{}); }
  void play() const { send(cmd::Play{}); }
  void pause() const { send(cmd::Pause{}); }
  void stop() const { send(cmd::Stop{}); }
  // The state shows the target at once (SnapshotShare).
  void seek(double seconds) const;
  void set_loop(std::optional<std::pair<double, double>> range) const { send(cmd::Loop{range}); }
  void set_speed_pitch(double speed, double pitch) const;  // normalised before sending
  void set_output(OutputConfig config) const { send(cmd::Output{std::move(config)}); }
  void metronome_start(bool start_playback, bool stop_after_count_in) const {
    send(cmd::Metronome{std::make_pair(start_playback, stop_after_count_in)});
  }
  void metronome_stop() const { send(cmd::Metronome{std::nullopt}); }
  // Tests only: makes the control thread fail as an escaped exception would.
  void inject_fault_for_tests() const { send(cmd::Fault{}); }
  // Tests only: the control thread takes no command until `until` is ready.
  void hold_for_tests(std::shared_future<void> until) const { send(cmd::Hold{std::move(until)}); }
  void set_monitoring(bool on) const { send(cmd::Monitoring{on}); }
  // A mark behind the commands sent so far from this thread (see TransportMark); it stays unset when
  // the control thread has ended.
  std::shared_ptr<const TransportMark> mark_transport() const;

  // Waits without a limit for the control thread's answer; "audio.engineStopped" when it is gone.
  AudioResult<void> load(std::vector<TrackLoad> tracks, bool autoplay) const;

  // Shared controls: effective at the device's next callback, no command.
  void set_volume(float gain) const;
  void set_monitor_gain(float gain) const;
  void set_mastering(const dsp::Mastering& settings) const;
  void set_metronome(const dsp::MetronomeSettings& settings, float volume) const;
  void set_track_mix(std::size_t index, float gain, float pan, bool mute, bool solo) const;

  // Reads. The position is a pending seek's target while the control thread has not taken it.
  EngineSnapshot state() const;
  std::optional<uint32_t> output_rate() const;
  std::optional<MonitorInput> take_monitor_input() const;
  std::optional<OutputClockTime> output_clock() const;
  // The same reading for a thread that may outlive the handle (it keeps the shared record).
  std::function<std::optional<OutputClockTime>()> output_clock_source() const;

  const std::shared_ptr<EngineShared>& shared() const { return shared_; }

 private:
  bool send(EngineCommand c) const { return sender_.send(std::move(c)); }

  CommandChannel::Sender sender_;
  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<SnapshotShare> snapshot_;
  std::shared_ptr<TrackMixTable> track_mix_;
  std::thread control_;  // "audio-control"; none for a handle built over a bare channel
};

// Non-finite speed -> 1, pitch -> 0; speed clamped to [0.5, 2], pitch to [-12, 12] semitones.
std::pair<double, double> normalize_speed_pitch(double speed, double pitch) noexcept;

// Starts "audio-control" over `host` with the user's output choice; the callback runs on that thread
// after each publication whose snapshot changed, and never after the handle's drop has returned. Fails
// only when the thread cannot be created.
AudioResult<std::unique_ptr<EngineHandle>> engine_start(std::shared_ptr<host::AudioHost> host,
                                                        OutputConfig config, StateCallback callback);

}  // namespace zv::audio
