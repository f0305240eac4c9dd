/*
 * Checks that track_mix_add gives the same sums as a plain loop that steps both gain ramps once a
 * frame. Each test runs copies of the same ramps through the reference and the real function, then
 * compares the bus and the state the ramps are left in, since the next block continues from there.
 */
#include "zorvane-audio/src/mixer/track_mix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace zv::audio {
namespace {

std::vector<float> noise(std::size_t samples, uint32_t seed) {
  std::vector<float> v(samples);
  for (float& x : v) {
    // Unsigned arithmetic wraps, so a seed gives the same samples on every run.
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly; the result lies from -0.5 up to but
    // not including 0.5.
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// The step one frame at a time, the way the gain ramps are defined.
void reference(std::vector<float>& bus, const std::vector<float>& block, std::size_t k, dsp::Ramp& l,
               dsp::Ramp& r) {
  // Nothing is bounds-checked: both vectors must hold at least 2 * k samples.
  for (std::size_t i = 0; i < k; ++i) {
    bus[2 * i] += block[2 * i] * dsp::ramp_next(l);
    bus[2 * i + 1] += block[2 * i + 1] * dsp::ramp_next(r);
  }
}

void expect_same_ramp(const dsp::Ramp& a, const dsp::Ramp& b) {
  // Comparing bits also tells 0.0 from -0.0, which a float comparison takes as equal.
  EXPECT_EQ(std::bit_cast<uint32_t>(a.current), std::bit_cast<uint32_t>(b.current));
  EXPECT_EQ(std::bit_cast<uint32_t>(a.target), std::bit_cast<uint32_t>(b.target));
  EXPECT_EQ(a.remaining, b.remaining);
}

TEST(TrackMix, MatchesTheFrameByFrameRampsBitForBit) {
  struct Case {
    const char* what;
    float left_from, left_to;
    uint32_t left_length;
    float right_from, right_to;
    uint32_t right_length;
  };
  // Ramps that end at different frames inside the block, past its end, or not at all; the frames after
  // both have settled take the fast loop and must still give the same sums.
  const Case cases[] = {
      {"both settled", 0.7f, 0.7f, 0, 0.3f, 0.3f, 0},
      {"left ends early, right settled", 0.0f, 0.9f, 5, 0.4f, 0.4f, 0},
      {"right ends later than left", 1.0f, 0.25f, 7, 0.0f, 0.8f, 100},
      {"both run past the block", 0.0f, 1.0f, 900, 1.0f, 0.0f, 640},
      {"ramp to silence", 0.6f, 0.0f, 240, 0.6f, 0.0f, 240},
  };
  const auto block = noise(2 * 512, 11);
  const auto start = noise(2 * 512, 29);
  for (const auto& c : cases) {
    dsp::Ramp l, r;
    dsp::ramp_settle(l, c.left_from);
    dsp::ramp_settle(r, c.right_from);
    // A length of 0 means no ramp: the gain stays settled at its starting value, which those rows
    // repeat as the target.
    if (c.left_length > 0) dsp::ramp_set_target(l, c.left_to, c.left_length);
    if (c.right_length > 0) dsp::ramp_set_target(r, c.right_to, c.right_length);
    // Copied once the targets are set and before the reference advances l and r, so both sides
    // start alike.
    dsp::Ramp l2 = l, r2 = r;

    auto want = start;
    reference(want, block, 512, l, r);
    auto got = start;
    EXPECT_EQ(track_mix_add(got, block, l2, r2), 512u) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << c.what << " at " << i;
    expect_same_ramp(l2, l);
    expect_same_ramp(r2, r);
  }
}

TEST(TrackMix, MixesTheShorterSpanAndAdvancesTheRampsByThatMuch) {
  const auto block = noise(2 * 100, 3);
  struct Case {
    std::size_t bus_samples, block_samples, frames;
  };
  // An odd count is cut to whole frames: 61 samples give 30, 41 give 20, and a single sample gives
  // 0, which must leave the ramps unmoved.
  const Case cases[] = {{200, 200, 100}, {200, 61, 30}, {41, 200, 20}, {200, 1, 0}, {0, 200, 0}};
  for (const auto& c : cases) {
    dsp::Ramp l, r;
    // With 50 frames to go, the 100-frame case runs past the end of the ramps, while 30 and 20
    // stop part way.
    dsp::ramp_set_target(l, 1.0f, 50);
    dsp::ramp_set_target(r, 0.5f, 50);
    dsp::Ramp l2 = l, r2 = r;
    std::vector<float> want(200, 0.25f);
    reference(want, block, c.frames, l2, r2);
    // The vector keeps all 200 samples even when the span passed is shorter, so a write beyond the
    // span would show up in the comparison.
    std::vector<float> bus(200, 0.25f);
    const std::size_t k = track_mix_add(std::span<float>(bus.data(), c.bus_samples),
                                        std::span<const float>(block.data(), c.block_samples), l, r);
    EXPECT_EQ(k, c.frames) << c.bus_samples << " " << c.block_samples;
    EXPECT_EQ(bus, want) << "the frames past the shorter span stay untouched";
    expect_same_ramp(l, l2);
    expect_same_ramp(r, r2);
  }
}

}  // namespace
}  // namespace zv::audio
