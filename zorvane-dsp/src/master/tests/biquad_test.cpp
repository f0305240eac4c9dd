/*
 * Tests the biquad section in two ways: designs are judged from their coefficients alone, by
 * evaluating the transfer function or comparing values exactly, while the running filter is fed
 * frames to check pass-through, channel separation and state handling.
 */
#include "zorvane-dsp/src/master/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace zv::dsp {
namespace {

// Magnitude of the designed response at f, in dB.
double response_db(const Biquad& bq, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  // The leading 1 stands for a0, so this holds only for coefficients already divided by a0, with
  // a1 and a2 signed as denominator terms.
  const auto h = (bq.b0 + bq.b1 * z1 + bq.b2 * z2) / (1.0 + bq.a1 * z1 + bq.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

TEST(BiquadDesign, ResponsesOfEveryKind) {
  struct Case {
    BandKind kind;
    double freq, gain_db, q, probe, expect_db, tol;
  };
  // Cuts are probed at the corner, where Q 0.707 gives 20*log10(0.707), about -3.01 dB, and a
  // decade below, where second order gives (100/1000)^2 = 0.01, or -40 dB. Shelves reach half
  // their gain at the corner: 4.5 of 9 dB.
  const Case cases[] = {
      {BandKind::LowCut, 1000, 0, 0.707, 1000, -3.01, 0.05},
      {BandKind::LowCut, 1000, 0, 0.707, 100, -40.0, 0.2},
      {BandKind::LowCut, 1000, 0, 0.707, 12000, 0.0, 0.05},
      {BandKind::HighCut, 1000, 0, 0.707, 1000, -3.01, 0.05},
      {BandKind::HighCut, 1000, 0, 0.707, 50, 0.0, 0.01},
      {BandKind::Peak, 3000, 6, 1.0, 3000, 6.0, 1e-6},
      {BandKind::Peak, 3000, -12, 1.0, 3000, -12.0, 1e-6},
      {BandKind::Peak, 3000, 6, 1.0, 40, 0.0, 0.01},
      {BandKind::LowShelf, 100, 9, 0.707, 10, 9.0, 0.1},
      {BandKind::LowShelf, 100, 9, 0.707, 100, 4.5, 0.05},
      {BandKind::LowShelf, 100, 9, 0.707, 10000, 0.0, 0.01},
      {BandKind::HighShelf, 5000, -6, 0.707, 20000, -6.0, 0.2},
      {BandKind::HighShelf, 5000, -6, 0.707, 5000, -3.0, 0.05},
      {BandKind::HighShelf, 5000, -6, 0.707, 50, 0.0, 0.01},
  };
  for (const auto& c : cases) {
    Biquad bq;
    biquad_design(bq, c.freq, c.gain_db, c.q, c.kind, 48000.0);
    EXPECT_NEAR(response_db(bq, c.probe, 48000.0), c.expect_db, c.tol)
        << "kind " << int(c.kind) << " at " << c.probe << " Hz";
  }
}

TEST(BiquadDesign, FrequencyIsLimitedBelowNyquist) {
  Biquad high, limited, nan_freq;
  biquad_design(high, 20000, 6, 1.0, BandKind::Peak, 32000);
  // 15680 is 0.49 * 32000, just under the 16000 Hz Nyquist limit. Exact equality below shows that
  // 20000 Hz and NaN both end at this frequency.
  biquad_design(limited, 15680, 6, 1.0, BandKind::Peak, 32000);
  biquad_design(nan_freq, std::numeric_limits<double>::quiet_NaN(), 6, 1.0, BandKind::Peak, 32000);
  for (const Biquad* b : {&high, &nan_freq}) {
    EXPECT_EQ(b->b0, limited.b0);
    EXPECT_EQ(b->b1, limited.b1);
    EXPECT_EQ(b->b2, limited.b2);
    EXPECT_EQ(b->a1, limited.a1);
    EXPECT_EQ(b->a2, limited.a2);
  }
}

TEST(Biquad, NewSectionPassesAndRunsPerChannel) {
  Biquad bq;
  float l = 0.3f, r = -0.7f;
  biquad_run_frame(bq, l, r);
  EXPECT_EQ(l, 0.3f);
  EXPECT_EQ(r, -0.7f);

  // A low-pass fed only on the left leaves the right channel's state alone.
  biquad_design(bq, 500, 0, 0.707, BandKind::HighCut, 48000);
  float acc = 0.0f;
  // 4800 frames are 0.1 s, or 50 periods of the 500 Hz corner, enough for the step response to
  // settle.
  for (int i = 0; i < 4800; ++i) {
    float a = 1.0f, b = 0.0f;
    biquad_run_frame(bq, a, b);
    acc = a;
    ASSERT_EQ(b, 0.0f);
  }
  EXPECT_NEAR(acc, 1.0f, 1e-4);  // DC passes a low-pass
  // Only the right channel is spoiled, so the check must look beyond the left one.
  bq.s1[1] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(biquad_state_finite(bq));
  biquad_reset(bq);
  EXPECT_TRUE(biquad_state_finite(bq));
  EXPECT_EQ(bq.s1[0], 0.0);
}

}  // namespace
}  // namespace zv::dsp
