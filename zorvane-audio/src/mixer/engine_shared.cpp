/*
 * Builds the shared settings record and moves metronome and mastering settings in and out of it.
 * Metronome settings travel without a lock, as one packed 64-bit word plus a separate tempo, while
 * mastering settings are copied whole under a mutex. Both paths sanitize before storing, and the
 * metronome is sanitized again on unpacking.
 */
#include "zorvane-audio/src/mixer/engine_shared.h"

#include <cmath>

namespace zv::audio {

std::shared_ptr<EngineShared> engine_shared_defaults() {
  auto s = std::make_shared<EngineShared>();
  s->mastering_settings = dsp::mastering_sanitize(dsp::Mastering{});
  const auto metronome = dsp::metronome_settings_sanitize(dsp::MetronomeSettings{});
  s->metronome_bpm.store(metronome.bpm);
  s->metronome_word.store(metronome_word_pack(metronome));
  return s;
}

float sanitize_gain(float g) noexcept {
  // Written as a negated comparison because NaN fails every ordering test and so lands here too.
  if (!(g > 0.0f)) return 0.0f;  // NaN and negatives
  return g > kMaxGain ? kMaxGain : g;
}

uint64_t metronome_word_pack(const dsp::MetronomeSettings& in) noexcept {
  const auto s = dsp::metronome_settings_sanitize(in);
  uint64_t w = 0;
  w |= uint64_t{s.beats} & 0x1F;
  w |= (uint64_t{static_cast<uint8_t>(s.subdivision)} & 0x7) << 5;
  w |= (uint64_t{static_cast<uint8_t>(s.sound)} & 0x3) << 8;
  w |= (uint64_t{s.countInBars} & 0xF) << 10;
  // Two bits per beat: accents[2] occupies bits 20-21 and accents[15] bits 46-47.
  for (int i = 0; i < 16; ++i) w |= (uint64_t{static_cast<uint8_t>(s.accents[i])} & 0x3) << (16 + 2 * i);
  return w;
}

dsp::MetronomeSettings metronome_word_unpack(uint64_t w, float bpm) noexcept {
  if (w == 0) return dsp::metronome_settings_sanitize(dsp::MetronomeSettings{});
  dsp::MetronomeSettings s;
  s.beats = static_cast<uint8_t>(w & 0x1F);
  const uint8_t sub = static_cast<uint8_t>((w >> 5) & 0x7);
  // Three bits can hold 5 to 7, which name no subdivision here, so those fall back to None.
  s.subdivision = sub <= 4 ? static_cast<dsp::BeatSubdivision>(sub) : dsp::BeatSubdivision::None;
  s.sound = ((w >> 8) & 0x3) == 1 ? dsp::ClickSound::Wood : dsp::ClickSound::Beep;
  s.countInBars = static_cast<uint8_t>((w >> 10) & 0xF);
  for (int i = 0; i < 16; ++i) s.accents[i] = static_cast<dsp::BeatLevel>((w >> (16 + 2 * i)) & 0x3);
  s.bpm = bpm;
  return dsp::metronome_settings_sanitize(s);
}

void metronome_settings_pack(EngineShared& shared, const dsp::MetronomeSettings& settings) noexcept {
  const auto s = dsp::metronome_settings_sanitize(settings);
  shared.metronome_bpm.store(s.bpm);
  shared.metronome_word.exchange(metronome_word_pack(s));
}

dsp::MetronomeSettings metronome_settings_unpack(const EngineShared& shared) noexcept {
  // The reverse of the store order: a reader that sees a new word also gets its tempo or a later
  // one, never an older one.
  const uint64_t w = shared.metronome_word.load();
  return metronome_word_unpack(w, shared.metronome_bpm.load());
}

void mastering_settings_write(EngineShared& shared, const dsp::Mastering& settings) {
  // Sanitized before locking, which keeps the critical section down to the copy.
  const auto clean = dsp::mastering_sanitize(settings);
  {
    std::lock_guard lk(shared.mastering_mutex);
    shared.mastering_settings = clean;
  }
  // After the unlock: a reader that sees the new version finds these settings (or newer) behind the lock.
  shared.mastering_version.fetch_add(1);
}

dsp::Mastering mastering_settings_read(EngineShared& shared) {
  std::lock_guard lk(shared.mastering_mutex);
  return shared.mastering_settings;
}

}  // namespace zv::audio
