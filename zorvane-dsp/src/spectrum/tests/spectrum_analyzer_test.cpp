/*
 * Checks the analyzer's band table and the levels it computes from signals whose spectrum is known
 * exactly: a sine centred on a bin, silence, and single impulses. An impulse has the same
 * magnitude in every bin, so its level reveals which window value it met, and with it the order in
 * which the ring is read.
 */
#include "zorvane-dsp/src/spectrum/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace zv::dsp {
namespace {

// Kept on the heap because the analyzer's four 4096-float arrays alone take 64 KB.
std::unique_ptr<SpectrumAnalyzer> make(uint32_t rate) {
  return std::make_unique<SpectrumAnalyzer>(spectrum_new(rate));
}

// Gives the lowest band holding the bin, as narrow bands can share one, or kSpectrumBands when
// none does.
size_t band_of_bin(const SpectrumAnalyzer& a, size_t bin) {
  for (size_t i = 0; i < kSpectrumBands; ++i)
    if (a.bands[i].first <= bin && bin <= a.bands[i].second) return i;
  return kSpectrumBands;
}

TEST(Spectrum, BandTable) {
  auto a = make(44100);
  EXPECT_EQ(a->bands[0].first, 2u);  // 20 to 22.3 Hz: narrower than a bin, the nearest one
  EXPECT_EQ(a->bands[0].second, 2u);
  EXPECT_EQ(make(48000)->bands[63].second, 1706u);  // 20 kHz at 11.72 Hz per bin
  // At a rate of 1 Hz every band is clamped to bin 2048.
  for (uint32_t rate : {1u, 8000u, 32000u, 96000u}) {
    auto b = make(rate);
    for (const auto& [first, last] : b->bands) {
      EXPECT_LE(first, last) << rate;
      EXPECT_LE(last, 2048u) << rate;
    }
  }
}

TEST(Spectrum, FullScaleSineAtABinCentre) {
  auto a = make(48000);
  const size_t bin = 100;
  std::vector<float> s(2 * kSpectrumSize);
  for (size_t i = 0; i < kSpectrumSize; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<float>(std::sin(2.0 * M_PI * bin * i / kSpectrumSize));
  spectrum_push(*a, s);
  std::array<float, 64> out{};
  spectrum_compute(*a, out);
  const size_t band = band_of_bin(*a, bin);
  ASSERT_LT(band, kSpectrumBands);
  EXPECT_NEAR(out[band], 0.0f, 0.05f);
  // A Hann window spreads a bin-centred sine only to the bins beside it, 99 and 101, well short of
  // three bands away.
  EXPECT_LT(out[band + 3], -40.0f);
  EXPECT_LT(out[band - 3], -40.0f);

  spectrum_clear(*a);
  spectrum_compute(*a, out);
  for (float v : out) EXPECT_EQ(v, -120.0f);
}

TEST(Spectrum, SilenceAndShortOutput) {
  auto a = make(44100);
  std::array<float, 64> out{};
  spectrum_compute(*a, out);
  for (float v : out) EXPECT_EQ(v, -120.0f);
  std::vector<float> loud(2 * kSpectrumSize, 0.0f);
  // Frame 0 meets a window value of 0, so this impulse adds nothing to the spectrum.
  loud[0] = 1.0f;
  loud[1] = 1.0f;
  loud[2 * 2048] = loud[2 * 2048 + 1] = 1.0f;  // an impulse mid-window: flat -60.2 dB
  spectrum_push(*a, loud);
  std::array<float, 64> ten;
  ten.fill(7.0f);
  spectrum_compute(*a, std::span(ten).first(10));
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(ten[i], 20.0f * std::log10(1.0f / 1024.0f), 0.01f) << i;
  for (size_t i = 10; i < 64; ++i) EXPECT_EQ(ten[i], 7.0f);
}

TEST(Spectrum, OldestSampleFirst) {
  auto a = make(48000);
  std::vector<float> s(2 * (1000 + kSpectrumSize), 0.0f);
  // The impulse is 1024 samples younger than the oldest of the last 4096: the window there is 0.5.
  s[2 * (1000 + 1024)] = s[2 * (1000 + 1024) + 1] = 1.0f;
  spectrum_push(*a, s);
  EXPECT_EQ(a->write_pos, 1000u);
  std::array<float, 64> out{};
  spectrum_compute(*a, out);
  // The impulse sits in slot 2024, 1024 after write_pos, and reads -66.2 dB. Reading from slot 0
  // instead would put it near the window's peak, at about -60.2 dB.
  EXPECT_NEAR(out[20], 20.0f * std::log10(0.5f / 1024.0f), 0.01f);
}

}  // namespace
}  // namespace zv::dsp
