// Note transcription of a three-minute song on one core, side by side with the reference implementation
// (TensorFlow.js on its JavaScript CPU backend, on Node) running the same model on the same windows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "zorvane-transcribe/src/model/note_model.h"
#include "zorvane-transcribe/src/run/resampler.h"
#include "zorvane-transcribe/src/run/run_model.h"

namespace {

constexpr double kSongSeconds = 180.0;
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Stereo 44.1 kHz: a chord every two seconds under a melody of eighth notes, harmonic tones.
const std::vector<float>& song() {
  static const std::vector<float> samples = [] {
    const size_t n = static_cast<size_t>(kSongSeconds * kRate);
    std::vector<float> out(2 * n);
    const int chords[4][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
    const int scale[8] = {72, 74, 76, 77, 79, 77, 76, 74};
    for (size_t i = 0; i < n; ++i) {
      const double t = i / kRate;
      const int bar = static_cast<int>(t / 2.0) % 4;
      const int step = static_cast<int>(t / 0.25);
      const double in_note = t - step * 0.25;
      double v = 0;
      auto voice = [&](int midi, double amp, double since) {
        const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        for (int h = 1; h <= 4; ++h)
          v += amp * std::exp(-2.0 * since) * std::sin(2 * kPi * f * h * t) / (h * h);
      };
      for (int m : chords[bar]) voice(m, 0.12, std::fmod(t, 2.0));
      voice(scale[step % 8], 0.2, in_note);
      out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    return out;
  }();
  return samples;
}

std::vector<float> resampled_song() {
  auto r = zv::transcribe::transcribe_resampler_new(44100, 2);
  const auto& s = song();
  for (size_t at = 0; at < s.size(); at += 8192)
    zv::transcribe::transcribe_resampler(
        *r, std::span<const float>(s).subspan(at, std::min<size_t>(8192, s.size() - at)));
  return std::move(r).value().take_output();
}

void BM_Transcribe(benchmark::State& state) {
  const auto& s = song();  // generated once, outside the timing
  for (auto _ : state) {
    auto r = zv::transcribe::transcribe_resampler_new(44100, 2);
    for (size_t at = 0; at < s.size(); at += 8192)
      zv::transcribe::transcribe_resampler(
          *r, std::span<const float>(s).subspan(at, std::min<size_t>(8192, s.size() - at)));
    auto notes = zv::transcribe::transcribe_run_model(std::move(r).value(), [](double) { return true; });
    if (!notes.ok()) state.SkipWithError(notes.error().message.c_str());
    benchmark::DoNotOptimize(notes);
  }
  state.counters["song_s"] = kSongSeconds;
  state.counters["x_realtime"] =
      benchmark::Counter(kSongSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transcribe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The reference, fed the same windows the model run builds (3,840 zeros first, hop 36,352).
void BM_TranscribeReference(benchmark::State& state) {
  const std::vector<float> x = resampled_song();
  const size_t window = zv::transcribe::NoteModel::kWindowSamples, hop = 36352, pad = 3840;
  const size_t frames = x.size() / 256, windows = std::max<size_t>(1, (frames + 141) / 142);
  const std::string tag = std::to_string(getpid());
  const std::string in = "/tmp/zv_transcribe_bench_in_" + tag + ".f32",
                    out = "/tmp/zv_transcribe_bench_out_" + tag + ".f32";
  {
    std::ofstream f(in, std::ios::binary);
    std::vector<float> w(window);
    for (size_t j = 0; j < windows; ++j) {
      std::fill(w.begin(), w.end(), 0.0f);
      for (size_t p = j * hop, k = 0; k < window && p < x.size() + pad; ++p, ++k)
        if (p >= pad) w[k] = x[p - pad];
      f.write(reinterpret_cast<const char*>(w.data()), w.size() * 4);
    }
  }
  const std::string model_dir = std::string(ZV_NPM_MODULES) + "/@spotify/basic-pitch/model";
  const std::string cmd = std::string("'") + ZV_NODE + "' '" + ZV_REFERENCE_SCRIPT + "' '" + ZV_NPM_MODULES +
                          "' '" + model_dir + "' '" + in + "' '" + out + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("reference failed");
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  state.counters["song_s"] = kSongSeconds;
  state.counters["x_realtime"] =
      benchmark::Counter(kSongSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscribeReference)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
