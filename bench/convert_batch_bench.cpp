// The "convert.batch" job measured side by side with its reference in the same run: 100 one-second
// WAV files (ZV_BENCH_FILES to change) to MP3 at 192 kbit/s through a real job manager, against a shell
// loop running Debian's ffmpeg on each file with the same encoder settings (target: at most 1.1 times
// the loop's time). Both write into a fresh folder per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/src/convert/batch_job.h"
#include "app/src/convert/convert_state.h"
#include "bench/job_bench.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

fs::path bench_root() {
  return bench::bench_root("zv-convert-bench");
}

int file_count() {
  const char* n = std::getenv("ZV_BENCH_FILES");
  return n ? std::max(1, std::atoi(n)) : 100;
}

// The sources, made once per run with Debian's ffmpeg: one second of a tone each, 44.1 kHz stereo.
const std::vector<std::string>& sources() {
  static const std::vector<std::string> files = [] {
    const fs::path dir = bench_root() / "src";
    fs::create_directories(dir);
    const std::string first = (dir / "f0.wav").string();
    if (std::system(
            ("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -y '" +
             first + "'")
                .c_str()) != 0)
      std::abort();
    std::vector<std::string> out{first};
    for (int i = 1; i < file_count(); ++i) {
      // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
      std::string name = "f";
      name += std::to_string(i);
      name += ".wav";
      const fs::path p = dir / name;
      fs::copy_file(first, p, fs::copy_options::overwrite_existing);
      out.push_back(p.string());
    }
    return out;
  }();
  return files;
}

fs::path fresh_folder(const char* name) {
  const fs::path p = bench_root() / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_BatchJob(benchmark::State& st) {
  // No installed build: the job runs the system's ffmpeg, as the loop does.
  const ConvertState convert = ffmpeg_state_new(bench_root() / "ffmpeg", ChangeNotifier());
  ConvertOptions mp3;
  mp3.codec = Codec::Mp3;
  mp3.bitrate = 192;
  for (auto _ : st) {
    st.PauseTiming();
    const fs::path out = fresh_folder("job-out");
    const fs::path data = fresh_folder("job-data");
    auto task = convert_batch_job_spec(convert, ConvertRequest{sources(), mp3, out.string()});
    if (!task.ok()) std::abort();
    st.ResumeTiming();
    bench::run_job_to_done(std::move(task).value(), data);
  }
  st.counters["files"] = static_cast<double>(sources().size());
}

void BM_ShellLoopOfFfmpeg(benchmark::State& st) {
  (void)sources();
  const std::string src = (bench_root() / "src").string();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string out = fresh_folder("loop-out").string();
    const std::string cmd =
        "for f in '" + src + "'/*.wav; do b=$(basename \"$f\" .wav); " +
        "ffmpeg -hide_banner -nostdin -v error -y -i \"$f\" -map 0:a:0 -c:a libmp3lame -b:a 192k " +
        "-id3v2_version 3 -f mp3 '" + out + "'/\"$b\".mp3 || exit 1; done";
    st.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  st.counters["files"] = static_cast<double>(sources().size());
}

BENCHMARK(BM_ShellLoopOfFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchJob)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
