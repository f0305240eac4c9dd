// The length a file plays for, through the real program: a file rewritten at its path since it was
// imported (re-exported from another program) plays and seeks to its own length, and an MP3 cut short,
// whose header still declares the whole song, keeps the length of the audio it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/src/commands/tests/headless_project_fixture.h"

namespace zv::testing::load_length {
namespace {

constexpr double kOutputRate = 48000.0;  // the fixture's output device
// What a length may be off by: an MP3's header counts the encoder's delay and padding (40 ms at 48 kHz)
// in the length it declares.
constexpr double kSlack = 0.1;

bool run_quietly(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// `seconds` of a stereo 48 kHz sine in the format ffmpeg's `codec` arguments give, written over `out`
// in place, as a program exporting to the same name does.
bool write_tone(const fs::path& out, double seconds, const std::string& codec) {
  fs::create_directories(out.parent_path());
  return run_quietly("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                     " -ac 2 -ar 48000 " + codec + " '" + out.string() + "'");
}

// The first `bytes` bytes of a 60-s MP3: its Xing header still declares the whole song.
bool write_cut_mp3(const fs::path& out, std::size_t bytes) {
  const fs::path whole = out.parent_path() / "entier.mp3";
  if (!write_tone(whole, 60.0, "-c:a libmp3lame -b:a 128k")) return false;
  std::ifstream in(whole, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.gcount() != static_cast<std::streamsize>(head.size())) return false;
  std::ofstream(out, std::ios::binary) << head;
  fs::remove(whole);
  return true;
}

// Frames of the output from `from` on (stereo samples) in which something sounds.
std::size_t sounding_frames(const std::vector<float>& out, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from & ~std::size_t{1}; i + 1 < out.size(); i += 2)
    n += out[i] != 0.0f || out[i + 1] != 0.0f;
  return n;
}

double number(const JsonValue& state, const char* key) {
  return state.find(key)->as_double();
}

class HeadlessLoadLength : public ProjectHeadless {};

TEST_F(HeadlessLoadLength, AFileRewrittenSinceItsImportPlaysItsOwnLength) {
  struct Case {
    const char* name;
    const char* codec;
    double imported;   // seconds at the import
    double rewritten;  // seconds after the rewrite; 0: not rewritten
  } cases[] = {
      {"longer.wav", "-c:a pcm_s16le", 3.0, 6.0},
      {"longer.flac", "-c:a flac", 3.0, 6.0},
      {"shorter.wav", "-c:a pcm_s16le", 6.0, 3.0},
      {"longer.mp3", "-c:a libmp3lame -b:a 128k", 3.0, 6.0},
      {"cut.mp3", nullptr, 0.0, 0.0},  // never rewritten: the audio it holds, not what its header says
  };
  ok("player_volume", obj({{"percent", JsonValue(std::int64_t{100})}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = media / c.name;
    ASSERT_TRUE(c.codec ? write_tone(file, c.imported, c.codec) : write_cut_mp3(file, 96000));
    const std::int64_t id = import({file})[0];
    double length = 0.0;  // what must play
    const JsonValue list = ok("library_list");
    for (const auto& row : list.as_array())
      if (num(*row.find("id")) == id) length = static_cast<double>(num(*row.find("durationMs"))) / 1000.0;
    if (c.rewritten > 0.0) {
      ASSERT_NEAR(length, c.imported, kSlack);
      ASSERT_TRUE(write_tone(file, c.rewritten, c.codec));
      length = c.rewritten;
    } else {
      ASSERT_GT(length, 5.0);
      ASSERT_LT(length, 7.0);
    }

    // The load is answered once the engine shows the new set.
    ok("player_load", obj({{"id", JsonValue(id)}, {"autoplay", JsonValue(false)}}));
    EXPECT_NEAR(number(ok("player_state"), "duration"), length, kSlack);

    // Two seconds before the end, beyond the old end of a file that grew.
    const double target = length - 2.0;
    std::size_t from = current().events("player:state").size();
    ok("player_seek", obj({{"seconds", JsonValue(target)}}));
    EXPECT_TRUE(state_after(
        from, [&](const JsonValue& p) { return std::fabs(number(p, "position") - target) < 0.01; }))
        << "seek to " << target;
    const std::size_t played_before = output_samples(devices.wav()).size();
    from = current().events("player:state").size();
    ok("player_play");
    ASSERT_TRUE(state_after(from, [](const JsonValue& p) { return p.find("playing")->as_bool(); }));
    // From the first state that plays on, the next that does not is the end.
    const auto states = current().events("player:state");
    while (from < states.size() && !states[from].find("playing")->as_bool()) ++from;
    const auto ended = state_after(from, [](const JsonValue& p) { return !p.find("playing")->as_bool(); });
    ASSERT_TRUE(ended) << "playback never ended";
    EXPECT_NEAR(number(*ended, "position"), length, kSlack);
    std::this_thread::sleep_for(200ms);  // the last buffers reach the output file
    const double heard =
        static_cast<double>(sounding_frames(output_samples(devices.wav()), played_before)) / kOutputRate;
    EXPECT_NEAR(heard, 2.0, kSlack) << "seconds heard after the seek to " << target;
  }
}

// A project's track keeps the length measured when it was added; the file rewritten since plays its own.
TEST_F(HeadlessLoadLength, AProjectTrackRewrittenSinceItWasAddedPlaysItsOwnLength) {
  const fs::path file = media / "piste.flac";
  ASSERT_TRUE(write_tone(file, 3.0, "-c:a flac"));
  const std::int64_t id = import({file})[0];
  ok("project_create", obj({{"name", JsonValue("Réédition")}}));
  add_tracks({id});
  ok("project_save");
  ASSERT_TRUE(write_tone(file, 6.0, "-c:a flac"));

  ok("studio_load", obj({{"autoplay", JsonValue(false)}}));
  EXPECT_NEAR(number(ok("player_state"), "duration"), 6.0, 0.01);
  const std::size_t from = current().events("player:state").size();
  ok("player_seek", obj({{"seconds", JsonValue(4.5)}}));
  EXPECT_TRUE(state_after(from, [](const JsonValue& p) {
    return std::fabs(number(p, "position") - 4.5) < 0.01;
  })) << current().events("player:state").back().find("position")->as_double();
}

}  // namespace
}  // namespace zv::testing::load_length
