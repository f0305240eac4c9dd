// The converter of a stretch at another rate, on its own: what a seek restarts at any segment is, frame
// for frame, what the straight conversion gave there, whatever the input's cutting; the stretch lasts
// exactly its length; and the segmented conversion stays within rounding of one continuous conversion.
#include <gtest/gtest.h>

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zorvane-audio/src/source/rate_change.h"

namespace zv::audio::detail {
namespace rate_segments {
namespace {

// Stereo noise shaped by a slow sine, different on both channels.
std::vector<float> signal(std::size_t frames, std::uint32_t rate) {
  std::vector<float> s(2 * frames);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    s[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * t)) + u(rng);
    s[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 520 * t)) + u(rng);
  }
  return s;
}

// Feeds `in` from input frame `from` on in pieces of random sizes, then ends the stretch.
std::vector<float> convert(RateChange& rc, const std::vector<float>& in, std::size_t from, unsigned seed) {
  std::vector<float> out;
  std::mt19937 rng(seed);
  const std::size_t frames = in.size() / 2;
  for (std::size_t at = from; at < frames;) {
    const std::size_t n = std::min<std::size_t>(frames - at, 1 + rng() % 3000);
    EXPECT_TRUE(rc.push(&in[2 * at], n, out).ok());
    at += n;
  }
  EXPECT_TRUE(rc.finish(out).ok());
  return out;
}

// libsoxr at the same quality over the whole input in one go.
std::vector<float> continuous(const std::vector<float>& in, std::uint32_t from, std::uint32_t to) {
  const std::size_t frames = in.size() / 2;
  const std::size_t want = RateChange::length(frames, from, to);
  std::vector<float> out(2 * (want + 4096));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t odone = 0;
  EXPECT_EQ(
      soxr_oneshot(from, to, 2, in.data(), frames, nullptr, out.data(), want, &odone, &io, &quality, nullptr),
      nullptr);
  out.resize(2 * odone);
  return out;
}

struct Pair {
  std::uint32_t from, to;
};

class RateSegments : public ::testing::TestWithParam<Pair> {};

TEST_P(RateSegments, AResumedSegmentGivesTheStraightConversionsFrames) {
  const auto [from, to] = GetParam();
  const std::size_t frames = 5 * from + 777;  // five segments and some
  const std::vector<float> in = signal(frames, from);
  const auto seg = RateChange::segments(from, to);
  ASSERT_GT(seg.warmup, 0u);
  ASSERT_LT(seg.warmup, seg.span_in) << "a segment's converter starts within the segment before it";
  ASSERT_EQ(seg.output_of(seg.span_in) * from, seg.span_in * to) << "segments start where both clocks meet";

  RateChange straight;
  ASSERT_TRUE(straight.begin(from, to, 1000).ok());
  const std::vector<float> whole = convert(straight, in, 0, 1);
  const std::size_t length = RateChange::length(frames, from, to);
  ASSERT_EQ(whole.size() / 2, length);

  // Cut otherwise, the same frames.
  RateChange again;
  ASSERT_TRUE(again.begin(from, to, 0).ok());
  EXPECT_TRUE(convert(again, in, 0, 2) == whole);

  // Within rounding of a conversion that is not cut in segments.
  const std::vector<float> one = continuous(in, from, to);
  ASSERT_GE(one.size(), whole.size() - 2 * 64);
  double worst = 0;
  for (std::size_t i = 0; i < std::min(one.size(), whole.size()) - 2 * 64; ++i)
    worst = std::max(worst, static_cast<double>(std::fabs(one[i] - whole[i])));
  EXPECT_LT(worst, 1e-5) << from << " -> " << to;

  for (std::uint64_t k = 0; seg.output(k) < length; ++k) {
    RateChange resumed;
    const std::uint64_t in_at = seg.start(k);
    resumed.resume(from, to, 1000, in_at, k);
    EXPECT_EQ(resumed.position(), 1000 + static_cast<std::int64_t>(seg.output(k))) << "segment " << k;
    const std::vector<float> tail = convert(resumed, in, in_at, 3 + static_cast<unsigned>(k));
    const std::size_t first = seg.output(k);
    ASSERT_EQ(tail.size() / 2, length - first) << from << " -> " << to << " segment " << k;
    EXPECT_EQ(0, std::memcmp(tail.data(), whole.data() + 2 * first, tail.size() * sizeof(float)))
        << from << " -> " << to << " from segment " << k;
    EXPECT_EQ(seg.first_from(in_at), k) << "segment " << k;
  }
}

// Every pair a joined file meets: down and up, by small and large steps.
INSTANTIATE_TEST_SUITE_P(Rates, RateSegments,
                         ::testing::Values(Pair{48000, 44100}, Pair{24000, 44100}, Pair{12000, 44100},
                                           Pair{8000, 44100}, Pair{44100, 48000}, Pair{22050, 44100},
                                           Pair{44100, 22050}, Pair{11025, 48000}, Pair{96000, 44100}),
                         [](const auto& info) {
                           return std::to_string(info.param.from) + "_to_" + std::to_string(info.param.to);
                         });

}  // namespace
}  // namespace rate_segments
}  // namespace zv::audio::detail
