// The runner against scripts standing for ffmpeg, and the transcoder against Debian's ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/src/convert/ffmpeg_run.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_test_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

std::string outcome(const AppResult<void>& r) {
  return r.ok() ? "ok" : json_write(apperror_to_json_value(r.error()));
}

TEST(FfmpegRun, ParsesTheDuration) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"  Duration: 00:03:25.12, start: 0.000000, bitrate: 320 kb/s", 205.12},
      {"Duration: 01:00:00.00, start: 0.000000", 3600.0},
      {"Duration: 12:34", std::nullopt},
      {"  Duration: N/A, bitrate: N/A", std::nullopt},
      {"Stream #0:0: Audio: pcm_s16le", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    auto got = ffmpeg_parse_duration(line);
    ASSERT_EQ(got.has_value(), want.has_value()) << line;
    if (want) {
      EXPECT_NEAR(*got, *want, 1e-9) << line;
    }
  }
}

struct Script {
  testing::TempDir dir;
  fs::path exe;
  explicit Script(const std::string& body) : exe(dir.path() / "ffmpeg") {
    write_test_file(exe, "#!/bin/sh\n" + body, 0755);
  }
};

TEST(FfmpegRun, ProgressIsScaledAndBadLinesDoNotStopTheReaders) {
  // Duration 10 s on the log; progress lines with noise, a line that is not UTF-8, a negative time and a
  // time past the end; then a large log so that the pipes fill if they were not drained.
  Script s(
      "printf '  Duration: 00:00:10.00, start: 0.0\\n' >&2\n"
      "sleep 0.2\n"
      "printf 'progress=continue\\nout_time_us=N/A\\n\\377\\376 "
      "bad\\nout_time_us=-23220\\nout_time_us=5000000\\n'\n"
      "printf 'out_time_us=20000000\\n'\n"
      "i=0; while [ $i -lt 2000 ]; do echo \"log line $i with some text to fill the pipe\" >&2; "
      "echo \"out_time_us=5000000\"; i=$((i+1)); done\n"
      "exit 0\n");
  std::vector<double> seen;
  auto r = ffmpeg_run_with_progress(
      s.exe, {}, [] { return false; }, [&](double f) { seen.push_back(f); });
  EXPECT_EQ(outcome(r), "ok");
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], 0.0);
  EXPECT_EQ(seen[1], 0.5);
  EXPECT_EQ(seen[2], 1.0);
  EXPECT_EQ(seen.size(), 2003u);
}

TEST(FfmpegRun, OutcomesOfTheChild) {
  std::string long_log;
  for (int i = 0; i < 300; ++i) long_log += "echo 'noise line number " + std::to_string(i) + " é' >&2\n";
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"echo '  Duration: N/A' >&2\necho out_time_us=100\nexit 0\n", "ok"},
      {"exit 3\n", R"({"code":"convert.ffmpegFailed","params":{"detail":""}})"},
      {long_log + "echo '  Invalid data found when processing input  ' >&2\necho '' >&2\nexit 1\n",
       R"({"code":"convert.ffmpegFailed","params":{"detail":"Invalid data found when processing input"}})"},
      // A full disk, as ffmpeg 5 words it: packets refused, then its last word.
      {"echo 'av_interleaved_write_frame(): No space left on device' >&2\n"
       "echo 'Error writing trailer of file:/x/a.flac: No space left on device' >&2\n"
       "echo 'Conversion failed!' >&2\nexit 1\n",
       R"j({"code":"export.writeFailed","params":{"detail":"No space left on device (os error 28)"}})j"},
      // Only the trailer and the closing failed: ffmpeg 5 ends with 0, its output cut short.
      {"echo 'Error writing trailer of file:/x/a.mp3: No space left on device' >&2\n"
       "echo 'Error closing file file:/x/a.mp3: No space left on device' >&2\nexit 0\n",
       R"j({"code":"export.writeFailed","params":{"detail":"No space left on device (os error 28)"}})j"},
      // Later versions, behind the muxer's prefix.
      {"echo '[out#0/mp3 @ 0x55d0c8] Error writing trailer: Disk quota exceeded' >&2\nexit 0\n",
       R"j({"code":"export.writeFailed","params":{"detail":"Disk quota exceeded (os error 122)"}})j"},
      {"echo '[out#0/flac @ 0x55d0c8] Error submitting a packet to the muxer: File too large' >&2\nexit 1\n",
       R"j({"code":"export.writeFailed","params":{"detail":"File too large (os error 27)"}})j"},
      // A failure to read the input is not one to write: ffmpeg's own last word stays.
      {"echo 'file:/x/a.wav: Input/output error' >&2\necho 'Error closing file: nothing known' >&2\n"
       "echo 'Conversion failed!' >&2\nexit 1\n",
       R"({"code":"convert.ffmpegFailed","params":{"detail":"Conversion failed!"}})"},
  };
  for (const auto& c : cases) {
    Script s(c.body);
    EXPECT_EQ(outcome(ffmpeg_run_with_progress(s.exe, {}, [] { return false; }, {})), c.want) << c.body;
  }
  testing::TempDir none;
  auto missing = ffmpeg_run_with_progress(none.path() / "ffmpeg", {}, [] { return false; }, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "convert.spawnFailed");
}

TEST(FfmpegRun, CancelEndsTheWholeGroup) {
  testing::TempDir tmp;
  const fs::path pidfile = tmp.path() / "pid";
  // The script starts a child of its own that would outlive it, then says nothing at all.
  Script s("sleep 300 & echo $! > '" + pidfile.string() + "'\nwait\n");
  std::atomic<bool> cancel = false;
  std::thread later([&] {
    for (int i = 0; i < 200 && !fs::exists(pidfile); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  auto r = ffmpeg_run_with_progress(s.exe, {}, [&] { return cancel.load(); }, {});
  later.join();
  EXPECT_EQ(outcome(r), R"({"code":"jobs.cancelled","params":{}})");
  std::ifstream in(pidfile);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the grandchild outlived the cancel";
}

bool tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether a part file of a transcode is left in the folder.
bool part_left(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().native().ends_with(".zorvane-part")) return true;
  return false;
}

TEST(FfmpegTranscode, EncodesThroughAPartialFileAndKeepsTheOldOutputOnFailure) {
  if (!tool("ffmpeg") || !tool("ffprobe")) GTEST_SKIP() << "Debian's ffmpeg is installed by scripts/setup";
  const fs::path ffmpeg = run_text("command -v ffmpeg");
  testing::TempDir tmp;
  const fs::path wav = tmp.path() / "sine ï.wav";
  ASSERT_EQ(std::system(
                ("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -ac 2 -y '" + wav.string() + "'")
                    .c_str()),
            0);

  const fs::path mp3 = tmp.path() / "out é.mp3";
  std::vector<double> seen;
  ConvertOptions o{Codec::Mp3, 192, 44100, Depth::S16, Channels::Mono, 5};
  ASSERT_EQ(outcome(ffmpeg_transcode_to(
                ffmpeg, wav, mp3, o, false, [] { return false; }, [&](double f) { seen.push_back(f); })),
            "ok");
  EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" +
                     mp3.string() + "'"),
            "mp3,1");
  EXPECT_FALSE(part_left(tmp.path()));
  EXPECT_FALSE(seen.empty());
  for (double f : seen) EXPECT_TRUE(f >= 0 && f <= 1) << f;

  // A WAV cover can't be written: with the cover asked, the second run without it succeeds.
  const fs::path flac = tmp.path() / "proxy.flac";
  ASSERT_EQ(
      outcome(ffmpeg_transcode_to(ffmpeg, mp3, flac, ffmpeg_proxy_options(), true, [] { return false; }, {})),
      "ok");
  EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,bits_per_raw_sample -of csv=p=0 '" +
                     flac.string() + "'"),
            "flac,24");

  // A failed run leaves the output as it was and no partial file.
  write_test_file(tmp.path() / "not-audio.wav", "not audio");
  write_test_file(tmp.path() / "kept.mp3", "old");
  auto failed = ffmpeg_transcode_to(ffmpeg, tmp.path() / "not-audio.wav", tmp.path() / "kept.mp3", o, true,
                                    [] { return false; }, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "convert.ffmpegFailed");
  std::ifstream kept(tmp.path() / "kept.mp3");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "old");
  EXPECT_FALSE(part_left(tmp.path()));
}

// The output's folder renamed while ffmpeg writes (or its name then given to a link to another folder):
// the encoding fails, naming the output and the folder asked for as a full disk's failure does, and
// nothing of it stays, neither where the folder went nor where the name now leads. The script standing
// for ffmpeg writes its output, then moves the folder itself.
TEST(FfmpegTranscode, AFolderMovedUnderTheEncodingNamesTheOutputAndKeepsNothingOfIt) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    testing::TempDir tmp;
    const fs::path dest = tmp.path() / "sorties";
    const fs::path moved = tmp.path() / "déplacées";
    const fs::path elsewhere = tmp.path() / "ailleurs";
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    write_test_file(tmp.path() / "mix.wav", "RIFF");
    Script s("for a; do out=\"$a\"; done\nprintf encoded > \"${out#file:}\"\nmv '" + dest.string() + "' '" +
             moved.string() + "'\n" +
             (link ? "ln -s '" + elsewhere.string() + "' '" + dest.string() + "'\n" : std::string()) +
             "exit 0\n");
    const ConvertOptions o{Codec::Mp3, 192, 44100, Depth::S16, Channels::Keep, 5};
    EXPECT_EQ(outcome(ffmpeg_transcode_to(s.exe, tmp.path() / "mix.wav", dest / "mix.mp3", o, true,
                                          [] { return false; }, {})),
              R"({"code":"export.writeFailed","params":{"detail":"« mix.mp3 » dans le dossier )" +
                  dest.string() + R"j( : No such file or directory (os error 2)"}})j");
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

}  // namespace
}  // namespace zv
