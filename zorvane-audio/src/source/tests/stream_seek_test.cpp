// Seeks in raw MPEG audio and ADTS streams, where the demuxer's timestamps count packets, not decoded
// frames: whatever came before (the end of the stream, a reopen, damage between frames), a seek gives
// the frames a straight decode gives at that place.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/tests/fixtures.h"
#include "zorvane-audio/src/source/tests/mp3_damage.h"

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

constexpr std::uint64_t kRate = 44100;

std::filesystem::path pink_noise(const std::string& name, const std::string& codec_args) {
  return make_fixture(name, "ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=20:c=pink:a=0.4:r=44100 -ac 2 " +
                                codec_args + " {out}");
}

// The MP3 with random bytes after every 50th frame; in every other such run a false frame sync.
std::filesystem::path damaged_mp3(const std::filesystem::path& clean) {
  return mp3_with_junk(clean, fixture_dir() / (clean.stem().string() + "-damaged.mp3"), 50, 50,
                       std::vector<std::uint8_t>{0xFF, 0xFB, 0x90, 0x44});
}

Decoded straight(const std::filesystem::path& path) {
  auto s = source_open(path);
  EXPECT_TRUE(s.ok()) << path;
  return s.ok() ? decode_all(s.value()) : Decoded{};
}

// Seeks one source to each target in turn, reading `read` frames after each (to the end when 0), and
// compares 4096 frames at every target with the straight decode.
void expect_seeks_exact(const std::filesystem::path& path, const Decoded& full,
                        const std::vector<std::pair<std::uint64_t, std::size_t>>& plan) {
  auto opened = source_open(path);
  ASSERT_TRUE(opened.ok()) << path;
  AudioSource& src = opened.value();
  for (const auto& [at, read] : plan) {
    auto sought = source_seek(src, at);
    ASSERT_TRUE(sought.ok()) << path.filename() << " at " << at << ": " << sought.error().detail;
    const std::size_t want = std::min<std::uint64_t>(4096, full.frames() - at);
    const std::vector<float> got = read_frames(src, read == 0 ? full.frames() : std::max(want, read));
    ASSERT_GE(got.size(), 2 * want) << path.filename() << " at " << at;
    EXPECT_EQ(0, std::memcmp(got.data(), full.samples.data() + 2 * at, 2 * want * sizeof(float)))
        << path.filename() << " at " << at << " s " << static_cast<double>(at) / kRate;
  }
}

// Reading to the end reopens the file at the next seek; a jump into the middle then leaves the demuxer
// without any knowledge of the packets before it, and a seek near the start must still land there.
TEST(StreamSeek, NearTheStartAfterTheEndAndAJumpIntoTheMiddle) {
  for (const auto& path : {pink_noise("pink-cbr.mp3", "-c:a libmp3lame -b:a 128k"),
                           pink_noise("pink-vbr.mp3", "-c:a libmp3lame -q:a 4"),
                           pink_noise("pink.aac", "-c:a aac -aac_pns 0 -b:a 128k")}) {
    const Decoded full = straight(path);
    const std::uint64_t end = full.frames();
    ASSERT_GT(end, 19 * kRate) << path;
    expect_seeks_exact(path, full,
                       {{end - 2 * kRate, 0},
                        {10 * kRate, 4096},
                        {kRate / 2, 4096},
                        {end - kRate, 0},
                        {12 * kRate, 4096},
                        {5000, 4096},
                        {33000, 4096},
                        {15 * kRate + 17, 4096},
                        {0, 4096}});
  }
}

// Random bytes between frames, some with a false frame sync: the packets holding them decode to nothing,
// so the demuxer's clock runs ahead of the decoded audio. Seeks give the straight decode's frames,
// first seeks of a fresh source, seeks after reading in order and after the end alike.
TEST(StreamSeek, ADamagedStreamSeeksToTheFramesOfAStraightDecode) {
  const auto clean = pink_noise("pink-cbr.mp3", "-c:a libmp3lame -b:a 128k");
  const auto path = damaged_mp3(clean);
  const Decoded full = straight(path);
  // The damage costs decoded audio: without it the test would prove nothing.
  ASSERT_LT(full.frames() + 10 * 1152, straight(clean).frames());
  const std::uint64_t end = full.frames();
  for (const std::uint64_t first : {std::uint64_t{4 * kRate}, end - 3000, std::uint64_t{17 * kRate + 5}})
    expect_seeks_exact(path, full, {{first, 4096}});
  std::mt19937 rng(2);
  std::vector<std::pair<std::uint64_t, std::size_t>> plan;
  for (int i = 0; i < 40; ++i)
    plan.emplace_back(rng() % (end - 4096), i % 7 == 3 ? 0 : 30000 + rng() % 60000);
  expect_seeks_exact(path, full, plan);
}

}  // namespace
}  // namespace zv::audio
