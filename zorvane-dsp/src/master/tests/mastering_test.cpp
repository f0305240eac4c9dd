/*
 * Pins down how mastering_sanitize repairs a record: a default one comes back unchanged, NaN and
 * infinite numbers turn into the defaults while switches and band kinds stay, and finite numbers
 * outside their range move to the nearest bound. The non-finite test compares whole records; the
 * clamping test looks at chosen fields.
 */
#include "zorvane-dsp/src/master/mastering.h"

#include <gtest/gtest.h>

#include <limits>

namespace zv::dsp {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every number of the record, so a test can set them all at once.
std::vector<float*> numbers(Mastering& m) {
  // The pointers aim into the caller's record and are valid while it lives. A number left out here
  // would keep its default in the non-finite test, which would then pass without having tried it.
  std::vector<float*> v;
  for (Band& b : m.eq) v.insert(v.end(), {&b.freq, &b.gainDb, &b.q});
  Compressor& c = m.compressor;
  v.insert(v.end(), {&c.thresholdDb, &c.ratio, &c.attackMs, &c.releaseMs, &c.makeupDb});
  v.insert(v.end(), {&m.saturation.driveDb, &m.saturation.mix, &m.width});
  v.insert(v.end(), {&m.delay.timeMs, &m.delay.feedback, &m.delay.mix});
  v.insert(v.end(), {&m.reverb.size, &m.reverb.damping, &m.reverb.mix, &m.gainDb});
  v.insert(v.end(), {&m.limiter.ceilingDb, &m.limiter.releaseMs});
  return v;
}

TEST(MasteringSanitize, DefaultsAreValidAndNonFiniteValuesBecomeDefaults) {
  const Mastering defaults;
  EXPECT_EQ(mastering_sanitize(defaults), defaults);
  EXPECT_FALSE(defaults.on);
  EXPECT_TRUE(defaults.limiter.on);
  EXPECT_EQ(defaults.eq[0].kind, BandKind::LowCut);
  EXPECT_EQ(defaults.eq[4].kind, BandKind::HighShelf);
  for (float bad : {kNan, kInf, -kInf}) {
    Mastering m;
    // The switches and the band kind differ from the defaults, so a sanitizer that answered a bad
    // number with a whole default record would fail.
    m.on = true;
    m.eq[2].kind = BandKind::HighCut;
    m.delay.on = true;
    for (float* f : numbers(m)) *f = bad;
    Mastering expected;
    expected.on = true;
    expected.eq[2].kind = BandKind::HighCut;
    expected.delay.on = true;
    EXPECT_EQ(mastering_sanitize(m), expected) << bad;
  }
}

TEST(MasteringSanitize, FiniteValuesAreClamped) {
  Mastering m;
  m.eq[1].freq = 50000.0f;
  m.eq[3].freq = 5.0f;
  m.eq[0].q = 0.0f;
  m.compressor.ratio = 0.5f;
  m.delay.feedback = 1.5f;
  m.width = -3.0f;
  m.gainDb = 30.0f;
  m.limiter.ceilingDb = 2.0f;
  m.compressor.attackMs = 0.05f;
  const Mastering n = mastering_sanitize(m);
  EXPECT_EQ(n.eq[1].freq, 20000.0f);
  EXPECT_EQ(n.eq[3].freq, 20.0f);
  EXPECT_EQ(n.eq[0].q, 0.1f);
  EXPECT_EQ(n.compressor.ratio, 1.0f);
  EXPECT_EQ(n.delay.feedback, 0.9f);
  EXPECT_EQ(n.width, 0.0f);
  EXPECT_EQ(n.gainDb, 24.0f);
  EXPECT_EQ(n.limiter.ceilingDb, 0.0f);
  EXPECT_EQ(n.compressor.attackMs, 0.1f);
  EXPECT_NE(n, m);  // such a record is not valid in a document
}

}  // namespace
}  // namespace zv::dsp
