// The metronome settings the front end sends whole, and how they reach the engine.
#include <algorithm>

#include "app/src/player/player.h"

namespace zv {
namespace {

JsonResult<dsp::BeatLevel> beat_level(const JsonValue& v) {
  // json_enum gives the position in the list, which is cast straight to the enum, so the order
  // must match dsp::BeatLevel: "accent" gives 3.
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, {"mute", "soft", "normal", "accent"}));
  return static_cast<dsp::BeatLevel>(i);
}

}  // namespace

JsonResult<MetronomeSettingsIn> metronome_settings_from_json(const JsonValue& v) {
  ZV_TRY_ASSIGN(
      auto r, JsonRecord::open(v, "struct MetronomeSettings",
                               {"bpm", "beats", "accents", "subdivision", "sound", "countInBars", "volume"}));
  MetronomeSettingsIn s;
  ZV_TRY_ASSIGN(s.bpm, r.required("bpm", json_f32));
  ZV_TRY_ASSIGN(s.beats, r.required("beats", json_u8));
  ZV_TRY_ASSIGN(s.accents, r.required("accents", [](const JsonValue& a) {
    return json_array_of<dsp::BeatLevel>(a, beat_level);
  }));
  // Also a position cast to an enum, as is the sound below: "swing" gives 4 and "wood" gives 1.
  // Reordering either list changes what is played.
  ZV_TRY_ASSIGN(std::size_t sub, r.required("subdivision", [](const JsonValue& x) {
    return json_enum(x, {"none", "eighths", "triplets", "sixteenths", "swing"});
  }));
  s.subdivision = static_cast<dsp::BeatSubdivision>(sub);
  ZV_TRY_ASSIGN(std::size_t sound, r.required("sound", [](const JsonValue& x) {
    return json_enum(x, {"beep", "wood"});
  }));
  s.sound = static_cast<dsp::ClickSound>(sound);
  ZV_TRY_ASSIGN(s.count_in_bars, r.required("countInBars", json_u8));
  ZV_TRY_ASSIGN(s.volume, r.required("volume", json_u8));
  return s;
}

void metronome_apply(const audio::EngineHandle& engine, const MetronomeSettingsIn& s) {
  dsp::MetronomeSettings m;
  // Filled first so that beats without a received level are Normal: three levels set slots 0 to 2
  // and leave the others.
  m.accents.fill(dsp::BeatLevel::Normal);
  // Levels past the sixteenth are dropped, so a longer list cannot write beyond the slots.
  std::copy_n(s.accents.begin(), std::min<std::size_t>(s.accents.size(), 16), m.accents.begin());
  m.bpm = s.bpm;
  m.beats = s.beats;
  m.countInBars = s.count_in_bars;
  m.subdivision = s.subdivision;
  m.sound = s.sound;
  // The volume travels beside the settings as a gain: 50 becomes 0.25.
  engine.set_metronome(dsp::metronome_settings_sanitize(m), volume_gain(s.volume));
}

}  // namespace zv
