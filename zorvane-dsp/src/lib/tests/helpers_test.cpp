/*
 * Pins down the edge rules of the level, pan and waveform-peak helpers: empty and NaN input,
 * floors, clamping and rounding. Exact comparisons are used where a helper promises an exact
 * value, such as silence or full level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zorvane-dsp/src/lib/levels.h"
#include "zorvane-dsp/src/lib/pan.h"
#include "zorvane-dsp/src/lib/peak_builder.h"

namespace zv::dsp {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(BufferLevels, RmsPeakAndEmptyInput) {
  const std::vector<float> three_four{3.0f, 4.0f};
  // The mean of 9 and 16 is 12.5.
  EXPECT_FLOAT_EQ(buffer_rms(three_four), std::sqrt(12.5f));
  EXPECT_EQ(buffer_rms({}), 0.0f);
  EXPECT_EQ(buffer_peak({}), 0.0f);
  const std::vector<float> with_nan{0.5f, -0.8f, kNan};
  EXPECT_EQ(buffer_peak(with_nan), 0.8f);
  const std::vector<float> nan_first{kNan, -0.25f};
  EXPECT_EQ(buffer_peak(nan_first), 0.25f);
}

TEST(DbToGain, FloorAndFactor) {
  EXPECT_EQ(db_to_gain(-150.0f), 0.0f);
  EXPECT_EQ(db_to_gain(-200.0f), 0.0f);
  // Just above the floor the factor is tiny, about 3.2e-8, but must not be zero.
  EXPECT_GT(db_to_gain(-149.9f), 0.0f);
  EXPECT_EQ(db_to_gain(0.0f), 1.0f);
  EXPECT_NEAR(db_to_gain(-6.0f), 0.501187f, 1e-6);
  EXPECT_NEAR(db_to_gain(20.0f), 10.0f, 1e-5);
}

TEST(PeakToDb, SingleFloatAndFloor) {
  EXPECT_EQ(peak_to_db(1.0f), 0.0f);
  EXPECT_EQ(peak_to_db(2.0f), 20.0f * std::log10(2.0f));  // above full scale is not capped
  // 1e-9 would be -180 dB, so the floor applies.
  EXPECT_EQ(peak_to_db(1e-9f), -150.0f);
  for (float silent : {0.0f, -0.5f, std::nanf("")}) EXPECT_EQ(peak_to_db(silent), -150.0f);
}

TEST(PanGains, Table) {
  struct Case {
    float pan, left, right;
  };
  // Half right gives cos(pi/4) on the left and leaves the right at 1; 3 and -7 act as the hard
  // sides.
  const Case cases[] = {
      {0.0f, 1.0f, 1.0f},         {1.0f, 0.0f, 1.0f}, {-1.0f, 1.0f, 0.0f}, {0.5f, 0.70710677f, 1.0f},
      {-0.5f, 1.0f, 0.70710677f}, {3.0f, 0.0f, 1.0f}, {-7.0f, 1.0f, 0.0f}, {kNan, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    const auto [l, r] = pan_gains(c.pan);
    EXPECT_EQ(l, c.left) << c.pan;
    EXPECT_EQ(r, c.right) << c.pan;
  }
}

TEST(PeakBuilder, BytesPerGroupAndRounding) {
  struct Case {
    float peak;
    uint8_t byte;
  };
  // Only sample 700 is set. 0.5 scales to 127.5 and rounds to 128, and -1 counts by magnitude.
  for (const Case c : {Case{1.5f, 255}, Case{0.5f, 128}, Case{0.0f, 0}, Case{kNan, 0}, Case{-1.0f, 255}}) {
    PeakBuilder b(512, 2);
    std::vector<float> block(1024, 0.0f);
    block[700] = c.peak;
    peak_builder_push(b, block);
    EXPECT_EQ(peak_builder_finish(b), std::vector<uint8_t>{c.byte}) << c.peak;
  }

  // 1000 frames: a full group then the 488 frames left, closed by finish; fed in odd-sized blocks.
  PeakBuilder b(512, 2);
  std::vector<float> frames(2000, 0.1f);
  frames[2 * 900 + 1] = -0.5f;
  // 334 samples are 167 whole frames, so the first group closes inside the fourth block and its
  // state must carry across pushes.
  for (std::size_t at = 0; at < frames.size(); at += 334) {
    const std::size_t len = std::min<std::size_t>(334, frames.size() - at);
    peak_builder_push(b, std::span<const float>(frames).subspan(at, len));
  }
  // 0.1 scales to 25.5 and gives 26; the -0.5 on the right channel of frame 900 falls in the
  // second group.
  EXPECT_EQ(peak_builder_finish(b), (std::vector<uint8_t>{26, 128}));

  // 1025 samples: 512 frames and the odd sample ignored, so exactly one byte and nothing pending.
  PeakBuilder c(512, 2);
  std::vector<float> odd(1025, 0.0f);
  odd[1024] = 1.0f;
  peak_builder_push(c, odd);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(peak_builder_finish(c), std::vector<uint8_t>{0});

  // 441000 frames give ceil(441000/512) bytes.
  PeakBuilder d(512, 2);
  peak_builder_push(d, std::vector<float>(2 * 441000, 0.25f));
  // 861 full groups leave 168 frames, which finish turns into the last byte.
  EXPECT_EQ(peak_builder_finish(d).size(), 862u);
}

}  // namespace
}  // namespace zv::dsp
