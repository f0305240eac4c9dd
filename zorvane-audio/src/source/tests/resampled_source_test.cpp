/*
 * Checks reading an audio file at a chosen output rate: exact length, level, frequency, alignment,
 * independence from read size, seeking, pass-through and failure at opening. Each test makes a
 * small WAV fixture, opens it with a target rate and drains it through one shared read loop, then
 * compares the result with arithmetic, a plain decode or a second read. Samples are interleaved
 * stereo floats throughout, so frame i sits at 2 * i and 2 * i + 1, and buffer sizes count floats
 * while read results count frames.
 */
#include "zorvane-audio/src/source/resampled_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zorvane-audio/src/source/tests/fixtures.h"

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

std::filesystem::path sine_file(std::uint32_t rate, std::size_t frames, double freq,
                                const char* channels = "2") {
  // The name carries the rate, length, whole-number frequency and channel count, so fixtures that
  // differ in these do not share a file.
  const std::string name = "sine" + std::to_string(rate) + "_" + std::to_string(frames) + "_" +
                           std::to_string(static_cast<int>(freq)) + "_" + channels + ".wav";
  // The rate goes on the null input too, or sox counts the "s" duration at its default rate.
  return make_fixture(name, "sox -D -r " + std::to_string(rate) + " -n -r " + std::to_string(rate) +
                                " -e floating-point -b 32 -c " + channels + " {out} synth " +
                                std::to_string(frames) + "s sine " + std::to_string(freq) + " gain -6");
}

// Drains the source from its current position. area_samples counts floats and must be even and at
// least 2: with 0 the stop test below would be 0 < 0 and the loop would not end.
std::vector<float> read_all(ResampledSource& r, std::size_t area_samples) {
  std::vector<float> all, area(area_samples);
  for (;;) {
    auto got = source_read_resampled(r, area);
    if (!got.ok()) {
      // The failure is recorded without leaving the caller, which gets the samples read so far.
      ADD_FAILURE() << got.error().code << " " << got.error().detail;
      break;
    }
    all.insert(all.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(2 * got.value()));
    // A short read marks the end. With 4096 floats, 48000 frames come as 23 full reads of 2048 and
    // a last one of 896; a length that divides evenly takes one more read, which returns 0.
    if (got.value() < area_samples / 2) break;
  }
  return all;
}

TEST(ResampledSource, OutputLengthIsExact) {
  const struct {
    std::uint32_t from, to;
    std::size_t frames;
  } cases[] = {{44100, 48000, 44100}, {44100, 48000, 100001}, {48000, 44100, 77777},
               {22050, 96000, 33333}, {44100, 48000, 999},    {48000, 48000, 12345}};
  for (const auto& c : cases) {
    auto r = source_open_resampled(sine_file(c.from, c.frames, 1000), c.to);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    const auto out = read_all(r.value(), 4096);
    // Rounded to the nearest frame: 100001 frames from 44100 to 48000 give 108844.63, so 108845
    // are expected, while 999 give 1087.35, so 1087.
    const auto want = static_cast<std::size_t>(std::llround(static_cast<double>(c.frames) * c.to / c.from));
    EXPECT_EQ(out.size() / 2, want) << c.from << " -> " << c.to << ", " << c.frames << " frames";
    // A read after the end gives nothing.
    std::vector<float> more(64);
    auto again = source_read_resampled(r.value(), more);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), 0u);
  }
}

// Level in dB and frequency (interpolated upward zero crossings) of the left channel over [from, to).
std::pair<double, double> level_and_freq(const std::vector<float>& v, std::size_t from, std::size_t to,
                                         double rate) {
  double sum = 0, first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from; i < to; ++i) {
    sum += static_cast<double>(v[2 * i]) * v[2 * i];
    // The first frame of the window has no predecessor inside it, and at frame 0 the look-back
    // would leave the vector.
    if (i > from && v[2 * (i - 1)] < 0 && v[2 * i] >= 0) {
      // Places the crossing on the straight line between the two samples: -0.1 at frame 9 and 0.3
      // at frame 10 give 9 + 0.25.
      const double at = static_cast<double>(i - 1) + v[2 * (i - 1)] / (v[2 * (i - 1)] - v[2 * i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  // N crossings enclose N - 1 periods, so the window must hold at least two of them.
  return {20 * std::log10(rms), (crossings - 1) * rate / (last - first)};
}

TEST(ResampledSource, ASineKeepsItsFrequencyAndLevel) {
  for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{22050u, 96000u}}) {
    const auto path = sine_file(from, from * 2, 997);
    auto src = source_open(path);
    ASSERT_TRUE(src.ok());
    const Decoded in = decode_all(src.value());
    // Measures the middle second of two, away from the edges where the converter's filter lacks
    // neighbours. The output window below covers the same second: frames 22050 to 66150 at 44100
    // become 24000 to 72000 at 48000.
    const auto [in_db, in_hz] = level_and_freq(in.samples, from / 2, from * 3 / 2, from);
    auto r = source_open_resampled(path, to);
    ASSERT_TRUE(r.ok());
    const auto out = read_all(r.value(), 1000);
    const auto [out_db, out_hz] = level_and_freq(out, to / 2, to * 3 / 2, to);
    EXPECT_NEAR(out_db, in_db, 0.1) << from << " -> " << to;
    EXPECT_NEAR(out_hz, in_hz, 0.01) << from << " -> " << to;
    // Checks the fixture itself, since the comparisons above only show that input and output
    // agree.
    EXPECT_NEAR(in_hz, 997.0, 0.1);
  }
}

TEST(ResampledSource, TheFirstOutputFrameIsTheFilesFirstFrame) {
  // An impulse at frame 1000 of a 44.1 kHz file lands at 1000 x 48000 / 44100 = 1088.4 at 48 kHz.
  const auto path = fixture_dir() / "impulse.wav";
  std::vector<float> samples(2 * 6000, 0.0f);
  samples[2 * 1000] = samples[2 * 1000 + 1] = 1.0f;
  // Written by hand: sox cannot be trusted to place a single-sample click.
  std::vector<std::uint8_t> bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(t[i]));
  };
  tag("RIFF");
  // The RIFF size leaves out its own eight leading bytes: 36 bytes of remaining header plus 48000
  // of samples.
  u32(36 + static_cast<std::uint32_t>(samples.size() * 4));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  // Format 3 is IEEE float; with two 32-bit channels a frame takes 8 bytes, which the byte rate
  // and block size below repeat.
  u16(3);
  u16(2);
  u32(44100);
  u32(44100 * 8);
  u16(8);
  u16(32);
  tag("data");
  u32(static_cast<std::uint32_t>(samples.size() * 4));
  for (float f : samples) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    u32(b);
  }
  write_bytes(path, bytes);
  auto r = source_open_resampled(path, 48000);
  ASSERT_TRUE(r.ok());
  const auto out = read_all(r.value(), 512);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < out.size() / 2; ++i)
    if (std::fabs(out[2 * i]) > std::fabs(out[2 * peak])) peak = i;
  // The peak can only fall on a whole frame, so the tolerance admits 1088 and 1089.
  EXPECT_NEAR(static_cast<double>(peak), 1088.4, 1.0);
}

TEST(ResampledSource, SmallReadsGiveTheSameSamplesAsLargeOnes) {
  const auto path = sine_file(44100, 30001, 440);
  auto a = source_open_resampled(path, 48000);
  auto b = source_open_resampled(path, 48000);
  ASSERT_TRUE(a.ok() && b.ok());
  const auto big = read_all(a.value(), 1 << 16);
  // The output is 32654 frames, which fit in a single area of 32768; the other source hands them
  // out one frame per call, so state carried between calls must not alter a bit.
  const auto tiny = read_all(b.value(), 2);
  ASSERT_EQ(big.size(), tiny.size());
  EXPECT_EQ(0, std::memcmp(big.data(), tiny.data(), big.size() * sizeof(float)));
}

TEST(ResampledSource, SeekRestartsAtTheFrameEvenAfterTheEnd) {
  const auto path = sine_file(44100, 44100, 440);
  auto r = source_open_resampled(path, 48000);
  ASSERT_TRUE(r.ok());
  const auto all = read_all(r.value(), 4096);
  ASSERT_EQ(all.size() / 2, 48000u);
  // 160 frames at 48 kHz are exactly 147 at 44.1 kHz, so the seek lands on a source frame.
  const std::uint64_t at = 160 * 100;
  // The position counts output frames: 16000 at 48 kHz is source frame 14700, leaving 32000 to
  // read.
  ASSERT_TRUE(source_seek_resampled(r.value(), at).ok());
  const auto again = read_all(r.value(), 4096);
  EXPECT_EQ(again.size() / 2, 48000u - at);
  // The converter restarts without history: compare once its filter has settled.
  double worst = 0;
  for (std::size_t i = 500; i < 10000; ++i)
    worst = std::max(worst, std::fabs(double(again[2 * i]) - all[2 * (at + i)]));
  EXPECT_LT(worst, 1e-4);
}

TEST(ResampledSource, SameRateIsPassedThroughAndMonoIsDoubled) {
  const auto path = sine_file(48000, 5000, 300, "1");
  auto src = source_open(path);
  ASSERT_TRUE(src.ok());
  const Decoded direct = decode_all(src.value());
  auto r = source_open_resampled(path, 48000);
  ASSERT_TRUE(r.ok());
  const auto out = read_all(r.value(), 777 * 2);
  ASSERT_EQ(out.size(), direct.samples.size());
  // Equal rates must leave the samples bit for bit as decoded, so this compares memory and allows
  // no tolerance.
  EXPECT_EQ(0, std::memcmp(out.data(), direct.samples.data(), out.size() * sizeof(float)));
  for (std::size_t i = 0; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
}

TEST(ResampledSource, ARatePairTheConverterRefusesFailsAtOpening) {
  // A target rate of 0 has to fail here rather than at the first read, and with a different code
  // from a file that cannot be opened.
  auto r = source_open_resampled(sine_file(44100, 1000, 440), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "audio.unsupported");
  auto missing = source_open_resampled(fixture_dir() / "none.wav", 48000);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "audio.openFailed");
}

}  // namespace
}  // namespace zv::audio
