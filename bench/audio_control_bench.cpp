// Control-thread work per second of audio, as a fraction of one core ("core" counter): the ring pump of
// 8 tracks read at 48 kHz from 44.1 kHz files, without and with time-stretching at 1.25x, beside bare
// libsoxr converting the same decoded audio. RealPace60s plays 8 stretched tracks through the whole
// engine on a paced virtual device for 60 s and reports the underruns the mixer counted. Reference: bare
// libsoxr on the same decoded audio, the conversion the pump cannot skip, so the rest is the pump's own
// cost; goals: <= 10 % of a core in bypass, <= 50 % stretched, no underrun at real pace.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace {

using namespace zv::audio;
namespace fs = std::filesystem;

constexpr uint32_t kFileRate = 44100;
constexpr uint32_t kOutRate = 48000;
constexpr int kTracks = 8;
constexpr int kSeconds = 20;

void put32(std::ofstream& f, uint32_t v) {
  f.write(reinterpret_cast<const char*>(&v), 4);
}
void put16(std::ofstream& f, uint16_t v) {
  f.write(reinterpret_cast<const char*>(&v), 2);
}

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "zv-control-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

std::vector<float> signal(int track, std::size_t frames) {
  std::vector<float> s(2 * frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kFileRate;
    s[2 * k] = static_cast<float>(0.2 * std::sin(2 * M_PI * (110.0 * (track + 1)) * t));
    s[2 * k + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * (165.0 * (track + 1)) * t));
  }
  return s;
}

const std::vector<fs::path>& files() {
  static const std::vector<fs::path> paths = [] {
    std::vector<fs::path> out;
    for (int t = 0; t < kTracks; ++t) {
      const auto p = folder() / ("t" + std::to_string(t) + ".wav");
      const auto s = signal(t, std::size_t{kFileRate} * kSeconds);
      std::ofstream f(p, std::ios::binary);
      const uint32_t data = static_cast<uint32_t>(s.size() * 4);
      f.write("RIFF", 4);
      put32(f, 36 + data);
      f.write("WAVEfmt ", 8);
      put32(f, 16);
      put16(f, 3);
      put16(f, 2);
      put32(f, kFileRate);
      put32(f, kFileRate * 8);
      put16(f, 8);
      put16(f, 32);
      f.write("data", 4);
      put32(f, data);
      f.write(reinterpret_cast<const char*>(s.data()), data);
      out.push_back(p);
    }
    return out;
  }();
  return paths;
}

// One second of output per iteration: pump the rings, then empty them as the callback would.
void pump_seconds(benchmark::State& state, double speed) {
  auto reader = stretched_reader_new(files(), kOutRate, speed, 0.0);
  if (!reader.ok()) {
    state.SkipWithError(reader.error().detail.c_str());
    return;
  }
  TrackStreams s;
  s.reader = std::move(reader).value();
  s.capacity = stream_capacity(kOutRate);
  s.speed = speed;
  std::vector<std::shared_ptr<TrackMix>> mix(kTracks);
  for (auto& m : mix) m = std::make_shared<TrackMix>();
  auto rs = streams_position(s, 0.0, kOutRate, std::nullopt, mix);
  if (!rs.ok()) {
    state.SkipWithError(rs.error().detail.c_str());
    return;
  }
  std::vector<float> sink(2 * kOutRate);
  double audio_seconds = 0.0;
  for (auto _ : state) {
    std::size_t out = 0;
    while (out < kOutRate) {
      if (!engine_pump(s, false, 0).ok() || s.ended->finished.load()) {
        (void)streams_position(s, 0.0, kOutRate, std::nullopt, mix);
        for (auto& t : rs.value()->tracks) t.ring.reset();
        rs = streams_position(s, 0.0, kOutRate, std::nullopt, mix);
      }
      std::size_t took = kOutRate;
      for (auto& r : s.rings) took = std::min(took, r->readable() / 2);
      took = std::min(took, kOutRate - out);
      for (auto& r : s.rings) r->pop_some(sink.data(), 2 * took);
      out += took;
    }
    audio_seconds += 1.0;
  }
  state.counters["core"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ControlPumpBypass(benchmark::State& state) {
  pump_seconds(state, 1.0);
}
void BM_ControlPumpStretched(benchmark::State& state) {
  pump_seconds(state, 1.25);
}

// Reference: libsoxr alone converting 8 tracks of already decoded audio, one second per iteration.
void BM_ReferenceSoxr8Tracks(benchmark::State& state) {
  std::vector<soxr_t> conv;
  for (int t = 0; t < kTracks; ++t) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    conv.push_back(soxr_create(kFileRate, kOutRate, 2, nullptr, &io, &q, nullptr));
  }
  const auto in = signal(0, kFileRate);
  std::vector<float> out(2 * (kOutRate + 4096));
  double audio_seconds = 0.0;
  for (auto _ : state) {
    for (auto c : conv) {
      size_t done_in = 0, done_out = 0;
      soxr_process(c, in.data(), kFileRate, &done_in, out.data(), kOutRate + 4096, &done_out);
      benchmark::DoNotOptimize(out.data());
    }
    audio_seconds += 1.0;
  }
  for (auto c : conv) soxr_delete(c);
  state.counters["core"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 60 s of 8 tracks stretched at 1.25x through the engine on a real-time virtual device.
void BM_RealPace60s(benchmark::State& state) {
  for (auto _ : state) {
    std::ofstream(folder() / "devices.json")
        << R"({"clock":"paced","devices":[{"id":"virtual:Sortie","name":"Sortie","direction":"output",)"
           R"("default":true,"format":"f32","channels":2,"rate":48000,"buffer":256}]})";
    auto host = host::VirtualHost::open((folder() / "devices.json").string());
    if (!host.ok()) {
      state.SkipWithError(host.error().message.c_str());
      return;
    }
    auto engine = engine_start(host.value(), {}, nullptr);
    std::vector<TrackLoad> loads;
    for (const auto& p : files()) loads.push_back(TrackLoad{std::nullopt, p.string()});
    if (!engine.ok() || !engine.value()->load(loads, false).ok()) {
      state.SkipWithError("load failed");
      return;
    }
    auto& e = *engine.value();
    e.set_loop(std::make_pair(0.0, static_cast<double>(kSeconds)));
    e.set_speed_pitch(1.25, 0.0);
    e.play();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    const auto end = e.state();
    state.counters["underruns"] = static_cast<double>(end.underruns);
    state.counters["playing"] = end.playing ? 1.0 : 0.0;
    state.counters["position"] = end.position;
    if (end.error) state.SetLabel(end.error->code + " " + end.error->detail);
  }
}

BENCHMARK(BM_ControlPumpBypass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ControlPumpStretched)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceSoxr8Tracks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RealPace60s)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
