// Note transcription on one core: one model window, and a whole three-minute song fed block by block as
// the note job feeds it (input stage, model run, note extraction), side by side with TensorFlow.js on
// Node running the same model files; and the peak resident memory of a 10-minute and a 2-hour song,
// each in a process of its own. The run ends with the absolute figures (milliseconds per window, times
// real time for the song; min and median of the repetitions; peak memory), ours beside TF.js's
// WebAssembly backend, so that a regression shows as a number and not only as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "zorvane-transcribe/src/model/note_model.h"
#include "zorvane-transcribe/src/run/resampler.h"
#include "zorvane-transcribe/src/run/run_model.h"
#include "zorvane-transcribe/src/run/transcribe_stream.h"

namespace {

using zv::transcribe::NoteModel;

constexpr double kSongSeconds = 180.0;
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kHop = 36352, kLeftPad = 3840;  // the model run's window geometry

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Stereo 44.1 kHz: a chord every two seconds under a melody of eighth notes, harmonic tones. Writes
// frames first .. first + count - 1 of it.
void synth(size_t first, size_t count, float* out) {
  const int chords[4][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
  const int scale[8] = {72, 74, 76, 77, 79, 77, 76, 74};
  for (size_t i = first; i < first + count; ++i) {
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
    out[2 * (i - first)] = out[2 * (i - first) + 1] = static_cast<float>(v);
  }
}

const std::vector<float>& song() {
  static const std::vector<float> samples = [] {
    const size_t n = static_cast<size_t>(kSongSeconds * kRate);
    std::vector<float> out(2 * n);
    synth(0, n, out.data());
    return out;
  }();
  return samples;
}

// The song's windows exactly as the model run builds them.
const std::vector<std::vector<float>>& song_windows() {
  static const std::vector<std::vector<float>> windows = [] {
    auto r = zv::transcribe::transcribe_resampler_new(44100, 2);
    const auto& s = song();
    for (size_t at = 0; at < s.size(); at += 8192)
      zv::transcribe::transcribe_resampler(
          *r, std::span<const float>(s).subspan(at, std::min<size_t>(8192, s.size() - at)));
    const std::vector<float> x = std::move(r).value().take_output();
    const size_t frames = x.size() / 256, count = std::max<size_t>(1, (frames + 141) / 142);
    std::vector<std::vector<float>> out(count, std::vector<float>(NoteModel::kWindowSamples, 0.0f));
    for (size_t j = 0; j < count; ++j)
      for (size_t p = j * kHop, k = 0; k < out[j].size() && p < x.size() + kLeftPad; ++p, ++k)
        if (p >= kLeftPad) out[j][k] = x[p - kLeftPad];
    return out;
  }();
  return windows;
}

void BM_NoteModelWindow(benchmark::State& state) {
  auto model = NoteModel::load();
  if (!model.ok()) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  const auto& windows = song_windows();
  size_t j = 0;
  const double cpu_start = thread_seconds();
  for (auto _ : state) {
    auto out = model->run(windows[j++ % windows.size()]);
    if (!out.ok()) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  // The thread's own processor time, which other work on a shared machine does not inflate.
  state.counters["ms_per_window_cpu"] =
      (thread_seconds() - cpu_start) * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NoteModelWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Transcribe(benchmark::State& state) {
  const auto& s = song();  // generated once, outside the timing
  const double cpu_start = thread_seconds();
  for (auto _ : state) {
    auto r = zv::transcribe::transcribe_stream_new(44100, 2, s.size() / 2, [](double) { return true; });
    for (size_t at = 0; at < s.size() && r.ok(); at += 8192) {
      auto pushed = zv::transcribe::transcribe_stream_push(
          *r, std::span<const float>(s).subspan(at, std::min<size_t>(8192, s.size() - at)));
      if (!pushed.ok()) state.SkipWithError(pushed.error().message.c_str());
    }
    auto notes = zv::transcribe::transcribe_stream_finish(std::move(r).value());
    if (!notes.ok()) state.SkipWithError(notes.error().message.c_str());
    benchmark::DoNotOptimize(notes);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSongSeconds * state.iterations(), benchmark::Counter::kIsRate);
  // The same on the thread's own processor time, which other work on a shared machine does not inflate.
  state.counters["x_realtime_cpu"] = kSongSeconds * state.iterations() / (thread_seconds() - cpu_start);
}
BENCHMARK(BM_Transcribe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// VmRSS or VmHWM of this process in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > std::strlen(key) && line[std::strlen(key)] == ':')
      return std::atol(line.c_str() + std::strlen(key) + 1);
  return 0;
}

// One length of song through the input stage, the model run and the note extraction as the note job
// feeds them, in blocks of 4,096 frames, in a process of its own so that one length's peak cannot mask
// another's. The song repeats its first eight seconds (one turn of its chords): the process holds no
// more of the song than a job reading a file block by block would. Prints one JSON line.
int peak_memory_child(double seconds) {
  constexpr size_t kTurn = 8 * 44100, kBlock = 4096;
  std::vector<float> turn(2 * kTurn);
  synth(0, kTurn, turn.data());
  const long base_kib = status_kib("VmRSS");
  const size_t frames = static_cast<size_t>(seconds * kRate);
  const double cpu_start = thread_seconds();
  auto r = zv::transcribe::transcribe_stream_new(44100, 2, frames, {});
  if (!r.ok()) return 1;
  for (size_t at = 0; at < frames;) {
    const size_t n = std::min({kBlock, frames - at, kTurn - at % kTurn});
    if (!zv::transcribe::transcribe_stream_push(*r,
                                                std::span<const float>(turn).subspan(2 * (at % kTurn), 2 * n))
             .ok())
      return 1;
    at += n;
  }
  auto notes = zv::transcribe::transcribe_stream_finish(std::move(r).value());
  if (!notes.ok()) return 1;
  std::printf("{\"peak_kib\":%ld,\"base_kib\":%ld,\"notes\":%zu,\"cpu_seconds\":%.3f}\n", status_kib("VmHWM"),
              base_kib, notes->size(), thread_seconds() - cpu_start);
  return 0;
}

constexpr const char* kPeakChildFlag = "--peak-memory-child=";

// Peak resident memory of a whole transcription of range(0) seconds, run in a child process.
void BM_TranscribePeakMemory(benchmark::State& state) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    state.SkipWithError("no /proc/self/exe");
    return;
  }
  self[len] = 0;
  const std::string cmd = std::string("'") + self + "' " + kPeakChildFlag + std::to_string(state.range(0));
  nlohmann::json doc;
  for (auto _ : state) {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, got);
      if (pclose(p) != 0) text.clear();
    }
    doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.contains("peak_kib")) {
      state.SkipWithError("the child run failed");
      return;
    }
    state.SetIterationTime(doc["cpu_seconds"].get<double>());
  }
  state.counters["peak_rss_mb"] = doc["peak_kib"].get<double>() / 1024.0;
  state.counters["base_rss_mb"] = doc["base_kib"].get<double>() / 1024.0;
  state.counters["notes"] = doc["notes"].get<double>();
  state.counters["song_minutes"] = static_cast<double>(state.range(0)) / 60.0;
  state.counters["x_realtime_cpu"] = static_cast<double>(state.range(0)) / doc["cpu_seconds"].get<double>();
}
BENCHMARK(BM_TranscribePeakMemory)
    ->Arg(600)
    ->Arg(7200)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// Reference, fair as the same job: TF.js 3.21 (JS and WASM-SIMD, 1 thread), same model and windows, warm.
// Only execute and the read-back of the outputs are timed, model loading and Node start-up are not. The
// JavaScript backend is too slow for the whole song, so each backend times an evenly spread sample of its
// windows (a window's cost does not depend on its content) and the song's time is extrapolated from it.
void BM_TranscribeReference(benchmark::State& state, const char* backend, size_t timed) {
  const auto& windows = song_windows();
  const std::string tag = std::to_string(getpid());
  const std::string in = "/tmp/zv_transcribe_bench_" + std::string(backend) + "_" + tag + ".f32";
  {
    std::ofstream f(in, std::ios::binary);
    for (size_t k = 0; k < timed; ++k) {
      const auto& w = windows[k * windows.size() / timed];
      f.write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size() * 4));
    }
  }
  const std::string model_dir = std::string(ZV_NPM_MODULES) + "/@spotify/basic-pitch/model";
  const std::string cmd = std::string("'") + ZV_NODE + "' '" + ZV_REFERENCE_SCRIPT + "' '" + ZV_NPM_MODULES +
                          "' '" + model_dir + "' " + backend + " 3 '" + in + "' 2>/dev/null";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, got);
    if (pclose(p) != 0) text.clear();
  }
  std::remove(in.c_str());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.contains("seconds") || doc["seconds"].size() != timed) {
    state.SkipWithError("the reference did not run (scripts/setup installs it)");
    for (auto _ : state) {
    }
    return;
  }
  std::vector<double> seconds = doc["seconds"].get<std::vector<double>>();
  size_t k = 0;
  double total = 0;
  for (auto _ : state) {
    state.SetIterationTime(seconds[k]);
    total += seconds[k++];
  }
  state.counters["simd"] = doc.value("simd", false) ? 1 : 0;
  state.counters["threads"] = doc.value("threads", 0);
  state.counters["x_realtime"] = kSongSeconds / (total / static_cast<double>(k) * windows.size());
}
BENCHMARK_CAPTURE(BM_TranscribeReference, wasm, "wasm", 12)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(12);
BENCHMARK_CAPTURE(BM_TranscribeReference, cpu, "cpu", 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The console's report, keeping the figures of every repetition for the summary (the runs that only
// size the iteration count are not reported, so they are not kept).
class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  FiguresReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const double ms = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
      const auto counter = [&](const char* c) { return r.counters.count(c) ? r.counters.at(c).value : 0.0; };
      if (name.starts_with("BM_NoteModelWindow")) {
        window_ms.push_back(ms);
        window_cpu_ms.push_back(counter("ms_per_window_cpu"));
      } else if (name.starts_with("BM_Transcribe/")) {
        song_x.push_back(counter("x_realtime"));
        song_cpu_x.push_back(counter("x_realtime_cpu"));
      } else if (name.starts_with("BM_TranscribePeakMemory/")) {
        peak_mb.emplace_back(counter("song_minutes"), counter("peak_rss_mb"));
      } else if (name.starts_with("BM_TranscribeReference/wasm")) {
        wasm_window_ms.push_back(ms);
        wasm_song_x.push_back(counter("x_realtime"));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Ours on the wall clock (as the reference is timed) and on its thread's processor time.
  std::vector<double> window_ms, window_cpu_ms, song_x, song_cpu_x, wasm_window_ms, wasm_song_x;
  std::vector<std::pair<double, double>> peak_mb;  // song minutes, peak resident MiB
};

// "min / median" of one figure, "-" when its benchmark did not run.
std::string min_median(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f / %.1f", v.front(), v[v.size() / 2]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kPeakChildFlag))
    return peak_memory_child(std::atof(argv[1] + std::strlen(kPeakChildFlag)));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FiguresReporter f;
  benchmark::RunSpecifiedBenchmarks(&f);
  benchmark::Shutdown();
  std::printf(
      "\nnote model on one core, min / median of the repetitions (wall clock; ours on its thread's time "
      "too):\n");
  std::printf("  ms per window:               ours %s (thread %s), TF.js WASM %s\n",
              min_median(f.window_ms).c_str(), min_median(f.window_cpu_ms).c_str(),
              min_median(f.wasm_window_ms).c_str());
  std::printf("  x real time, 3-minute song:  ours %s (thread %s), TF.js WASM %s\n",
              min_median(f.song_x).c_str(), min_median(f.song_cpu_x).c_str(),
              min_median(f.wasm_song_x).c_str());
  for (const auto& [minutes, mb] : f.peak_mb)
    std::printf("  peak resident, %3.0f-minute song: ours %.1f MiB (a process of its own)\n", minutes, mb);
  return 0;
}
