// What the separation tests share: the source of four tones that the test model splits one to a stem,
// the amplitude of a tone in interleaved stereo, and the test models written into a models folder.
#pragma once

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/separation/model_table.h"

namespace zv::testing {

inline constexpr double kTones[] = {100, 1000, 3500, 12000};  // bass, vocals, other, drums
inline constexpr const char* kToneOwner[] = {"bass", "vocals", "other", "drums"};
inline constexpr int kToneFrames = 4 * 44100;

// The four tones of amplitude 0.2, the same on both channels, at 44,100 Hz.
inline std::vector<float> four_tones() {
  std::vector<float> samples(2 * kToneFrames);
  for (int i = 0; i < kToneFrames; ++i) {
    double x = 0;
    for (double hz : kTones) x += 0.2 * std::sin(2 * std::numbers::pi * hz * i / 44100.0);
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(x);
  }
  return samples;
}

// The amplitude of a tone in interleaved stereo floats (left channel), by projection.
inline double amplitude(const float* samples, std::size_t frames, double hz) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0;
    re += samples[2 * i] * std::cos(w);
    im += samples[2 * i] * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

// Every model of the table in force (the test table while ZORVANE_TEST_MODEL_HUB is set), copied from
// the test hub's files into <models>/<id>/ with its yaml.
inline void install_test_models(const std::filesystem::path& models, const std::filesystem::path& hub) {
  namespace fs = std::filesystem;
  for (const SeparationModel& m : separation_models()) {
    const fs::path dir = models / m.id;
    fs::create_directories(dir);
    for (const ModelFile& f : m.files)
      fs::copy_file(hub / m.repository / "resolve" / m.revision / (f.name + ".safetensors"),
                    dir / (f.name + ".safetensors"), fs::copy_options::overwrite_existing);
    write_text(dir / (m.id + ".yaml"), m.yaml);
  }
}

}  // namespace zv::testing
