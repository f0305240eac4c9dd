// The mastering settings of a project and the engine: a fixed-size plain record (it crosses to the
// device thread by copy, so nothing in it allocates), its start values and the sanitizer that is the
// one place where its ranges and defaults are enforced.
#pragma once

#include <array>

#include "zorvane-dsp/src/master/biquad.h"

namespace zv::dsp {

struct Band {
  bool on = false;
  BandKind kind = BandKind::Peak;
  float freq = 1000.0f;  // Hz
  float gainDb = 0.0f;
  float q = 1.0f;
  bool operator==(const Band&) const = default;
};

struct Compressor {
  bool on = false;
  float thresholdDb = -18.0f;
  float ratio = 2.0f;
  float attackMs = 20.0f;
  float releaseMs = 200.0f;
  float makeupDb = 0.0f;
  bool operator==(const Compressor&) const = default;
};

struct Saturation {
  bool on = false;
  float driveDb = 6.0f;
  float mix = 0.5f;
  bool operator==(const Saturation&) const = default;
};

struct Delay {
  bool on = false;
  float timeMs = 375.0f;
  float feedback = 0.3f;
  float mix = 0.15f;
  bool operator==(const Delay&) const = default;
};

struct Reverb {
  bool on = false;
  float size = 0.5f;
  float damping = 0.5f;
  float mix = 0.1f;
  bool operator==(const Reverb&) const = default;
};

struct Limiter {
  bool on = true;
  float ceilingDb = -1.0f;
  float releaseMs = 100.0f;
  bool operator==(const Limiter&) const = default;
};

// The default frequency and Q of band i (0..4), also what a non-finite value becomes.
constexpr float kBandDefaultFreq[5] = {30.0f, 100.0f, 500.0f, 3000.0f, 10000.0f};
constexpr float kBandDefaultQ[5] = {0.707f, 0.707f, 1.0f, 1.0f, 0.707f};

constexpr std::array<Band, 5> default_eq() {
  constexpr BandKind kinds[5] = {BandKind::LowCut, BandKind::LowShelf, BandKind::Peak, BandKind::Peak,
                                 BandKind::HighShelf};
  std::array<Band, 5> eq{};
  for (int i = 0; i < 5; ++i) eq[i] = Band{false, kinds[i], kBandDefaultFreq[i], 0.0f, kBandDefaultQ[i]};
  return eq;
}

// Fields in declaration order; a default-constructed record is the default chain (off, limiter on).
struct Mastering {
  bool on = false;
  std::array<Band, 5> eq = default_eq();
  Compressor compressor;
  Saturation saturation;
  float width = 1.0f;
  Delay delay;
  Reverb reverb;
  float gainDb = 0.0f;
  Limiter limiter;
  // Floats compare exactly; a document is valid when sanitizing leaves it equal.
  bool operator==(const Mastering&) const = default;
};

// Each non-finite number becomes its field's default, each finite one is clamped into its closed range;
// the switches and band kinds are returned unchanged. Never fails.
Mastering mastering_sanitize(const Mastering& settings) noexcept;

}  // namespace zv::dsp
