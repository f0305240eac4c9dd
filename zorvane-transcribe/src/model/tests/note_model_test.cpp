/*
 * Checks the embedded note model against a reference implementation run as a separate process.
 * Synthetic windows go to a temporary file, a Node script writes its raw floats to another, and
 * the same windows then run through NoteModel in this process, where the outputs must match byte
 * for byte. The other tests cover how the graph's outputs are assigned to heads, the errors for
 * damaged model data or a wrong input length, and the license text.
 */
#include "zorvane-transcribe/src/model/note_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include "zorvane-transcribe/src/model/note_model_data.h"

namespace zv::transcribe {
namespace {

constexpr double kRate = 22050.0;
constexpr double kPi = 3.14159265358979323846;

struct Signal {
  std::string name;
  std::vector<float> samples;
};

// Equal temperament around note 69 at 440 Hz: 12 steps up double the frequency, and 60 gives about
// 261.6 Hz.
double midi_hz(int m) {
  return 440.0 * std::pow(2.0, (m - 69) / 12.0);
}

// The order matters: the slow build picks windows by index. The fixed seed repeats the noise from
// run to run.
std::vector<Signal> generated_windows() {
  const int64_t n = NoteModel::kWindowSamples;
  std::vector<Signal> out;
  out.push_back({"silence", std::vector<float>(n, 0.0f)});
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(-0.5f, 0.5f);
  Signal noise{"white noise", {}};
  for (int64_t i = 0; i < n; ++i) noise.samples.push_back(uni(rng));
  out.push_back(noise);
  Signal sine{"loud 440 Hz sine", {}};
  for (int64_t i = 0; i < n; ++i)
    sine.samples.push_back(static_cast<float>(0.99 * std::sin(2 * kPi * 440.0 * i / kRate)));
  out.push_back(sine);
  Signal chord{"chord", {}};
  for (int64_t i = 0; i < n; ++i) {
    double v = 0;
    // Four sines at 0.2 keep the sum within ±0.8.
    for (int m : {60, 64, 67, 72}) v += 0.2 * std::sin(2 * kPi * midi_hz(m) * i / kRate);
    chord.samples.push_back(static_cast<float>(v));
  }
  out.push_back(chord);
  Signal notes{"notes with harmonics", {}};
  for (int64_t i = 0; i < n; ++i) {
    const int64_t which = i / 5000;  // a new note every 5,000 samples
    const double t = static_cast<double>(i % 5000) / kRate;
    // A window of 43,844 samples gives which = 0 to 8, so the pitches climb in threes from 52 to
    // 76.
    const double f = midi_hz(52 + 3 * static_cast<int>(which));
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * kPi * f * h * t) / h;
    // The harmonics sum to at most 1 + 1/2 + 1/3 + 1/4, about 2.08, so the factor 0.4 keeps peaks
    // under 0.84.
    notes.samples.push_back(static_cast<float>(0.4 * v * std::exp(-3.0 * t)));
  }
  out.push_back(notes);
  return out;
}

// Per process: runs of the same test in other build folders of the machine share the temporary folder.
std::string temp_path(const std::string& leaf) {
  return testing::TempDir() + "zv_note_model_" + std::to_string(getpid()) + "_" + leaf;
}

// Runs the reference on the given windows; answers its outputs, window after window.
std::vector<float> reference_outputs(const std::vector<Signal>& windows) {
  const std::string in = temp_path("in.f32"), out = temp_path("out.f32");
  {
    // The inner scope closes the stream, which flushes the samples to disk before the command
    // reads them.
    std::ofstream f(in, std::ios::binary);
    for (const Signal& s : windows)
      f.write(reinterpret_cast<const char*>(s.samples.data()), s.samples.size() * 4);
  }
  const std::string model_dir = std::string(ZV_NPM_MODULES) + "/@spotify/basic-pitch/model";
  const std::string cmd = std::string("'") + ZV_NODE + "' '" + ZV_REFERENCE_SCRIPT + "' '" + ZV_NPM_MODULES +
                          "' '" + model_dir + "' '" + in + "' '" + out + "' > /dev/null";
  // ASSERT_EQ needs a function returning void, so a failed command is only recorded here; the
  // caller's size check then stops the test if output is missing.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary | std::ios::ate);
  const auto size = f.tellg();
  // tellg gives -1 when the file could not be opened.
  if (size <= 0) return {};
  std::vector<float> values(static_cast<size_t>(size) / 4);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(values.data()), values.size() * 4);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return values;
}

TEST(NoteModel, TellsTheHeadsApartFromTheGraph) {
  auto model = NoteModel::load();
  ASSERT_TRUE(model.ok()) << model.error();
  // The onset head is the one that reads the note head's output.
  EXPECT_EQ(model->onset_output(), "Identity_2");
  EXPECT_EQ(model->note_output(), "Identity_1");
  EXPECT_EQ(model->contour_output(), "Identity");
}

TEST(NoteModel, MatchesTheReferenceOnGeneratedWindows) {
  auto model = NoteModel::load();
  ASSERT_TRUE(model.ok()) << model.error();
  std::vector<Signal> windows = generated_windows();
#ifdef ZV_SLOW_BUILD
  // Unoptimised sanitizer builds check the two inputs that stress the arithmetic most.
  windows = {windows[2], windows[4]};
#endif
  const std::vector<float> ref = reference_outputs(windows);
  const size_t per_window = NoteModel::kFrames * (NoteModel::kContourBins + 2 * NoteModel::kKeys);
  // Must stop the test on a mismatch, since the loops below index ref without bounds checks.
  ASSERT_EQ(ref.size(), windows.size() * per_window);
  for (size_t w = 0; w < windows.size(); ++w) {
    // The map below points at the spans inside out, so out has to outlive the comparison.
    auto out = model->run(windows[w].samples);
    ASSERT_TRUE(out.ok()) << out.error();
    // The reference writes the outputs in ascending order of node name.
    std::map<std::string, const std::span<const float>*> ours{{model->contour_output(), &out->contour},
                                                              {model->note_output(), &out->note},
                                                              {model->onset_output(), &out->onset}};
    // Walks ref through this window's block: contour, note, then onset, as Identity sorts before
    // Identity_1 and Identity_2.
    size_t at = w * per_window;
    for (const auto& [name, values] : ours) {
      double worst = 0;
      size_t worst_at = 0;
      for (size_t k = 0; k < values->size(); ++k) {
        const double d = std::fabs(double((*values)[k]) - double(ref[at + k]));
        // Negated so that a NaN difference is caught too; d > worst would be false for it.
        if (!(d <= worst)) {
          worst = d;
          worst_at = k;
        }
      }
      // The difference is only a diagnostic. The byte comparison decides, and can fail at
      // difference 0, as with 0.0 against -0.0.
      std::printf("%s, %s: largest difference %.3g\n", windows[w].name.c_str(), name.c_str(), worst);
      // Bit for bit: the runtime sums in the reference's order, so any difference is a fault.
      EXPECT_EQ(std::memcmp(values->data(), ref.data() + at, values->size() * 4), 0)
          << windows[w].name << ", output " << name << " at " << worst_at << ": " << (*values)[worst_at]
          << " against " << ref[at + worst_at];
      at += values->size();
    }
  }
}

TEST(NoteModel, RefusesDamagedFilesWithAMessage) {
  const std::string_view json(reinterpret_cast<const char*>(kNoteModelJson), kNoteModelJsonSize);
  std::span<const uint8_t> weights(kNoteModelWeights, kNoteModelWeightsSize);
  // Each damaged load leaves the other input whole, so the message must come from the damaged one.
  auto truncated = NoteModel::load_from(json, weights.first(weights.size() - 4));
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.error().find("tronqu"), std::string::npos) << truncated.error();
  auto cut = NoteModel::load_from(json.substr(0, json.size() / 2), weights);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("illisible"), std::string::npos) << cut.error();
  auto model = NoteModel::load();
  ASSERT_TRUE(model.ok());
  // An input that is not kWindowSamples long must give an error, even on a model that loaded
  // properly.
  EXPECT_FALSE(model->run(std::vector<float>(100)).ok());
}

TEST(NoteModel, CarriesItsLicense) {
  EXPECT_NE(note_model_license().find("Apache License"), std::string::npos);
}

}  // namespace
}  // namespace zv::transcribe
