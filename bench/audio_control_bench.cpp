// The engine's control side.
//
// Ring pump: control-thread work per second of audio for 8 tracks (16-bit FLAC of the music-like signal
// at 44.1 kHz) read at 48 kHz, without and with time-stretching at 1.25x, spread over the stretch workers
// as the engine does. "core" is wall time per second of audio (1 = the pump only just keeps up), "cpu"
// the processor time of every thread per second of audio, per track. Reference: bare libsoxr converting
// the same music, the conversion the pump cannot skip. Goals: <= 10 % of a core in bypass, <= 50 %
// stretched.
//
// One stretched track against the bare libraries: the pump's "cpu" per track (decoding, resampling, the
// stretch interface and the ring) beside Rubber Band and libsoxr alone with the same options doing the
// interface's job on the same music already at 48 kHz, at 1.25x and at +3 and -3 semitones. Twice: a
// stereo track, and one whose channels are equal (a mono recording in a stereo file), which the
// interface stretches as one channel: beside the bare libraries stretching both channels (what every
// track cost before) and one.
//
// Real pace: 8 stretched tracks through the whole engine on a paced virtual device for 60 s, with the
// raised priority the limits allow, at most a lower nice value, and without any ("priority": what the
// engine's threads held, 0 none, 1 nice, 2 round-robin): alone; beside one busy loop per core in another
// session; and, where the machine cannot keep up, on one core shared with a busy loop per core of the
// engine's own session. "underruns" are the mixer's short blocks. Goal: no underrun wherever a raised
// priority is allowed; the one-core run without one shows what the priority holds off.
//
// Pitch drag: a slider dragged from -7 to 0 semitones on a playing set of 5 and 33 tracks (seven project
// edits 40 ms apart, each a speed-and-pitch change and a mastering notice, as project_apply sends them);
// the time is from the last edit to the middle of the first output window that carries the last value
// and keeps it
// (goal <= 150 ms), "quiet" the 10 ms windows below a quarter of the level around the drag (goal 0),
// "between" the 20 ms windows after the last edit that carried neither the value playing then nor the
// last one: a value already handed to the mixer when the last edit came finishes its cross-fade (a
// window or two); one superseded before that is never heard. "cores": the processor time of every
// thread per second of the drag's playing, from the slider's first move to the end of the run.
//
// Far seeks while playing: a two-hour raw MP3 or ADTS on a paced virtual device, a second in, then four
// seeks (the first near the end, into what was never read, then back and forth), alone and on one core
// with the benchmark's thread. "heard_first" and "heard_later" are the time from the seek to its target
// in the device file, "reported" the longest time from a seek until the state shows its target, and
// "answer_gap" the longest wait between two state reads of a thread polling every millisecond meanwhile
// (a control thread that held the core at real-time priority for the whole seek showed as one long gap).
// Goals: heard within 150 ms, the first seek as the later ones; the target reported and the reads answered
// at once.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <sched.h>
#include <signal.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "bench/long_raw_files.h"
#include "bench/music_signal.h"
#include "bench/sox_fixture.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/engine/stretch_pool.h"
#include "zorvane-audio/src/engine/tests/pitch_probe.h"
#include "zorvane-audio/src/engine/thread_priority.h"
#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"
#include "zorvane-audio/src/source/resampled_source.h"

namespace {

using namespace zv::audio;
namespace fs = std::filesystem;

constexpr uint32_t kFileRate = 44100;
constexpr uint32_t kOutRate = 48000;
constexpr int kTracks = 8;
constexpr int kSeconds = 20;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The generated tracks, kept for the next runs.
const fs::path& fixtures() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / "zv-control-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// This run's device files and what the devices play, removed at exit.
const fs::path& folder() {
  struct Scratch {
    fs::path dir;
    Scratch() {
      std::string tmpl = (fs::temp_directory_path() / "zv-control-run-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
      dir = tmpl;
    }
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// Built by appending: GCC 12 reports a false -Wrestrict on chained string concatenation at -O3.
std::string numbered(const char* stem, int i, const char* ext) {
  std::string s = stem;
  s += std::to_string(i);
  s += ext;
  return s;
}

// The tracks: 16-bit FLAC of the music-like signal, a different noise in each.
const std::vector<fs::path>& files() {
  static const std::vector<fs::path> paths = [] {
    std::vector<fs::path> out;
    for (int t = 0; t < kTracks; ++t)
      out.push_back(zv::bench::music_fixture(fixtures() / numbered("music-v1-", t, ".flac"),
                                             {"flac", "s16", kSeconds}, "-c:a flac -sample_fmt s16",
                                             static_cast<uint32_t>(t + 1)));
    return out;
  }();
  return paths;
}

// The first track's music with its left channel in both: equal channels.
const fs::path& equal_channels_file() {
  static const fs::path path =
      zv::bench::music_fixture(fixtures() / "music-v1-left-both.flac", {"flac", "s16", kSeconds},
                               "-af 'pan=stereo|c0=c0|c1=c0' -c:a flac -sample_fmt s16", 1);
  return path;
}

StretchPool& pool() {
  static StretchPool p(stretch_pool_default_workers());
  return p;
}

// One second of output per iteration: pump the rings, then empty them as the callback would.
void pump_seconds(benchmark::State& state, const std::vector<fs::path>& tracks, double speed, double pitch,
                  StretchPool* workers) {
  auto reader = stretched_reader_new(tracks, kOutRate, speed, pitch, workers);
  if (!reader.ok()) {
    state.SkipWithError(reader.error().detail.c_str());
    return;
  }
  TrackStreams s;
  s.reader = std::move(reader).value();
  s.capacity = stream_capacity(kOutRate, s.reader.mode != StretchedReader::Mode::Bypass);
  s.speed = speed;
  std::vector<std::shared_ptr<TrackMix>> mix(tracks.size());
  for (auto& m : mix) m = std::make_shared<TrackMix>();
  auto rs = streams_position(s, 0.0, kOutRate, std::nullopt, mix);
  if (!rs.ok()) {
    state.SkipWithError(rs.error().detail.c_str());
    return;
  }
  std::vector<float> sink(2 * kOutRate);
  double audio_seconds = 0.0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    std::size_t out = 0;
    while (out < kOutRate) {
      if (!engine_pump(s, false, 0).ok() || s.ended->finished.load()) {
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
  state.counters["cpu"] = (process_cpu_seconds() - cpu0) / audio_seconds / static_cast<double>(tracks.size());
}

void BM_ControlPumpBypass(benchmark::State& state) {
  pump_seconds(state, files(), 1.0, 0.0, &pool());
}
void BM_ControlPumpStretched(benchmark::State& state) {
  pump_seconds(state, files(), 1.25, 0.0, &pool());
}

// Reference: libsoxr alone converting 8 tracks of already decoded audio, one second per iteration.
void BM_ReferenceSoxr8Tracks(benchmark::State& state) {
  std::vector<soxr_t> conv;
  for (int t = 0; t < kTracks; ++t) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    conv.push_back(soxr_create(kFileRate, kOutRate, 2, nullptr, &io, &q, nullptr));
  }
  const auto in = zv::bench::music_signal(1.0, kFileRate, 1);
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

// Args: speed x 100, semitones, the track's channels (2: stereo; 1: equal).
void BM_PumpOneStretchedTrack(benchmark::State& state) {
  pump_seconds(state, {state.range(2) == 1 ? equal_channels_file() : files()[0]},
               static_cast<double>(state.range(0)) / 100.0, static_cast<double>(state.range(1)), nullptr);
}

// Reference: the bare libraries doing what the stretch interface has them do, on the first track's music
// already at 48 kHz, fed in the interface's 30 ms pieces: Rubber Band with the same options (R3, short
// window, fast pitch, real time) stretching by the time ratio times the pitch scale, and for a
// transposition libsoxr with the same settings taking the pitch scale back out of the length (ahead of
// Rubber Band upwards, after it downwards). Rubber Band's own pitch scale would be another job: its
// resampler costs more than its stretch. Args: speed x 100, semitones, channels stretched (2: the stereo
// music; 1: its left channel alone).
void BM_BareLibrariesOneTrack(benchmark::State& state) {
  using RubberBand::RubberBandStretcher;
  const double speed = static_cast<double>(state.range(0)) / 100.0;
  const double scale = std::pow(2.0, static_cast<double>(state.range(1)) / 12.0);
  const auto channels = static_cast<unsigned>(state.range(2));
  RubberBandStretcher rb(kOutRate, channels,
                         RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                             RubberBandStretcher::OptionWindowShort |
                             RubberBandStretcher::OptionPitchHighSpeed);
  rb.setMaxProcessSize(kOutRate * 12 / 100);
  rb.setTimeRatio(scale / speed);
  soxr_t resampler = nullptr;
  if (scale != 1.0) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    rt.log2_min_dft_size = 8;
    rt.log2_large_dft_size = 10;
    resampler = soxr_create(kOutRate * scale, kOutRate, channels, nullptr, &io, &q, &rt);
  }
  const bool resample_first = scale > 1.0;
  const auto music = zv::bench::music_signal(kSeconds, kOutRate, 1);
  std::vector<std::vector<float>> planar(2, std::vector<float>(music.size() / 2));
  for (std::size_t k = 0; k < planar[0].size(); ++k) {
    planar[0][k] = music[2 * k];
    planar[1][k] = music[2 * k + 1];
  }
  constexpr std::size_t kPiece = kOutRate * 3 / 100, kRoom = 8192;
  std::vector<std::vector<float>> mid(2, std::vector<float>(2 * kRoom + 256)), out(mid);
  float* mids[2] = {mid[0].data(), mid[1].data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  // Every input frame is taken in one call: the output room holds all it can give.
  const auto resample = [&](const float* const* in, std::size_t n, float** to) {
    std::size_t used = 0, made = 0;
    soxr_process(resampler, in, n, &used, to, mid[0].size(), &made);
    return made;
  };
  std::size_t at = 0;
  double audio_seconds = 0.0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    std::size_t produced = 0;
    while (produced < kOutRate) {
      if (at + kPiece > planar[0].size()) at = 0;
      const float* ins[2] = {planar[0].data() + at, planar[1].data() + at};
      at += kPiece;
      if (resampler && resample_first) {
        rb.process(mids, resample(ins, kPiece, mids), false);
      } else {
        rb.process(ins, kPiece, false);
      }
      for (int a; (a = rb.available()) > 0;) {
        const std::size_t n = rb.retrieve(outs, std::min<std::size_t>(a, kRoom));
        produced += resampler && !resample_first ? resample(outs, n, mids) : n;
      }
    }
    audio_seconds += 1.0;
  }
  if (resampler) soxr_delete(resampler);
  state.counters["cpu"] = (process_cpu_seconds() - cpu0) / audio_seconds;
}

// What runs beside the engine in a real-pace run.
enum LoadKind {
  kIdle = 0,
  kOtherSession = 1,  // a busy loop per core in another session, as another program's load is
  kOneCore = 2,       // the engine and a busy loop per core of its own session on one core
};

// The busy loops of `kind`, at ordinary priority, while it lives.
class Load {
 public:
  explicit Load(int kind) {
    if (kind == kIdle) return;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    std::string script = "i=0; while [ $i -lt ";
    script += std::to_string(n);
    script += " ]; do (while :; do :; done) & i=$((i+1)); done; wait";
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of their own either way, so that the kill reaches the loops and nothing else.
    posix_spawnattr_setflags(&attr, kind == kOtherSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, script.data(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
  }
  ~Load() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // the group: the shell and its loops
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
};

std::shared_ptr<host::VirtualHost> paced_host(const std::string& wav) {
  std::string text =
      R"({"clock":"paced","devices":[{"id":"virtual:Sortie","name":"Sortie","direction":"output",)"
      R"("default":true,"format":"f32","channels":2,"rate":48000,"buffer":256)";
  if (!wav.empty()) {
    text += R"(,"wav":")";
    text += wav;
    text += '"';
  }
  text += "}]}";
  std::ofstream(folder() / "devices.json") << text;
  auto host = host::VirtualHost::open((folder() / "devices.json").string());
  return host.ok() ? std::move(host).value() : nullptr;
}

// What a paced device wrote, read once the engine is gone.
struct DeviceFile {
  std::vector<float> samples;
  std::size_t header = 0;  // bytes before the samples
  // The frames handed to the device when the file was `bytes` long, less one buffer (a buffer is written
  // as it is handed to the device).
  std::size_t frames_at(std::size_t bytes) const { return (bytes - header) / (2 * sizeof(float)) - 256; }
};

std::optional<DeviceFile> device_file(std::unique_ptr<EngineHandle> engine, const fs::path& wav) {
  engine->unload();
  engine.reset();
  auto read = host::wav_read(wav.string());
  if (!read.ok()) return std::nullopt;
  DeviceFile d;
  d.samples = std::move(read.value().samples);
  d.header = static_cast<std::size_t>(fs::file_size(wav)) - d.samples.size() * sizeof(float);
  return d;
}

int priority_held() {
  ThreadPriority got = ThreadPriority::Normal;
  std::thread([&] {
    got = raise_thread_priority();
    lower_thread_priority();
  }).join();
  return static_cast<int>(got);
}

// The calling thread, and every thread and process it starts meanwhile, on one of the cores it may use.
class OneCore {
 public:
  explicit OneCore(bool on) {
    if (!on || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &saved_)) core = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pinned_ = core >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCore() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

// 60 s of 8 tracks stretched at 1.25x through the engine on a real-time virtual device. Args: the load
// (LoadKind), the most priority allowed (a ThreadPriority).
void BM_RealPace60s(benchmark::State& state) {
  limit_thread_priority(static_cast<ThreadPriority>(state.range(1)));
  const OneCore pinned(state.range(0) == kOneCore);
  for (auto _ : state) {
    auto host = paced_host("");
    if (!host) {
      state.SkipWithError("virtual host");
      return;
    }
    auto engine = engine_start(host, {}, nullptr);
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
    {
      Load busy(static_cast<int>(state.range(0)));
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    const auto end = e.state();
    state.counters["underruns"] = static_cast<double>(end.underruns);
    state.counters["playing"] = end.playing ? 1.0 : 0.0;
    state.counters["position"] = end.position;
    if (end.error) state.SetLabel(end.error->code + " " + end.error->detail);
  }
  state.counters["priority"] = priority_held();
  limit_thread_priority(ThreadPriority::RoundRobin);
}

// The tone of the drag's tracks: high enough for 20 ms windows to tell semitones apart.
constexpr int kDragTone = 1760;

const fs::path& drag_file(int tracks) {
  static std::map<int, fs::path> made;
  auto& p = made[tracks];
  if (p.empty()) {
    p = fixtures() / numbered("drag", tracks, ".wav");
    // Every track the same tone, in phase: the mix peaks at about 0.3 whatever the count.
    const int gain = -static_cast<int>(std::lround(10.5 + 20.0 * std::log10(static_cast<double>(tracks))));
    zv::bench::sox_tone_fixture(p, {kFileRate, 12, {kDragTone}, false, gain});
  }
  return p;
}

int semitones_at(const std::vector<float>& out, std::size_t from, std::size_t len) {
  return zv::audio::testing::strongest_semitone(out, from, len, kDragTone, kOutRate);
}

void BM_PitchDrag(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  const fs::path wav = folder() / "drag-out.wav";
  double quiet = 0, between = 0, underruns = 0, cpu = 0, played = 0;
  for (auto _ : state) {
    fs::remove(wav);
    auto host = paced_host(wav.string());
    auto engine = engine_start(host, {}, nullptr);
    std::vector<TrackLoad> loads(tracks, TrackLoad{std::nullopt, drag_file(tracks).string()});
    if (!host || !engine.ok() || !engine.value()->load(loads, false).ok()) {
      state.SkipWithError("load failed");
      return;
    }
    auto& e = *engine.value();
    e.set_speed_pitch(1.0, -7.0);
    e.play();
    // A set that has played a while, as a musician's has before reaching for the slider.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int st = -6; st <= 0; ++st) {
      if (st > -6) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      e.set_speed_pitch(1.0, st);
      e.set_mastering(zv::dsp::Mastering{});
    }
    // The device file's length now, less one buffer (a buffer is written as it is handed to the device).
    const auto written = static_cast<std::size_t>(fs::file_size(wav));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    underruns += static_cast<double>(e.state().underruns);
    cpu += process_cpu_seconds() - cpu0;
    played += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto device = device_file(std::move(engine.value()), wav);
    if (!device) {
      state.SkipWithError("device file");
      return;
    }
    const auto& out = device->samples;
    const std::size_t change = device->frames_at(written);

    // The first 20 ms window from which every window carries the last value (2.5 ms steps).
    constexpr std::size_t kWindow = kOutRate / 50, kStep = kOutRate / 400;
    const std::size_t end = out.size() / 2 - kOutRate / 10;
    std::size_t heard = end;
    for (std::size_t w = end - kWindow; w > change && semitones_at(out, w, kWindow) == 0; w -= kStep)
      heard = w;
    const double latency =
        (static_cast<double>(heard + kWindow / 2) - static_cast<double>(change)) / kOutRate;
    state.SetIterationTime(std::max(latency, 0.0));

    // Values other than the one before the end of the drag and the last, after the last edit.
    const int before = semitones_at(out, change - kWindow, kWindow);
    for (std::size_t w = change; w + kWindow <= heard; w += kWindow) {
      const int s = semitones_at(out, w, kWindow);
      if (s != before && s != 0) between += 1;
    }
    // Quiet windows from the first edit's time to the end (windows of exact silence are a paced clock the
    // machine missed: the device's, not the engine's).
    const std::size_t from = change - kOutRate / 2, q = kOutRate / 100;
    double level = 0;
    for (std::size_t i = from - kOutRate / 2; i < from; ++i) level += out[2 * i] * out[2 * i];
    level = std::sqrt(level / (kOutRate / 2));
    for (std::size_t w = from; w + q <= end; w += q / 2) {
      double en = 0;
      bool zero = true;
      for (std::size_t i = w; i < w + q; ++i) {
        en += out[2 * i] * out[2 * i];
        zero = zero && out[2 * i] == 0.0f;
      }
      if (!zero && std::sqrt(en / q) < 0.25 * level) quiet += 1;
    }
  }
  state.counters["quiet"] = quiet;
  state.counters["between"] = between;
  state.counters["underruns"] = underruns;
  state.counters["cores"] = played > 0 ? cpu / played : 0.0;
}

// Where the target's audio starts in `out` at or after frame `from`: the first place where the frames
// 10 ms in (past the gain ramp) match the file read from the target at the device's rate; `out.size()`
// when none within two seconds does.
std::size_t heard_at(const std::vector<float>& out, std::size_t from, const fs::path& file, double target) {
  constexpr std::size_t kSkip = kOutRate / 100, kLen = 2048;
  auto src = source_open_resampled(file, kOutRate);
  if (!src.ok() ||
      !source_seek_resampled(src.value(), static_cast<std::uint64_t>(std::llround(target * kOutRate))).ok())
    return out.size();
  std::vector<float> ref(2 * (kSkip + kLen));
  auto got = source_read_resampled(src.value(), ref);
  if (!got.ok() || got.value() < kSkip + kLen) return out.size();
  double er = 0;
  for (std::size_t k = 0; k < kLen; ++k) er += double(ref[2 * (kSkip + k)]) * ref[2 * (kSkip + k)];
  const std::size_t frames = out.size() / 2;
  for (std::size_t o = from; o + kSkip + kLen < frames && o < from + 2 * kOutRate; ++o) {
    double c = 0, eo = 0;
    for (std::size_t k = 0; k < kLen; ++k) {
      const double x = out[2 * (o + kSkip + k)];
      c += x * ref[2 * (kSkip + k)];
      eo += x * x;
    }
    if (eo > 0 && er > 0 && c / std::sqrt(eo * er) > 0.95) return o;
  }
  return out.size();
}

// Args: the file (0: MP3, 1: ADTS), whether the engine and this thread share one core.
void BM_FarSeekWhilePlaying(benchmark::State& state) {
  const zv::bench::LongFile& f = state.range(0) == 0 ? zv::bench::kLongMp3 : zv::bench::kLongAdts;
  const fs::path file = zv::bench::file_of(f);
  const OneCore pinned(state.range(1) != 0);
  const fs::path wav = folder() / "seek-out.wav";
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double heard_first = 0, heard_later = 0, reported = 0, gap = 0;
  for (auto _ : state) {
    fs::remove(wav);
    auto host = paced_host(wav.string());
    auto engine = engine_start(host, {}, nullptr);
    if (!host || !engine.ok() ||
        !engine.value()->load({TrackLoad{std::nullopt, file.string()}}, false).ok()) {
      state.SkipWithError("load failed");
      return;
    }
    auto& e = *engine.value();
    e.play();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    struct Seek {
      double target;
      std::size_t bytes;  // of the device file when it was sent
    };
    std::vector<Seek> seeks;
    for (const double where : {0.99, 0.13, 0.55, 0.92}) {
      const double target = where * f.seconds;
      seeks.push_back({target, static_cast<std::size_t>(fs::file_size(wav))});
      const auto sent = Clock::now();
      e.seek(target);
      std::optional<Clock::duration> shown;
      for (auto last = Clock::now(); Clock::now() - sent < std::chrono::milliseconds(400);) {
        const EngineSnapshot s = e.state();
        const auto now = Clock::now();
        gap = std::max(gap, ms(now - last));
        last = now;
        if (!shown && std::fabs(s.position - target) < 0.5) shown = now - sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      reported = std::max(reported, shown ? ms(*shown) : 400.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const auto device = device_file(std::move(engine.value()), wav);
    if (!device) {
      state.SkipWithError("device file");
      return;
    }
    const auto& out = device->samples;
    for (std::size_t i = 0; i < seeks.size(); ++i) {
      const std::size_t written = device->frames_at(seeks[i].bytes);
      const std::size_t at = heard_at(out, written, file, seeks[i].target);
      const double latency = 1000.0 * (static_cast<double>(at) - static_cast<double>(written)) / kOutRate;
      (i == 0 ? heard_first : heard_later) = std::max(i == 0 ? heard_first : heard_later, latency);
    }
  }
  state.counters["heard_first"] = heard_first;
  state.counters["heard_later"] = heard_later;
  state.counters["reported"] = reported;
  state.counters["answer_gap"] = gap;
}

// Real time: the pump's workers do most of its work, off the benchmark's thread.
BENCHMARK(BM_ControlPumpBypass)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ControlPumpStretched)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReferenceSoxr8Tracks)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// The one-track cases, the same for the pump and the bare libraries: 1.25x, +3 and -3 semitones, a stereo
// track and one with equal channels.
void one_track_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"speed", "st", "channels"});
  for (int channels : {2, 1})
    for (auto [speed, st] : {std::pair{125, 0}, std::pair{100, 3}, std::pair{100, -3}})
      b->Args({speed, st, channels});
}
BENCHMARK(BM_PumpOneStretchedTrack)
    ->Apply(one_track_cases)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_BareLibrariesOneTrack)
    ->Apply(one_track_cases)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_RealPace60s)
    ->ArgNames({"loaded", "priority"})
    ->Args({kIdle, 2})
    ->Args({kOtherSession, 2})
    ->Args({kOtherSession, 0})
    ->Args({kOneCore, 2})
    ->Args({kOneCore, 1})
    ->Args({kOneCore, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_FarSeekWhilePlaying)
    ->ArgNames({"adts", "one_core"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchDrag)
    ->ArgName("tracks")
    ->Arg(5)
    ->Arg(33)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
