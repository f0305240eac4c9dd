/*
 * Adds clicks to a stereo buffer frame by frame, with all state between calls held in the
 * Metronome record. When the frame counter reaches the due time, tick() derives the position from
 * a running index, may load the single click voice, and moves the due time on; the render loop
 * then plays that voice until its frames run out. A settings change replaces the settings in
 * place, after moving index and due time to a beat boundary if the grid differs.
 */
#include "zorvane-dsp/src/metronome/metronome.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Frames between ticks, as a double because they may be fractional: 48000 Hz at 120 BPM gives
// 24000 per beat, 8000 with triplets. Sanitized settings keep bpm above zero.
double period(float rate, const MetronomeSettings& s) {
  return static_cast<double>(rate) * 60.0 / static_cast<double>(s.bpm) /
         static_cast<double>(ticks_per_beat(s.subdivision));
}

void start_click(Metronome& m, float freq, float level) {
  const bool wood = m.settings.sound == ClickSound::Wood;
  if (wood) {
    freq *= 0.62f;
    level *= 0.6f;
  } else {
    level *= 0.5f;
  }
  m.phase_inc[0] = kTwoPi * freq / m.rate;
  m.phase_inc[1] = kTwoPi * freq * 2.76f / m.rate;
  m.phase[0] = m.phase[1] = 0.0f;
  m.click_remaining = static_cast<uint32_t>(std::floor(0.08f * m.rate));
  m.click_elapsed = 0;
  m.click_gain = level;
  m.click_is_wood = wood;
}

void tick(Metronome& m) {
  // With 4 beats of sixteenths a bar has 16 ticks, so index 21 gives p = 5: bar 1, beat 1, sub 1,
  // counted from zero.
  const uint64_t T = ticks_per_beat(m.settings.subdivision);
  const uint64_t bar_ticks = T * m.settings.beats;
  const uint64_t p = m.tick_index % bar_ticks;
  const auto beat = static_cast<uint8_t>(p / T);
  const auto sub = static_cast<uint8_t>(p % T);
  m.position = MetronomePosition{m.tick_index / bar_ticks, beat, sub};

  const BeatLevel level = m.settings.accents[beat];
  // The position is already stored, so a muted beat still advances it. Mute also silences the
  // beat's subdivisions.
  if (level != BeatLevel::Mute && static_cast<uint8_t>(level) <= 3) {
    if (sub != 0) {
      if (!(m.settings.subdivision == BeatSubdivision::Swing && sub == 1)) start_click(m, 990.0f, 0.3f);
    } else if (level == BeatLevel::Accent) {
      start_click(m, 1760.0f, 1.0f);
    } else if (level == BeatLevel::Normal) {
      start_click(m, 1320.0f, 0.7f);
    } else {
      start_click(m, 1320.0f, 0.35f);
    }
  }
  m.tick_index += 1;
  // Adding to the due time, not to the current frame, keeps fractional periods from drifting.
  m.next_tick_time += period(m.rate, m.settings);
}

inline float wrap_phase(float p) {
  return std::fmod(p, kTwoPi);
}

}  // namespace

MetronomeSettings metronome_settings_sanitize(const MetronomeSettings& s) noexcept {
  MetronomeSettings n = s;
  // std::clamp would pass NaN through, hence the test first.
  n.bpm = std::isfinite(s.bpm) ? std::clamp(s.bpm, 20.0f, 400.0f) : 120.0f;
  n.beats = std::clamp<uint8_t>(s.beats, 1, 16);
  n.countInBars = std::min<uint8_t>(s.countInBars, 8);
  return n;
}

uint32_t ticks_per_beat(BeatSubdivision s) noexcept {
  switch (s) {
    case BeatSubdivision::Eighths:
      return 2;
    case BeatSubdivision::Triplets:
      return 3;
    case BeatSubdivision::Sixteenths:
      return 4;
    case BeatSubdivision::Swing:
      return 3;
    case BeatSubdivision::None:
    default:
      return 1;
  }
}

Metronome metronome_new(uint32_t sample_rate, const MetronomeSettings& settings) noexcept {
  Metronome m;
  m.settings = metronome_settings_sanitize(settings);
  m.rate = static_cast<float>(std::max<uint32_t>(sample_rate, 1));
  return m;
}

double metronome_tick_period(const Metronome& m) noexcept {
  return period(m.rate, m.settings);
}

void metronome_update(Metronome& m, const MetronomeSettings& settings) noexcept {
  const MetronomeSettings n = metronome_settings_sanitize(settings);
  const uint64_t t_old = ticks_per_beat(m.settings.subdivision);
  const uint64_t t_new = ticks_per_beat(n.subdivision);
  if (t_old != t_new || n.beats != m.settings.beats) {
    const uint64_t k = m.tick_index;
    // Rounds up to the next beat: with eighths, k = 1 gives b = 1 and r = 1, so one old period is
    // added. That needs the old settings, which are therefore replaced last.
    const uint64_t b = (k + t_old - 1) / t_old;
    const uint64_t r = b * t_old - k;
    if (r > 0) m.next_tick_time += static_cast<double>(r) * period(m.rate, m.settings);
    m.tick_index = b * t_new;
  }
  m.settings = n;
}

void metronome_render(Metronome& m, std::span<float> out, float gain) noexcept {
  const std::size_t frames = out.size() / 2;
  float* o = out.data();
  for (std::size_t j = 0; j < frames; ++j) {
    if (static_cast<double>(m.sample_counter) >= m.next_tick_time) tick(m);
    float s = 0.0f;
    if (m.click_remaining > 0) {
      m.click_remaining -= 1;
      const float t = static_cast<float>(m.click_elapsed) / m.rate;
      m.click_elapsed += 1;
      if (m.click_is_wood) {
        s = std::min(t / 0.0003f, 1.0f) * std::exp(-t / 0.006f) *
            (std::sin(m.phase[0]) + 0.45f * std::sin(m.phase[1]));
      } else {
        s = std::sin(m.phase[0]) * std::min(t / 0.001f, 1.0f) * std::exp(-t / 0.012f);
      }
      m.phase[0] = wrap_phase(m.phase[0] + m.phase_inc[0]);
      m.phase[1] = wrap_phase(m.phase[1] + m.phase_inc[1]);
      s = s * m.click_gain;
    }
    o[2 * j] += s * gain;
    o[2 * j + 1] += s * gain;
    m.sample_counter += 1;
  }
}

}  // namespace zv::dsp
