// Speed of the music analyses, as real-time factors ("realtime" = seconds of audio analysed per CPU
// second, one core): the feature analyzer on 30 s of generated music (goal >= 400x), the whole-song
// analyzer on a generated five-minute song (A B A B C B form; goal >= 150x), in mono and in a stereo
// version whose channels differ (chord notes and clicks panned apart, which codecs cannot fold into one
// channel), each also decoded from MP3 and from 16-bit FLAC and analysed in one pass as the library's
// music job does it, the loop analyzer
// (goal >= 150x), and the chord and structure steps on that song's collected frames. None has a reference
// library: the goals are absolute; the decoded rows show what decoding adds. The song run also prints how
// far the found section boundaries lie from the true ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/music_signal.h"
#include "zorvane-audio/src/source/audio_source.h"

#include "zorvane-dsp/src/analysis/feature_analyzer.h"
#include "zorvane-dsp/src/chords/chords.h"
#include "zorvane-dsp/src/loops/loop_analyzer.h"
#include "zorvane-dsp/src/music/music_analyzer.h"
#include "zorvane-dsp/src/music/song_structure.h"

namespace {

constexpr double kRate = 44100.0;

// A chord pad, a bass line and clicks at 120 BPM: every stage of the analyzer does real work.
std::vector<float> programme(double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5);
    double v = 0.2 * (std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t) +
                      std::sin(2 * M_PI * 392.0 * t));
    v += 0.3 * std::sin(2 * M_PI * 65.41 * t);
    v += 0.5 * std::exp(-beat * 300.0) * std::sin(2 * M_PI * 2000.0 * beat);
    s[2 * i] = static_cast<float>(v);
    s[2 * i + 1] = static_cast<float>(0.9 * v);
  }
  return s;
}

// Section types of the generated song: a chord loop, a harmonic roll-off (timbre) and a level.
struct SectionType {
  std::vector<std::vector<int>> chords;  // MIDI notes, one chord per 2 s
  double rolloff;                        // weight of harmonic h is rolloff^(h-1)
  double gain;
};

const std::vector<SectionType> kTypes = {
    {{{48, 60, 64, 67}, {45, 57, 60, 64}, {41, 53, 57, 60}, {43, 55, 59, 62}}, 0.3, 0.05},    // A: verse
    {{{41, 65, 69, 72}, {43, 67, 71, 74}, {48, 64, 67, 72}, {48, 64, 67, 72}}, 0.8, 0.09},    // B: chorus
    {{{50, 62, 65, 69}, {52, 64, 67, 71}, {50, 62, 65, 69}, {45, 61, 64, 69}}, 0.55, 0.035},  // C: bridge
};
const std::vector<int> kForm = {0, 1, 0, 1, 2, 1};
constexpr double kSection = 50.0;

// Mono (both channels the same), or `wide`: every chord note and the click at a pan of its own, the sum
// of the two channels the mono song's at 0.8 times its level.
std::vector<float> song(bool wide) {
  const size_t frames = static_cast<size_t>(kForm.size() * kSection * kRate);
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const SectionType& ty = kTypes[static_cast<size_t>(kForm[static_cast<size_t>(t / kSection)])];
    // Each section starts its chord loop afresh, as songs do.
    const auto& chord = ty.chords[static_cast<size_t>(std::fmod(t, kSection) / 2.0) % ty.chords.size()];
    double l = 0.0, r = 0.0;
    for (std::size_t n = 0; n < chord.size(); ++n) {
      const double f = 440.0 * std::pow(2.0, (chord[n] - 69) / 12.0);
      double w = 1.0, v = 0.0;
      for (int h = 1; h <= 4; ++h, w *= ty.rolloff) v += w * std::sin(2 * M_PI * f * h * t);
      const double pan =
          wide ? 0.15 + 0.7 * static_cast<double>(n) / static_cast<double>(chord.size() - 1) : 0.5;
      l += 2 * (1 - pan) * v;
      r += 2 * pan * v;
    }
    const double beat = std::fmod(t, 0.5);
    const double click = 0.3 * std::exp(-beat * 300.0) * std::sin(2 * M_PI * 2500.0 * beat);
    // Panned apart, a channel peaks higher than the mono song: 0.8 keeps it below full scale.
    const double level = wide ? 0.8 : 1.0;
    s[2 * i] = static_cast<float>(level * (ty.gain * l + (wide ? 0.6 : 1.0) * click));
    s[2 * i + 1] = static_cast<float>(level * (ty.gain * r + (wide ? 1.4 : 1.0) * click));
  }
  return s;
}

void push_blocks(std::span<const float> s, auto&& push) {
  const size_t block = 2 * 4096;
  for (size_t i = 0; i < s.size(); i += block) push(s.subspan(i, std::min(block, s.size() - i)));
}

void feature_run(benchmark::State& state, bool keep_frames) {
  const std::vector<float> s = programme(30.0);
  for (auto _ : state) {
    zv::dsp::FeatureAnalyzer a = zv::dsp::feature_analyzer_new(44100, 2);
    if (keep_frames) a = zv::dsp::feature_analyzer_keep_frames(std::move(a));
    push_blocks(s, [&](std::span<const float> b) { zv::dsp::feature_analyzer_push(a, b); });
    auto r = zv::dsp::feature_analyzer_bpm_key(std::move(a));
    benchmark::DoNotOptimize(r);
  }
  state.counters["realtime"] =
      benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FeatureAnalyzer(benchmark::State& state) {
  feature_run(state, false);
}
void BM_FeatureAnalyzerKeepFrames(benchmark::State& state) {
  feature_run(state, true);
}

const std::vector<float>& the_song(bool wide = false) {
  static const std::vector<float> mono = song(false);
  if (!wide) return mono;
  static const std::vector<float> stereo = song(true);
  return stereo;
}

zv::dsp::MusicAnalyzer fed_music_analyzer(bool wide = false) {
  auto a = std::move(zv::dsp::music_analyzer_new(44100)).value();
  push_blocks(the_song(wide), [&](std::span<const float> b) { zv::dsp::music_analyzer_push(a, b); });
  return a;
}

void report_sections(const zv::dsp::MusicReportValues& r, bool wide) {
  std::fprintf(stderr, "%s song form A B A B C B, true boundaries every %.0f s; found sections:\n",
               wide ? "stereo" : "mono", kSection);
  for (const auto& s : r.sections) {
    const double nearest = std::round(s.start / kSection) * kSection;
    std::fprintf(stderr, "  %6.1f-%6.1f part %u role %s (start %+.1f s from %.0f)\n", s.start, s.end, s.part,
                 s.role ? std::string(zv::dsp::section_role_name(*s.role)).c_str() : "-", s.start - nearest,
                 nearest);
  }
  std::fprintf(stderr, "  bpm %.1f, key %d, %zu chord segments\n", r.bpm.value_or(0.0),
               r.key ? zv::dsp::musical_key_number(*r.key) : -1, r.chords.size());
}

// Argument: 0 mono, 1 the stereo version.
void BM_MusicAnalyzerFiveMinutes(benchmark::State& state) {
  const double seconds = kForm.size() * kSection;
  const bool wide = state.range(0) != 0;
  the_song(wide);  // generated once, outside the timing
  bool reported = false;
  for (auto _ : state) {
    auto r = zv::dsp::music_analyzer_finish(fed_music_analyzer(wide));
    if (!reported && r.ok()) {
      report_sections(r.value(), wide);
      reported = true;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The song as a file: MP3 (format 0) or 16-bit FLAC (1), made once in a temporary folder.
std::filesystem::path song_file(int format, bool wide) {
  static const char* const kNames[2][2] = {{"song-v1.mp3", "song-v1.flac"},
                                           {"song-wide-v2.mp3", "song-wide-v2.flac"}};
  static const char* const kArgs[] = {"-c:a libmp3lame -b:a 192k", "-c:a flac -sample_fmt s16"};
  const zv::bench::FixtureFormat probe{format == 0 ? "mp3" : "flac", format == 0 ? "" : "s16",
                                       kForm.size() * kSection};
  const auto dir = std::filesystem::temp_directory_path() / "zv-analysis-bench";
  std::filesystem::create_directories(dir);
  const auto path = dir / kNames[wide][format];
  if (!zv::bench::fixture_matches(path, probe)) {
    if (!zv::bench::encode_fixture(path, the_song(wide), kArgs[format]) ||
        !zv::bench::fixture_matches(path, probe))
      std::abort();
  }
  return path;
}

void BM_MusicAnalyzerDecodedFiveMinutes(benchmark::State& state) {
  const auto path = song_file(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::vector<float> block;
  for (auto _ : state) {
    auto src = zv::audio::source_open(path);
    if (!src.ok()) std::abort();
    auto a = std::move(zv::dsp::music_analyzer_new(src.value().description().sample_rate)).value();
    for (;;) {
      block.clear();
      auto more = zv::audio::source_read_block(src.value(), block);
      if (!more.ok() || !more.value()) break;
      zv::dsp::music_analyzer_push(a, block);
    }
    auto r = zv::dsp::music_analyzer_finish(std::move(a));
    benchmark::DoNotOptimize(r);
  }
  state.counters["realtime"] = benchmark::Counter(
      kForm.size() * kSection * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ChordsOfFiveMinutes(benchmark::State& state) {
  const zv::dsp::MusicAnalyzer a = fed_music_analyzer();
  for (auto _ : state) {
    auto c = zv::dsp::feature_analyzer_chords(a.features, 300.0);
    benchmark::DoNotOptimize(c);
  }
  state.counters["realtime"] =
      benchmark::Counter(300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StructureOfFiveMinutes(benchmark::State& state) {
  const zv::dsp::MusicAnalyzer a = fed_music_analyzer();
  const double R = a.features.analysis_rate;
  for (auto _ : state) {
    auto s =
        zv::dsp::song_structure_sections(a.band_seconds, a.features.chroma12, 1024.0 / R, 1536.0 / R, 300.0);
    benchmark::DoNotOptimize(s);
  }
  state.counters["realtime"] =
      benchmark::Counter(300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoopAnalyzer(benchmark::State& state) {
  const std::vector<float> s = programme(30.0);
  for (auto _ : state) {
    zv::dsp::LoopAnalyzer a = zv::dsp::loop_analyzer_new(44100);
    push_blocks(s, [&](std::span<const float> b) { zv::dsp::loop_analyzer_push(a, b); });
    auto r = zv::dsp::loop_analyzer_finish(std::move(a));
    benchmark::DoNotOptimize(r);
  }
  state.counters["realtime"] =
      benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LoopAnalyzer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureAnalyzer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureAnalyzerKeepFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicAnalyzerFiveMinutes)
    ->ArgName("wide")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Format 0: MP3; 1: 16-bit FLAC.
BENCHMARK(BM_MusicAnalyzerDecodedFiveMinutes)
    ->ArgNames({"format", "wide"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ChordsOfFiveMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructureOfFiveMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
