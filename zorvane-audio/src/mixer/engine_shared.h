// EngineShared: the one record that the engine handle, the "audio-control" thread and the output callback
// share without messages: settings that must reach the device thread at once (volume, monitor gain), the
// newest metronome and mastering settings (which the control thread forwards to the mixer as orders) and
// what the device thread reports back (position, peaks, gain reduction, underruns, output clock, latency).
//
// Every field is an atomic (floats as their 32-bit patterns) except the mastering settings and the
// monitor-ring slot, each behind its own mutex, neither of which the device thread ever touches. Members
// are grouped by the thread that writes them.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zorvane-audio/src/callbacks/output_clock.h"
#include "zorvane-audio/src/ring/spsc_ring.h"
#include "zorvane-dsp/src/master/mastering.h"
#include "zorvane-dsp/src/metronome/metronome.h"

namespace zv::audio {

// A 32-bit float shared between threads, stored as its bit pattern.
class AtomicF32 {
 public:
  explicit AtomicF32(float v = 0.0f) noexcept : bits_(std::bit_cast<uint32_t>(v)) {}
  float load() const noexcept { return std::bit_cast<float>(bits_.load()); }
  void store(float v) noexcept { bits_.store(std::bit_cast<uint32_t>(v)); }
  float exchange(float v) noexcept {
    return std::bit_cast<float>(bits_.exchange(std::bit_cast<uint32_t>(v)));
  }
  // Raises the stored value to v when v is larger. Only for non-negative values (peaks, reductions),
  // whose bit patterns order like the floats; NaN and negative v are ignored.
  void raise_to(float v) noexcept {
    if (!(v > 0.0f)) return;
    const uint32_t nb = std::bit_cast<uint32_t>(v);
    uint32_t cur = bits_.load();
    while (cur < nb && !bits_.compare_exchange_weak(cur, nb)) {
    }
  }

 private:
  std::atomic<uint32_t> bits_;
};

struct EngineShared {
  // Written by the engine handle (any command thread); read by the mixer.
  AtomicF32 volume{1.0f};
  AtomicF32 monitor_gain{0.0f};

  // Written by the engine handle, the version incremented after the values it covers; read by the
  // control thread alone, which hands the mixer copies through its order ring (the device thread never
  // reads a word and a tempo that belong to two different settings).
  std::atomic<uint64_t> metronome_word{0};  // set by engine_shared_defaults; tempo stored before the word
  AtomicF32 metronome_bpm{120.0f};
  AtomicF32 metronome_volume{1.0f};
  std::atomic<uint64_t> metronome_version{0};

  // Written by the handle and the control thread under the mutex, the version incremented after the
  // unlock; read by the control thread alone, which hands the mixer copies through its order ring.
  std::mutex mastering_mutex;
  dsp::Mastering mastering_settings;  // sanitized; guarded by mastering_mutex
  std::atomic<uint64_t> mastering_version{0};

  // Written by the control thread: the rate of the open output (0 when none), and the newest stream's
  // input-monitor producer until the recorder takes it (under its mutex).
  std::atomic<uint32_t> output_rate{0};
  std::mutex monitor_mutex;
  std::shared_ptr<SpscRing<float>> monitor_input;  // guarded by monitor_mutex

  // Written by the mixer alone (output device thread): the transport as it plays it. The generation of
  // the last transport order applied is stored after the values it covers.
  std::atomic<uint64_t> transport_generation{0};
  std::atomic<uint64_t> played_frames{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> metronome_running{false};
  std::atomic<uint64_t> metronome_position{0};
  std::atomic<uint64_t> mastering_applied{0};  // version of the settings the master chain runs with
  std::atomic<uint64_t> metronome_applied{0};  // version of the metronome settings the clicks run with

  // Raised on the device thread, taken (read and reset to 0) by the control thread's publication.
  AtomicF32 peak_left{0.0f};
  AtomicF32 peak_right{0.0f};
  AtomicF32 gain_reduction{0.0f};
  // Counted on the device thread: the mixer's short blocks while playing and the device's own xruns.
  std::atomic<uint64_t> underruns{0};

  // Written by the output callback.
  std::atomic<uint64_t> output_latency_micros{0};
  OutputClock output_clock;

  // Set by an output stream's error callback (device thread) to the stream's generation when its device
  // is gone; taken by the control thread, which polls it while an output is open.
  std::atomic<uint64_t> device_lost{0};
};

// A fresh record with the defaults: default mastering (version 0), the default metronome settings
// sanitized and packed, volume 1, everything else 0 / false / empty.
std::shared_ptr<EngineShared> engine_shared_defaults();

// The largest linear gain any gain setter stores: +24 dB. A gain is never negative, NaN or infinite,
// so one bad value cannot poison the master chain's filter states.
inline constexpr float kMaxGain = 15.848932f;
// NaN and negatives give 0; values above kMaxGain give kMaxGain.
float sanitize_gain(float g) noexcept;

// Metronome word: beats in bits 0-4, subdivision 5-7, sound 8-9, count-in bars 10-13, the level of beat
// i in bits 16 + 2i and 17 + 2i. Packing sanitizes first; unpacking a word of 0 gives the defaults.
uint64_t metronome_word_pack(const dsp::MetronomeSettings& settings) noexcept;
dsp::MetronomeSettings metronome_word_unpack(uint64_t word, float bpm) noexcept;

// Any thread: stores the tempo first, then swaps the packed word in.
void metronome_settings_pack(EngineShared& shared, const dsp::MetronomeSettings& settings) noexcept;
// Any thread, never blocks: loads the word, then the tempo.
dsp::MetronomeSettings metronome_settings_unpack(const EngineShared& shared) noexcept;

// Control or command threads (waits for the mutex).
void mastering_settings_write(EngineShared& shared, const dsp::Mastering& settings);
dsp::Mastering mastering_settings_read(EngineShared& shared);

}  // namespace zv::audio
