// Files made of parts at different rates (or channel counts), as joined files and radio recordings are:
// the source converts what follows a change to the rate it opened with, so that the length, the audio and
// the seeks agree with a full decode that resamples to the first rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/tests/fixtures.h"

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

// A part of `seconds` at `rate`: a 440 Hz sine on the left, 660 Hz on the right (or 440 Hz alone in mono).
std::filesystem::path part(const std::string& ext, const std::string& codec, std::uint32_t rate, int channels,
                           int seconds) {
  const std::string r = std::to_string(rate);
  const std::string src = channels == 1
                              ? "sine=f=440:r=" + r + ":d=" + std::to_string(seconds)
                              : "sine=f=440:r=" + r + ":d=" + std::to_string(seconds) +
                                    " -f lavfi -i sine=f=660:r=" + r + ":d=" + std::to_string(seconds) +
                                    " -filter_complex [0][1]amerge=inputs=2";
  return make_fixture(
      "part-" + r + "-" + std::to_string(channels) + "-" + std::to_string(seconds) + "." + ext,
      "ffmpeg -nostdin -y -f lavfi -i " + src + " " + codec + " {out}");
}

// The parts one after another, byte for byte.
std::filesystem::path joined(const std::string& name, const std::vector<std::filesystem::path>& parts) {
  std::string cmd = "cat";
  for (const auto& p : parts) cmd += " " + q(p);
  return make_fixture(name, "sh -c \"" + cmd + " > {out}\"");
}

// Frames of the full decode of FFmpeg's command-line program, which resamples to the first rate.
std::size_t ffmpeg_frames(const std::filesystem::path& file) {
  const auto raw = make_fixture(file.filename().string() + ".f32",
                                "ffmpeg -nostdin -y -i " + q(file) + " -f f32le -ac 2 {out}");
  return static_cast<std::size_t>(std::filesystem::file_size(raw) / 8);
}

// Upward zero crossings per second of one channel over [from, to) frames at 44.1 kHz.
double frequency(const std::vector<float>& st, std::size_t channel, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    crossings += st[2 * (i - 1) + channel] < 0 && st[2 * i + channel] >= 0;
  return crossings * 44100.0 / static_cast<double>(to - from);
}

struct Kind {
  const char* name;
  const char* ext;
  const char* codec;
};

const Kind kKinds[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 128k"},
    {"adts", "aac", "-c:a aac -aac_pns 0 -b:a 128k"},
    {"ogg_chain", "ogg", "-c:a libvorbis -q:a 4"},
};

class RateChange : public ::testing::TestWithParam<Kind> {};

TEST_P(RateChange, ThePartAtAnotherRateIsConvertedToTheFirstRate) {
  const Kind& k = GetParam();
  const auto file = joined(std::string("joined.") + k.ext,
                           {part(k.ext, k.codec, 44100, 2, 6), part(k.ext, k.codec, 32000, 2, 6),
                            part(k.ext, k.codec, 44100, 2, 4)});
  auto opened = source_open(file);
  ASSERT_TRUE(opened.ok()) << opened.error().detail;
  EXPECT_EQ(opened.value().description().sample_rate, 44100u);
  const std::size_t declared = opened.value().description().frames.value_or(0);
  const Decoded full = decode_all(opened.value());
  // 16 s in all, as FFmpeg's own full decode has it (not 6 + 6 x 32/44.1 + 4 s).
  const std::size_t want = ffmpeg_frames(file);
  EXPECT_NEAR(static_cast<double>(full.frames()), static_cast<double>(want), 2 * 1152.0)
      << "ffmpeg decodes " << want << " frames";
  EXPECT_NEAR(static_cast<double>(full.frames()), 16 * 44100.0, 0.25 * 44100);
  // A declared length, when there is one, is the whole file's.
  if (declared != 0) {
    EXPECT_NEAR(static_cast<double>(declared), 16 * 44100.0, 0.02 * 44100);
  }
  // Each part sounds at its pitch: 440 Hz left and 660 Hz right, the middle part too.
  ASSERT_GT(full.frames(), 15 * 44100u);
  for (const double at : {2.0, 9.0, 14.0}) {
    const auto from = static_cast<std::size_t>(at * 44100), to = from + 44100;
    EXPECT_NEAR(frequency(full.samples, 0, from, to), 440.0, 3.0) << at << " s";
    EXPECT_NEAR(frequency(full.samples, 1, from, to), 660.0, 3.0) << at << " s";
  }
  // Seeks into and past the middle part give the frames of the straight decode, from a fresh source and
  // from one that went there before.
  auto again = source_open(file);
  ASSERT_TRUE(again.ok());
  for (const double at : {9.0, 14.5, 6.0, 3.0, 12.5, 9.0, 15.0, 0.2}) {
    const auto frame = static_cast<std::uint64_t>(at * 44100) + 17;
    ASSERT_TRUE(source_seek(again.value(), frame).ok()) << at;
    const std::vector<float> got = read_frames(again.value(), 4096);
    ASSERT_EQ(got.size(), 2 * 4096u) << at;
    EXPECT_EQ(0, std::memcmp(got.data(), &full.samples[2 * frame], got.size() * sizeof(float)))
        << k.name << " at " << at << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RateChange, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Mono then stereo at one rate: each part folded to stereo, the mono one doubled, nothing lost.
TEST(ChannelChange, EachPartIsFoldedToStereo) {
  for (const Kind& k : kKinds) {
    const auto file = joined(std::string("mono-stereo.") + k.ext,
                             {part(k.ext, k.codec, 44100, 1, 3), part(k.ext, k.codec, 44100, 2, 3)});
    auto opened = source_open(file);
    ASSERT_TRUE(opened.ok()) << k.name;
    const Decoded full = decode_all(opened.value());
    EXPECT_NEAR(static_cast<double>(full.frames()), static_cast<double>(ffmpeg_frames(file)), 2 * 1152.0)
        << k.name;
    ASSERT_GT(full.frames(), 5 * 44100u) << k.name;
    const std::size_t mono = 44100, stereo = 4 * 44100;
    for (std::size_t i = mono; i < mono + 4410; ++i) ASSERT_EQ(full.samples[2 * i], full.samples[2 * i + 1]);
    EXPECT_NEAR(frequency(full.samples, 0, stereo, stereo + 44100), 440.0, 3.0) << k.name;
    EXPECT_NEAR(frequency(full.samples, 1, stereo, stereo + 44100), 660.0, 3.0) << k.name;
  }
}

}  // namespace
}  // namespace zv::audio
