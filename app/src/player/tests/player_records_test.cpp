// The player's records: state mapping from the engine snapshot, JSON forms, volumes and metronome
// settings on their way to the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/src/player/player.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

TEST(PlayerState, SourceShowsOnlyWhileTheEngineHasASet) {
  // A default snapshot has nothing loaded, so both sources stay hidden until `loaded` is set
  // below.
  audio::EngineSnapshot snap;
  const PlayerSource file = player_source::File{42};
  const PlayerSource project = player_source::Project{"/p/Chanson", {{"t1", "/p/Chanson/a.wav"}}};
  EXPECT_FALSE(player_state_snapshot(snap, file).file_id);
  EXPECT_FALSE(player_state_snapshot(snap, project).project);
  snap.loaded = true;
  EXPECT_EQ(player_state_snapshot(snap, file).file_id, 42);
  EXPECT_FALSE(player_state_snapshot(snap, file).project);
  EXPECT_EQ(player_state_snapshot(snap, project).project, "/p/Chanson");
  EXPECT_FALSE(player_state_snapshot(snap, project).file_id);
  EXPECT_FALSE(player_state_snapshot(snap, player_source::None{}).file_id);

  // The error appears beside a set that is still loaded, and its accented text has to come out as
  // it is, not as escapes.
  snap.error = audio::AudioError{"audio.deviceLost", "débranché"};
  const auto s = player_state_snapshot(snap, file);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(json_write(apperror_to_json_value(*s.error)),
            R"({"code":"audio.deviceLost","params":{"detail":"débranché"}})");
}

TEST(PlayerState, JsonKeepsEveryKeyAndNullsWhatIsNotFinite) {
  audio::EngineSnapshot snap;
  snap.loaded = true;
  snap.playing = true;
  snap.position = 1.5;
  snap.duration = 4.0;
  // Expected as 0.1 in the text: writing the float widened to double would show 0.10000000149
  // instead.
  snap.peak_left = 0.1f;
  // JSON has no infinity or NaN, so this peak and the spectrum band set to NaN below are expected
  // as null.
  snap.peak_right = std::numeric_limits<float>::infinity();
  snap.loop_range = std::make_pair(1.5, 4.0);
  snap.device = "Sortie";
  snap.sample_rate = 48000;
  snap.buffer_frames = 256;
  snap.latency_ms = 5.333;
  snap.metronome_running = true;
  snap.metronome_position = audio::MetronomeBeatPos{3, 1, 2};
  audio::MeterSnapshot m;
  m.reduction_db = 0.5f;
  m.spectrum.fill(-120.0f);
  m.spectrum[1] = std::numeric_limits<float>::quiet_NaN();
  m.short_term = -14.25;
  snap.meter = m;
  const JsonValue v = player_state_to_json(player_state_snapshot(snap, player_source::File{7}));
  const std::string text = json_write(v);
  // Compared as text because the order of the keys counts too. The cut comes just before "meter",
  // whose long spectrum is checked by lookup; if that key were absent, the whole text would be
  // compared and the test would fail.
  EXPECT_EQ(
      text.substr(0, text.find("\"meter\"")),
      R"({"fileId":7,"project":null,"playing":true,"position":1.5,"duration":4.0,"peakLeft":0.1,)"
      R"("peakRight":null,"looped":[1.5,4.0],"device":"Sortie","sampleRate":48000,"bufferFrames":256,)"
      R"("latencyMs":5.333,"error":null,"metronomeRunning":true,"metronome":{"bar":3,"beat":1,"sub":2},)");
  const JsonValue* meter = v.find("meter");
  ASSERT_TRUE(meter);
  // This test never sets the momentary value, so the key has to be there and hold null.
  EXPECT_TRUE(meter->find("momentary")->is_null());
  EXPECT_EQ(meter->find("shortTerm")->as_double(), -14.25);
  EXPECT_EQ(json_write(*meter->find("reductionDb")), "0.5");
  const auto& bands = meter->find("spectrum")->as_array();
  ASSERT_EQ(bands.size(), 64u);
  EXPECT_EQ(json_write(bands[0]), "-120.0");
  EXPECT_EQ(json_write(bands[1]), "null");
}

TEST(PlayerRecords, DevicesMicAndRecorder) {
  audio::host::DeviceView d{"virtual:A", "A", true, {44100, 48000}};
  // An empty device list is written as [] and keeps its key.
  EXPECT_EQ(
      json_write(audio_devices_to_json({d}, {})),
      R"({"outputs":[{"id":"virtual:A","name":"A","isDefault":true,"sampleRates":[44100,48000]}],"inputs":[]})");
  EXPECT_EQ(json_write(mic_info_to_json("Micro", 44100)), R"({"device":"Micro","sampleRate":44100})");
  // Without an output rate the key stays and holds null; the next case has one and gets the
  // number.
  EXPECT_EQ(json_write(recorder_info_to_json("Micro", 48000, 2, std::nullopt)),
            R"({"device":"Micro","sampleRate":48000,"channels":2,"outputRate":null})");
  EXPECT_EQ(json_write(recorder_info_to_json("Micro", 48000, 1, 44100u)),
            R"({"device":"Micro","sampleRate":48000,"channels":1,"outputRate":44100})");
}

// The gain is the square of the percentage as a fraction, held to 0..1: 80 gives 0.8 * 0.8 = 0.64.
// Limiting comes before squaring, or -100 would give 1 instead of 0.
TEST(PlayerVolume, PercentCurve) {
  struct Case {
    int64_t percent;
    float gain;
  } cases[] = {{0, 0.0f}, {50, 0.25f}, {80, 0.64f}, {100, 1.0f}, {255, 1.0f}, {-100, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(volume_gain(c.percent), c.gain) << c.percent;
  // Exact, unlike the loop above, which allows a small rounding difference.
  EXPECT_EQ(volume_gain(50), 0.25f);
}

// The engine's shared record after metronome_apply, through a handle with no thread behind it.
struct Bare {
  std::shared_ptr<audio::EngineShared> shared = audio::engine_shared_defaults();
  std::unique_ptr<audio::EngineHandle> handle;
  Bare() {
    // `rx` goes away when the constructor returns, so no command is ever carried out. Tests can
    // see only what is written straight into `shared`.
    auto [tx, rx] = audio::CommandChannel::make();
    handle =
        std::make_unique<audio::EngineHandle>(std::move(tx), shared, std::make_shared<audio::SnapshotShare>(),
                                              std::make_shared<audio::TrackMixTable>());
  }
};

// The text has to be valid JSON, as the parse result is used unchecked. Settings that do not
// decode fail the test and come back as defaults, so the caller still runs on.
MetronomeSettingsIn decode(const std::string& text) {
  auto r = metronome_settings_from_json(json_parse(text).value());
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? r.value() : MetronomeSettingsIn{};
}

TEST(MetronomeApply, SanitisedSettingsAndGainReachTheEngine) {
  Bare b;
  // Out-of-range values are moved to the nearest limit: bpm 0 becomes 20, beats 0 becomes 1 and a
  // count-in of 12 becomes 8. Volume 50 goes through the percent curve and arrives as 0.25.
  metronome_apply(*b.handle, decode(R"({"bpm":0,"beats":0,"accents":["accent","soft","mute"],)"
                                    R"("subdivision":"swing","sound":"wood","countInBars":12,"volume":50})"));
  auto m = audio::metronome_settings_unpack(*b.shared);
  EXPECT_EQ(m.bpm, 20.0f);
  EXPECT_EQ(m.beats, 1);
  EXPECT_EQ(m.countInBars, 8);
  EXPECT_EQ(m.subdivision, dsp::BeatSubdivision::Swing);
  EXPECT_EQ(m.sound, dsp::ClickSound::Wood);
  EXPECT_EQ(m.accents[0], dsp::BeatLevel::Accent);
  EXPECT_EQ(m.accents[2], dsp::BeatLevel::Mute);
  // Three accents were given; the beats after them are filled with Normal.
  EXPECT_EQ(m.accents[3], dsp::BeatLevel::Normal);
  EXPECT_EQ(b.shared->metronome_volume.load(), 0.25f);

  std::string twenty = "[";
  // Sixteen "soft" followed by four "accent": if the list were not cut at sixteen, the loop below
  // could meet an Accent.
  for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + (i < 16 ? "\"soft\"" : "\"accent\"");
  twenty += "]";
  metronome_apply(*b.handle, decode(R"({"bpm":1000,"beats":17,"accents":)" + twenty +
                                    R"(,"subdivision":"none","sound":"beep","countInBars":0,"volume":255})"));
  m = audio::metronome_settings_unpack(*b.shared);
  // The upper limits this time: 1000 becomes 400 and 17 beats become 16.
  EXPECT_EQ(m.bpm, 400.0f);
  EXPECT_EQ(m.beats, 16);
  for (auto level : m.accents) EXPECT_EQ(level, dsp::BeatLevel::Soft);
  EXPECT_EQ(b.shared->metronome_volume.load(), 1.0f);

  metronome_apply(*b.handle, decode(R"({"bpm":92.5,"beats":4,"accents":[],"subdivision":"none",)"
                                    R"("sound":"beep","countInBars":0,"volume":0})"));
  // A tempo within the limits passes unchanged, its fraction included.
  EXPECT_EQ(audio::metronome_settings_unpack(*b.shared).bpm, 92.5f);
  EXPECT_EQ(b.shared->metronome_volume.load(), 0.0f);
}

}  // namespace
}  // namespace zv
