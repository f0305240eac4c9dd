// The stretched reader: its per-track work spread over a pool gives exactly what one thread gives, and a
// reader retuned to other values plays exactly what a fresh one made for them does.
#include "zorvane-audio/src/engine/track_stream.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zorvane-audio/src/engine/stretch_pool.h"
#include "zorvane-audio/src/engine/tests/engine_fixture.h"

namespace zv::audio {
namespace {

// Writes n two-second stereo files at 44100 Hz, so a reader opened at 48000 has to resample them.
// Each track and channel has its own tone (track 0 has 220 and 330 Hz, track 1 has 330 and 385
// Hz), so output swapped between tracks would not compare equal.
std::vector<std::filesystem::path> tone_files(const testing::TempDir& dir, int n) {
  std::vector<std::filesystem::path> out;
  for (int t = 0; t < n; ++t) {
    std::vector<float> s(2 * 44100 * 2);
    for (std::size_t k = 0; k < s.size() / 2; ++k) {
      s[2 * k] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220.0 + 110 * t) * k / 44100.0));
      s[2 * k + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * (330.0 + 55 * t) * k / 44100.0));
    }
    std::string name = "t";  // appended: GCC 12 warns falsely (-Wrestrict) on a chained concatenation
    name += std::to_string(t);
    name += ".wav";
    out.push_back(dir / name);
    testing::write_wav_f32(out.back(), 44100, 2, s);
  }
  return out;
}

// Every track's output over `blocks` blocks from frame `at`.
std::vector<std::vector<float>> read_from(StretchedReader& r, uint64_t at, int blocks) {
  std::vector<std::vector<float>> out(r.readers.size());
  auto seek = stretch_reader_seek(r, at);
  EXPECT_TRUE(seek.ok());
  for (int b = 0; b < blocks; ++b) {
    auto got = stretch_read_block(r, stretch_block_frames(r), false);
    EXPECT_TRUE(got.ok());
    if (!got.ok()) break;
    for (std::size_t t = 0; t < out.size(); ++t) {
      // The span points into the reader's own buffers, which the next block overwrites, so the
      // samples are copied out first.
      const auto f = stretch_take_frames(r, t);
      out[t].insert(out[t].end(), f.begin(), f.end());
    }
  }
  return out;
}

TEST(StretchedReader, APoolGivesExactlyWhatOneThreadGives) {
  testing::TempDir dir;
  const auto files = tone_files(dir, 5);
  StretchPool pool(3);
  struct Case {
    double speed, pitch;
  };
  // The first case runs in bypass, the other two through the stretchers.
  for (const Case c : {Case{1.0, 0.0}, Case{1.25, 3.0}, Case{0.8, -5.0}}) {
    SCOPED_TRACE(c.pitch);
    auto alone = stretched_reader_new(files, 48000, c.speed, c.pitch);
    auto shared = stretched_reader_new(files, 48000, c.speed, c.pitch, &pool);
    ASSERT_TRUE(alone.ok() && shared.ok());
    // Twenty blocks at speed 1.25 read 20 * 2560 = 51200 frames, well inside the 96000 that each
    // file has at 48000 Hz.
    const auto a = read_from(alone.value(), 12345, 20);
    const auto b = read_from(shared.value(), 12345, 20);
    ASSERT_EQ(a.size(), 5u);
    for (std::size_t t = 0; t < a.size(); ++t) {
      // Two empty outputs would compare equal and prove nothing.
      ASSERT_FALSE(a[t].empty());
      EXPECT_EQ(a[t], b[t]) << t;
    }
  }
}

TEST(StretchedReader, ARetunedReaderPlaysWhatAFreshOneDoes) {
  testing::TempDir dir;
  const auto files = tone_files(dir, 2);
  struct Case {
    double from_speed, from_pitch, speed, pitch;
  };
  // In order: bypass to stretching, one stretch to another, stretching back to bypass, and a
  // retune to the values already set, which must still forget what was played.
  const Case cases[] = {
      {1.0, 0.0, 1.25, 3.0}, {1.25, 3.0, 0.8, -5.0}, {0.8, -5.0, 1.0, 0.0}, {1.0, 2.0, 1.0, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    auto used = stretched_reader_new(files, 48000, c.from_speed, c.from_pitch);
    ASSERT_TRUE(used.ok());
    (void)read_from(used.value(), 4000, 8);  // history the retune must not carry over
    ASSERT_TRUE(stretched_reader_retune(used.value(), c.speed, c.pitch).ok());
    auto fresh = stretched_reader_new(files, 48000, c.speed, c.pitch);
    ASSERT_TRUE(fresh.ok());
    // A retune leaves the reader unpositioned; the seek in read_from puts both readers on the same
    // frame before they are compared.
    const auto a = read_from(used.value(), 30000, 12);
    const auto b = read_from(fresh.value(), 30000, 12);
    for (std::size_t t = 0; t < a.size(); ++t) {
      ASSERT_FALSE(a[t].empty());
      EXPECT_EQ(a[t], b[t]) << t;
    }
  }
}

}  // namespace
}  // namespace zv::audio
