// Sample-accurate metronome and count-in clicks at the output rate. The mixer owns one per output
// stream and calls it on the device thread: metronome_update and metronome_render never allocate,
// lock or block, and do bounded work per frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zv::dsp {

enum class BeatLevel : uint8_t { Mute = 0, Soft = 1, Normal = 2, Accent = 3 };
enum class BeatSubdivision : uint8_t { None = 0, Eighths = 1, Triplets = 2, Sixteenths = 3, Swing = 4 };
enum class ClickSound : uint8_t { Beep = 0, Wood = 1 };

constexpr std::array<BeatLevel, 16> default_accents() {
  std::array<BeatLevel, 16> a{};
  a.fill(BeatLevel::Normal);
  a[0] = BeatLevel::Accent;
  return a;
}

// The engine's form: accent on beat 1, 120 BPM, 4 beats, no count-in, no subdivision, beep.
struct MetronomeSettings {
  std::array<BeatLevel, 16> accents = default_accents();
  float bpm = 120.0f;
  uint8_t beats = 4;
  uint8_t countInBars = 0;
  BeatSubdivision subdivision = BeatSubdivision::None;
  ClickSound sound = ClickSound::Beep;
  bool operator==(const MetronomeSettings&) const = default;
};

// Tempo non-finite -> 120, else clamped to 20..400; beats 0 -> 1, above 16 -> 16; count-in above 8 -> 8.
MetronomeSettings metronome_settings_sanitize(const MetronomeSettings& s) noexcept;

// 1, 2, 3, 4 and 3 (swing: a triplet grid with a silent middle tick); an unknown value counts as none.
uint32_t ticks_per_beat(BeatSubdivision s) noexcept;

struct MetronomePosition {
  uint64_t bar = 0;
  uint8_t beat = 0;
  uint8_t tick = 0;
  bool operator==(const MetronomePosition&) const = default;
};

struct Metronome {
  std::optional<MetronomePosition> position;  // where the last tick fell
  MetronomeSettings settings;
  uint32_t click_remaining = 0;
  uint32_t click_elapsed = 0;
  float click_gain = 0.0f;
  float phase_inc[2] = {0.0f, 0.0f};
  float phase[2] = {0.0f, 0.0f};
  bool click_is_wood = false;
  uint64_t sample_counter = 0;
  double next_tick_time = 0.0;
  uint64_t tick_index = 0;  // the index of the next tick
  float rate = 1.0f;
};

// The first tick falls on the very first sample rendered.
Metronome metronome_new(uint32_t sample_rate, const MetronomeSettings& settings) noexcept;

// Applies new settings without restarting; a new grid (subdivision or beats) starts at the next beat.
void metronome_update(Metronome& m, const MetronomeSettings& settings) noexcept;

// Adds floor(size/2) stereo frames of clicks (the same on both channels), scaled by gain, into out.
void metronome_render(Metronome& m, std::span<float> out, float gain) noexcept;

// Samples per tick at the current settings.
double metronome_tick_period(const Metronome& m) noexcept;

}  // namespace zv::dsp
