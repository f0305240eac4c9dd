// Project renders through the real program: the mix file and its log, the checks made before a job
// exists, the per-track files with their free names, and the retry of a render from its stored
// parameters.
#include <cmath>
#include <cstring>
#include <functional>
#include <regex>

#include "app/src/project/tests/headless/project_jobs_fixture.h"
#include "testing/needs_test_hooks.h"

namespace zv {
namespace {
using namespace testing;

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The stereo samples FFmpeg decodes `file` to, through the raw file `raw`.
std::vector<float> f32_samples(const fs::path& file, const fs::path& raw, const std::string& filter = "") {
  EXPECT_EQ(run("ffmpeg -nostdin -y -v error -i " + quoted(file.string()) + " " + filter +
                " -f f32le -ac 2 " + quoted(raw.string()))
                .first,
            0)
      << file;
  const std::string bytes = read_text(raw);
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

class ProjectRenderHeadless : public ProjectJobsHeadless {
 protected:
  JsonValue render_args(const fs::path& folder, const std::string& dest, const char* format = "pcm24",
                        std::uint32_t rate = 48000) {
    return obj({{"path", JsonValue(folder.string())},
                {"dest", JsonValue(dest)},
                {"format", JsonValue(format)},
                {"rate", JsonValue(rate)}});
  }

  // A project of three minutes with a large file in its media (sparse: it costs no disk), which keeps an
  // archive busy long after a pause has landed.
  fs::path long_project() {
    write_wav(media / "long.wav", 180.0, 440.0, 0.5, 1);
    const fs::path folder = project("Demo", {media / "long.wav"});
    fs::create_directories(folder / "media");
    std::ofstream(folder / "media" / "prise.wav").close();
    fs::resize_file(folder / "media" / "prise.wav", 256u << 20);
    return folder;
  }

  // The jobs that write into a folder for a while: the mix, the track files, an archive with its sources
  // and, where ffmpeg is found, an encoded mix. Each is given the folder it writes into; `file` is the
  // file of that folder it writes first, which a failure of a render names (an archive's failures name
  // no file).
  struct WritingJob {
    const char* what;
    std::string cmd;
    std::function<JsonValue(const fs::path& dest)> args;
    std::string file;
  };
  std::vector<WritingJob> writing_jobs(const fs::path& folder) {
    std::vector<WritingJob> jobs = {
        {"mix", "project_render",
         [this, folder](const fs::path& d) { return render_args(folder, (d / "mix.wav").string()); },
         "mix.wav"},
        {"tracks", "project_render_tracks",
         [this, folder](const fs::path& d) { return render_args(folder, d.string()); }, "long.wav"},
        {"archive", "project_export",
         [folder](const fs::path& d) {
           return obj({{"path", JsonValue(folder.string())},
                       {"dest", JsonValue((d / "demo.zip").string())},
                       {"withSources", JsonValue(true)}});
         },
         ""},
    };
    if (run("command -v ffmpeg").first == 0) {
      jobs.push_back({"encoded mix", "project_render",
                      [this, folder](const fs::path& d) {
                        JsonValue encoded = render_args(folder, (d / "mix.mp3").string(), "pcm16");
                        encoded.set("encode", mp3_options());
                        return encoded;
                      },
                      "mix.mp3"});
    }
    return jobs;
  }

  // Starts a job and holds it paused at a checkpoint once it has begun to write into `dest`. A job may
  // pause before its first write (an archive hashes its outside sources first): it is let go a moment at
  // a time until it has. False when it never wrote.
  bool start_held_once_written(const WritingJob& job, const fs::path& dest, std::int64_t& id) {
    id = start(job.cmd, job.args(dest));
    const std::int64_t want = id;
    if (!current().wait_event("jobs:update", 60s, [want](const JsonValue& v) {
          return num(*v.find("id")) == want && v.find("state")->as_string() == "running";
        }))
      return false;
    ok("job_pause", obj({{"id", JsonValue(id)}}));
    for (int i = 0; i < 600 && listing(dest).empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      if (!listing(dest).empty()) break;
      ok("job_resume", obj({{"id", JsonValue(id)}}));
      std::this_thread::sleep_for(5ms);
      ok("job_pause", obj({{"id", JsonValue(id)}}));
    }
    return !listing(dest).empty();
  }
};

TEST_F(ProjectRenderHeadless, MixIsAStereoWavOfTheProjectsLength) {
  write_wav(media / "la.wav", 2.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  const fs::path dest = out / "mix.wav";
  const std::int64_t job = start("project_render", render_args(folder, dest.string()));
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  const std::string wav = read_text(dest);
  ASSERT_GE(wav.size(), 68u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 16), 40u);  // the extensible format chunk: a 68-byte header
  EXPECT_EQ(static_cast<unsigned char>(wav[20]) | static_cast<unsigned char>(wav[21]) << 8, 0xFFFE);
  EXPECT_EQ(wav.substr(60, 4), "data");
  EXPECT_EQ(le32(wav, 64), 96000u * 2 * 3);  // 96,000 stereo frames of 24 bits
  EXPECT_EQ(wav.size(), 68u + 96000u * 2 * 3);
  const auto log = log_of(job);
  ASSERT_EQ(log.size(), 1u);
  const std::regex done(R"re(info export\.done \{"duration":"2","path":"([^"]*)","peakDb":"-?\d+\.\d"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log[0], m, done)) << log[0];
  EXPECT_EQ(m[1].str(), dest.string());
  EXPECT_EQ(listing(out), std::set<std::string>{"mix.wav"});  // no part file left
}

// MP3s at the MPEG-1, 2 and 2.5 rates, with the encoder's tag as LAME writes it by default (at the lower
// rates its delay spans two frames): the render, which seeks its track to 0, is FFmpeg's full decode of
// the file converted to the render's rate, on its timeline to the sample, and as long as the duration the
// import measured.
TEST_F(ProjectRenderHeadless, AnMp3AtAnyRateRendersAsItsFullDecodeForItsImportedDuration) {
  struct Case {
    std::uint32_t rate;
    const char* bitrate;
  };
  constexpr std::uint32_t kRender = 44100;
  for (const Case c : {Case{44100, "128k"}, Case{22050, "64k"}, Case{16000, "48k"}, Case{8000, "24k"}}) {
    const std::string r = std::to_string(c.rate);
    const fs::path mp3 = media / ("bruit-" + r + ".mp3");
    fs::create_directories(media);
    // Noise below 0.3 of the file's rate: where both converters pass it alike, and a frame off is far off.
    const std::string cutoff = std::to_string(c.rate * 3 / 10);
    ASSERT_EQ(run("ffmpeg -nostdin -y -v error -f lavfi -i anoisesrc=d=3:c=white:a=0.3:r=" + r +
                  " -af lowpass=f=" + cutoff + ",lowpass=f=" + cutoff + ",lowpass=f=" + cutoff +
                  " -ac 2 -c:a libmp3lame -b:a " + c.bitrate + " " + quoted(mp3.string()))
                  .first,
              0);
    const std::size_t frames = f32_samples(mp3, out / ("full-" + r + ".f32")).size() / 2;
    // FFmpeg's full decode through libsoxr at the same quality as the program's.
    const std::vector<float> want =
        f32_samples(mp3, out / ("want-" + r + ".f32"),
                    "-af aresample=" + std::to_string(kRender) + ":resampler=soxr:precision=20");

    const fs::path folder = project("Rates " + r, {mp3});
    std::int64_t duration_ms = -1;
    const JsonValue library = ok("library_list");
    for (const auto& row : library.as_array())
      if (fs::path(text_of(row, "path")).filename() == mp3.filename())
        duration_ms = num(*row.find("durationMs"));
    EXPECT_EQ(duration_ms, static_cast<std::int64_t>(std::llround(1000.0 * frames / c.rate)))
        << r << " Hz: the imported duration is the full decode's";

    const fs::path dest = out / ("mix-" + r + ".wav");
    const std::int64_t job = start("project_render", render_args(folder, dest.string(), "float32", kRender));
    ASSERT_EQ(state_of(job), "done") << failure_of(job);
    const std::vector<float> mix = f32_samples(dest, out / ("mix-" + r + ".f32"));
    ASSERT_EQ(mix.size(), want.size()) << r << " Hz: the render's frames against the converted full decode";
    EXPECT_EQ(mix.size() / 2, (frames * kRender + c.rate / 2) / c.rate) << r << " Hz: the render's frames";
    // Block by block: the same converter gives the same samples to within rounding, where a frame off
    // leaves 17% of the signal (at 8 kHz) to 87% (at 44.1 kHz) as difference.
    constexpr std::size_t kBlock = 2048;
    for (std::size_t from = 0; from < mix.size(); from += 2 * kBlock) {
      double e = 0, sig = 0;
      for (std::size_t i = from; i < std::min(mix.size(), from + 2 * kBlock); ++i) {
        e += (double(mix[i]) - want[i]) * (double(mix[i]) - want[i]);
        sig += double(want[i]) * want[i];
      }
      ASSERT_LE(std::sqrt(e), 1e-3 * std::sqrt(sig) + 1e-6)
          << r << " Hz: the render differs from the converted full decode from frame " << from / 2;
    }
  }
}

TEST_F(ProjectRenderHeadless, RevealShowsOnlyTheFileAFinishedMixRenderWrote) {
  ZV_NEEDS_TEST_HOOKS("the reveal log of ZORVANE_TEST_REVEAL_LOG, in place of the file manager");
  ASSERT_EQ(app.close_and_wait(), 0);
  const fs::path shown = app.home() / "reveal.log";
  restart({{"ZORVANE_TEST_REVEAL_LOG", shown.string()}});
  write_wav(media / "la.wav", 0.5, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  const fs::path dest = out / "mix.wav";
  const std::int64_t job = start("project_render", render_args(folder, dest.string()));
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(ok("project_render_reveal", obj({{"id", JsonValue(job)}})), JsonValue());
  EXPECT_EQ(read_text(shown), dest.string() + "\n");

  const std::string missing = R"({"code":"export.outputMissing","params":{}})";
  const std::int64_t tracks = start("project_render_tracks", render_args(folder, out.string()));
  ASSERT_EQ(state_of(tracks), "done") << failure_of(tracks);
  fs::rename(media / "la.wav", media / "ailleurs.wav");
  const std::int64_t failed = start("project_render", render_args(folder, (out / "autre.wav").string()));
  EXPECT_NE(failure_of(failed).find("export.sourceMissing"), std::string::npos);
  for (const std::int64_t id : {tracks, failed, job + 1000})
    EXPECT_EQ(err("project_render_reveal", obj({{"id", JsonValue(id)}})), missing) << id;
  fs::remove(dest);
  EXPECT_EQ(err("project_render_reveal", obj({{"id", JsonValue(job)}})), missing);
  EXPECT_EQ(read_text(shown), dest.string() + "\n");
}

TEST_F(ProjectRenderHeadless, ChecksBeforeAnyJob) {
  // Without an ffmpeg on PATH (Debian's would otherwise be found), so that an encoding has none.
  ASSERT_EQ(app.close_and_wait(), 0);
  restart({{"PATH", "/nonexistent"}});
  write_wav(media / "la.wav", 0.5, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"}, {"Guitare"});
  const std::string source = (media / "la.wav").string();
  const std::size_t jobs = ok("jobs_list").as_array().size();
  auto with = [](JsonValue args, const char* key, JsonValue v) {
    args.set(key, std::move(v));
    return args;
  };
  const std::string mp3 = (out / "mix.mp3").string();
  const struct {
    JsonValue args;
    std::string want;
  } cases[] = {
      {render_args(folder, mp3),
       R"({"code":"export.invalidDest","params":{"ext":"wav","path":")" + mp3 + "\"}}"},
      {render_args(folder, "rel/mix.wav"),
       R"({"code":"export.invalidDest","params":{"ext":"wav","path":"rel/mix.wav"}})"},
      {render_args(folder, (out / "nope" / "mix.wav").string()),
       R"({"code":"export.invalidDest","params":{"ext":"wav","path":")" +
           (out / "nope" / "mix.wav").string() + "\"}}"},
      {render_args(folder, (out / "mix.wav").string(), "pcm24", 22050),
       R"({"code":"export.invalidRate","params":{"rate":"22050"}})"},
      {render_args(folder, source), R"({"code":"export.overwritesSource","params":{"name":"Guitare"}})"},
      // No ffmpeg is installed: an encoding is refused whatever its options.
      {with(render_args(folder, mp3), "encode",
            obj({{"codec", JsonValue("mp3")},
                 {"bitrate", JsonValue(192)},
                 {"sampleRate", JsonValue()},
                 {"depth", JsonValue("s16")},
                 {"channels", JsonValue("keep")},
                 {"compression", JsonValue(5)}})),
       R"({"code":"convert.ffmpegMissing","params":{}})"},
      {render_args(folder.parent_path() / "Absent.zorvane", (out / "mix.wav").string()), "project.notFound"},
  };
  for (const auto& c : cases) {
    const std::string got = err("project_render", c.args);
    if (c.want.front() == '{') {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NE(got.find("\"" + c.want + "\""), std::string::npos) << got;
    }
  }
  // A link to the source is the source.
  fs::create_symlink(source, out / "alias.wav");
  EXPECT_EQ(err("project_render", render_args(folder, (out / "alias.wav").string())),
            R"({"code":"export.overwritesSource","params":{"name":"Guitare"}})");
  EXPECT_EQ(ok("jobs_list").as_array().size(), jobs);

  // The extension in any case; a destination that does not exist yet is no source.
  const std::int64_t upper =
      start("project_render", render_args(folder, (out / "MIX.WAV").string(), "pcm16"));
  EXPECT_EQ(state_of(upper), "done") << failure_of(upper);
}

TEST_F(ProjectRenderHeadless, EncodedMixGoesThroughFfmpegAndLeavesNoIntermediate) {
  if (run("command -v ffmpeg && command -v ffprobe").first != 0) GTEST_SKIP() << "needs Debian's ffmpeg";
  write_wav(media / "la.wav", 1.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  auto mp3 = [](std::uint32_t bitrate) {
    return obj({{"codec", JsonValue("mp3")},
                {"bitrate", JsonValue(bitrate)},
                {"sampleRate", JsonValue()},
                {"depth", JsonValue("s16")},
                {"channels", JsonValue("keep")},
                {"compression", JsonValue(5)}});
  };
  const fs::path dest = out / "mix.mp3";
  auto args = [&](const JsonValue& encode, std::uint32_t rate = 48000) {
    JsonValue a = render_args(folder, dest.string(), "pcm16", rate);
    a.set("encode", encode);
    return a;
  };
  EXPECT_EQ(err("project_render", args(mp3(100))),
            R"({"code":"convert.invalidOptions","params":{"detail":"bitrate"}})");
  EXPECT_EQ(err("project_render", args(mp3(192), 88200)),
            R"({"code":"export.invalidRate","params":{"rate":"88200"}})");

  const std::int64_t job = start("project_render", args(mp3(192)));
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(listing(out), std::set<std::string>{"mix.mp3"});
  const auto probed = run("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                          quoted(dest.string()));
  EXPECT_EQ(probed.second, "mp3,48000\n");
  const auto log = log_of(job);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), R"(info export.encoded {"path":")" + dest.string() + "\"}");

  // A render that failed is retried with the ffmpeg found at the retry, not the stored one.
  fs::remove(dest);
  fs::rename(media / "la.wav", media / "ailleurs.wav");
  const std::int64_t failed = start("project_render", args(mp3(128)));
  EXPECT_NE(failure_of(failed).find("export.sourceMissing"), std::string::npos);
  fs::rename(media / "ailleurs.wav", media / "la.wav");
  const fs::path db = app.data_root() / "zorvane.db";
  ASSERT_EQ(run("sqlite3 " + quoted(db.string()) + " " +
                quoted("UPDATE jobs SET params = json_set(params, '$.encode.ffmpeg', '/nulle/part/ffmpeg') "
                       "WHERE id = " +
                       std::to_string(failed)))
                .first,
            0);
  const JsonValue again = ok("job_retry", obj({{"id", JsonValue(failed)}}));
  ASSERT_TRUE(again.is_integer());
  EXPECT_EQ(state_of(num(again)), "done") << failure_of(num(again));
  EXPECT_EQ(listing(out), std::set<std::string>{"mix.mp3"});
}

// procfs takes no new file, even from root: the system answers "No such file or directory" for a folder
// that is there. The failure names the file and its folder before the system's words.
TEST_F(ProjectRenderHeadless, ARefusedWriteNamesTheFileAndItsFolder) {
  write_wav(media / "la.wav", 0.5, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  const std::string refused = R"(No such file or directory (os error 2))";
  auto failed = [&](const std::string& name) {
    return R"({"code":"export.writeFailed","params":{"detail":"« )" + name +
           R"( » dans le dossier /proc : )" + refused + "\"}}";
  };
  const std::int64_t mix = start("project_render", render_args(folder, "/proc/mix.wav"));
  EXPECT_EQ(failure_of(mix), failed("mix.wav"));
  const std::int64_t tracks = start("project_render_tracks", render_args(folder, "/proc"));
  EXPECT_EQ(failure_of(tracks), failed("la.wav"));
  if (run("command -v ffmpeg").first != 0) return;
  JsonValue encoded = render_args(folder, "/proc/mix.mp3", "pcm16");
  encoded.set("encode", mp3_options());
  const std::int64_t mp3 = start("project_render", encoded);
  EXPECT_EQ(failure_of(mp3), failed("mix.mp3"));
}

// An encoded render whose disk fills up while ffmpeg writes (the float mix it reads took the rest): the
// render says so as a mix's write does, naming the file asked for, and leaves nothing there. Debian's
// ffmpeg ends such an MP3 with 0, the file cut short.
TEST_F(ProjectRenderHeadless, AnEncodingThatFillsTheDiskSaysSo) {
  if (run("command -v ffmpeg").first != 0) GTEST_SKIP() << "needs Debian's ffmpeg";
  if (!small_disk_available()) GTEST_SKIP() << "needs user namespaces, for a small tmpfs";
  write_wav(media / "la.wav", 1.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  // The mix the encoding reads, rendered alone: the disk leaves the MP3 (some 24 kB) two or three pages.
  const std::int64_t mix =
      start("project_render", render_args(folder, (out / "mix.wav").string(), "float32"));
  ASSERT_EQ(state_of(mix), "done") << failure_of(mix);
  const std::uintmax_t mix_bytes = fs::file_size(out / "mix.wav");
  ASSERT_EQ(app.close_and_wait(), 0);
  const fs::path disk = app.home() / "plein";
  fs::create_directories(disk);
  later = std::make_unique<HeadlessClient>(
      HeadlessClient::Options{.program = ZV_PROGRAM,
                              .home = app.home(),
                              .env = env(),
                              .small_disk = SmallDisk{disk, (mix_bytes / 4096 + 3) * 4096}});
  ASSERT_TRUE(later->wait_ready()) << later->stderr_text();
  JsonValue encoded = render_args(folder, (disk / "mix.mp3").string(), "pcm16");
  encoded.set("encode", mp3_options());
  const std::int64_t job = start("project_render", encoded);
  EXPECT_EQ(failure_of(job),
            R"({"code":"export.writeFailed","params":{"detail":"« mix.mp3 » dans le dossier )" +
                disk.string() + R"j( : No space left on device (os error 28)"}})j");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(later->seen(disk), ec)) << ec.message();
}

// A track file to a full disk that already holds the musician's "Bass.wav": the failure names the file the
// track was to take, "Bass (2).wav", and its folder, never the musician's file, which stays as it was.
TEST_F(ProjectRenderHeadless, ATrackFileToAFullDiskNamesTheNameItWasToTake) {
  if (!small_disk_available()) GTEST_SKIP() << "needs user namespaces, for a small tmpfs";
  write_wav(media / "basse.wav", 2.0, 110.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "basse.wav"}, {"Bass"});
  ASSERT_EQ(app.close_and_wait(), 0);
  const fs::path disk = app.home() / "plein";
  fs::create_directories(disk);
  later = std::make_unique<HeadlessClient>(HeadlessClient::Options{
      .program = ZV_PROGRAM, .home = app.home(), .env = env(), .small_disk = SmallDisk{disk, 64 * 1024}});
  ASSERT_TRUE(later->wait_ready()) << later->stderr_text();
  write_file(later->seen(disk) / "Bass.wav", "mine");
  const std::int64_t job = start("project_render_tracks", render_args(folder, disk.string()));
  EXPECT_EQ(failure_of(job),
            R"({"code":"export.writeFailed","params":{"detail":"« Bass (2).wav » dans le dossier )" +
                disk.string() + R"j( : No space left on device (os error 28)"}})j");
  EXPECT_EQ(listing(later->seen(disk)), std::set<std::string>{"Bass.wav"});
  EXPECT_EQ(read_text(later->seen(disk) / "Bass.wav"), "mine");
}

TEST_F(ProjectRenderHeadless, NothingAudibleFailsTheJob) {
  write_wav(media / "la.wav", 0.5, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav", media / "la.wav"});
  JsonValue doc = *ok("project_current").find("document");
  JsonValue tracks = *doc.find("tracks");
  tracks.as_array()[0].set("solo", true).set("mute", true);
  doc.set("tracks", tracks);
  ok("project_apply", obj({{"document", doc}, {"gesture", JsonValue()}}));
  // The unsaved edit counts: the job takes the open document.
  const std::int64_t job = start("project_render", render_args(folder, (out / "mix.wav").string()));
  EXPECT_EQ(failure_of(job), R"({"code":"export.nothingAudible","params":{}})");
  EXPECT_TRUE(listing(out).empty());
}

TEST_F(ProjectRenderHeadless, TracksGetFreeNamesAndMissingOnesAreSkipped) {
  write_wav(media / "basse.wav", 0.5, 440.0, 0.5, 2);
  write_wav(media / "perdue.wav", 0.5, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "basse.wav", media / "basse.wav", media / "perdue.wav"},
                                  {"Bass", "Bass", "Perdue"});
  fs::remove(media / "perdue.wav");
  write_file(out / "Bass.wav", "mine");
  const std::int64_t job = start("project_render_tracks", render_args(folder, out.string(), "pcm16", 44100));
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(listing(out), (std::set<std::string>{"Bass.wav", "Bass (2).wav", "Bass (3).wav"}));
  EXPECT_EQ(read_text(out / "Bass.wav"), "mine");
  EXPECT_EQ(log_of(job),
            (std::vector<std::string>{
                R"(info export.trackDone {"name":"Bass","path":")" + (out / "Bass (2).wav").string() + "\"}",
                R"(info export.trackDone {"name":"Bass","path":")" + (out / "Bass (3).wav").string() + "\"}",
                R"(warn export.trackSkipped {"name":"Perdue"})",
                R"(info export.tracksDone {"count":"2","dir":")" + out.string() + "\"}"}));
  // 0.5 s at 44.1 kHz, 16-bit stereo.
  const std::string wav = read_text(out / "Bass (2).wav");
  EXPECT_EQ(wav.size(), 44u + 22050u * 4);

  const std::string file = (out / "Bass.wav").string();
  for (const auto& [dest, want] : std::vector<std::pair<std::string, std::string>>{
           {file, R"({"code":"settings.invalidDir","params":{"path":")" + file + "\"}}"},
           {"sorties", R"({"code":"settings.invalidDir","params":{"path":"sorties"}})"},
           {(out / "absent").string(),
            R"({"code":"settings.invalidDir","params":{"path":")" + (out / "absent").string() + "\"}}"}})
    EXPECT_EQ(err("project_render_tracks", render_args(folder, dest, "pcm16", 44100)), want);
  EXPECT_EQ(err("project_render_tracks", render_args(folder, out.string(), "pcm16", 22050)),
            R"({"code":"export.invalidRate","params":{"rate":"22050"}})");
}

// The file systems a track file is placed on: local, one without the no-replace rename (NFS), one
// without hard links either (SMB, many FUSE mounts).
struct PlacementFs {
  const char* name;
  const char* seam;  // ZORVANE_TEST_NO_RENAME_FLAGS, or nullptr
};
constexpr PlacementFs kPlacementFs[] = {
    {"local", nullptr}, {"no rename flags", "1"}, {"no links", "nolinks"}};

// The paths a tracks job's log says it wrote, in order.
std::vector<std::string> written_by(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  const std::regex done(R"re(info export\.trackDone \{"name":"[^"]*","path":"([^"]*)"\})re");
  for (const std::string& line : log) {
    std::smatch m;
    if (std::regex_match(line, m, done)) out.push_back(m[1].str());
  }
  return out;
}

// Six renders of a project with two tracks named "Bass", at once into one folder: twelve files, none
// replacing another, each job's log naming the two it wrote; then a "Bass.wav" the musician saves into
// the folder while a render runs stays theirs, the render taking the next free names.
TEST_F(ProjectRenderHeadless, TrackFilesNeverReplaceAFileTheJobDidNotWrite) {
  write_wav(media / "court.wav", 2.0, 440.0, 0.5, 2);
  write_wav(media / "long.wav", 60.0, 220.0, 0.5, 2);
  const fs::path short_project =
      project("Court", {media / "court.wav", media / "court.wav"}, {"Bass", "Bass"});
  const fs::path long_project = project("Long", {media / "long.wav", media / "long.wav"}, {"Bass", "Bass"});
  for (const PlacementFs& fsys : kPlacementFs) {
    SCOPED_TRACE(fsys.name);
    if (fsys.seam) {
      ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags");
      ASSERT_EQ(current().close_and_wait(), 0);
      restart({{"ZORVANE_TEST_NO_RENAME_FLAGS", fsys.seam}});
    }
    const fs::path six = out / (std::string("six ") + fsys.name);
    fs::create_directories(six);
    std::vector<std::int64_t> jobs;
    for (int i = 0; i < 6; ++i)
      jobs.push_back(
          start("project_render_tracks", render_args(short_project, six.string(), "pcm16", 48000)));
    std::set<std::string> said;
    for (const std::int64_t job : jobs) {
      ASSERT_EQ(state_of(job), "done") << failure_of(job);
      const auto log = log_of(job);
      const auto paths = written_by(log);
      EXPECT_EQ(paths.size(), 2u);
      said.insert(paths.begin(), paths.end());
      EXPECT_EQ(log.back(), R"(info export.tracksDone {"count":"2","dir":")" + six.string() + "\"}");
    }
    EXPECT_EQ(said.size(), 12u);
    std::set<std::string> there;
    for (const std::string& name : listing(six)) {
      there.insert((six / name).string());
      EXPECT_EQ(fs::file_size(six / name), 44u + 96000u * 4) << name;
    }
    EXPECT_EQ(there, said);

    const fs::path saved = out / (std::string("saved ") + fsys.name);
    fs::create_directories(saved);
    const std::int64_t job =
        start("project_render_tracks", render_args(long_project, saved.string(), "pcm16", 48000));
    ASSERT_TRUE(current().wait_event("jobs:update", 60s, [job](const JsonValue& v) {
      return num(*v.find("id")) == job && v.find("state")->as_string() == "running";
    }));
    ok("job_pause", obj({{"id", JsonValue(job)}}));
    ASSERT_TRUE(current().wait_event("jobs:update", 60s, [job](const JsonValue& v) {
      return num(*v.find("id")) == job && v.find("state")->as_string() == "paused";
    }));
    // Held at its first checkpoint inside the first track, whose file is not placed yet: the musician
    // saves theirs meanwhile.
    for (int i = 0; i < 1000 && listing(saved).empty(); ++i) std::this_thread::sleep_for(10ms);
    const std::set<std::string> before = listing(saved);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(before.begin()->ends_with(".part")) << *before.begin();
    write_file(saved / "Bass.wav", "mine");
    ok("job_resume", obj({{"id", JsonValue(job)}}));
    ASSERT_EQ(state_of(job), "done") << failure_of(job);
    EXPECT_TRUE(read_text(saved / "Bass.wav") == "mine") << fs::file_size(saved / "Bass.wav") << " bytes";
    EXPECT_EQ(listing(saved), (std::set<std::string>{"Bass.wav", "Bass (2).wav", "Bass (3).wav"}));
    EXPECT_EQ(written_by(log_of(job)), (std::vector<std::string>{(saved / "Bass (2).wav").string(),
                                                                 (saved / "Bass (3).wav").string()}));
  }
}

TEST_F(ProjectRenderHeadless, RetryRebuildsFromTheStoredParameters) {
  write_wav(media / "long.wav", 120.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "long.wav"});
  const std::int64_t job = start("project_render", render_args(folder, (out / "mix.wav").string()));
  ok("job_cancel", obj({{"id", JsonValue(job)}}));
  ASSERT_EQ(state_of(job), "cancelled");
  EXPECT_TRUE(listing(out).empty());

  const JsonValue again = ok("job_retry", obj({{"id", JsonValue(job)}}));
  ASSERT_TRUE(again.is_integer());
  EXPECT_NE(num(again), job);
  const JsonValue end = end_of(num(again));
  EXPECT_EQ(text_of(end, "kind"), "project.render");
  EXPECT_EQ(text_of(end, "state"), "done");

  // A stored rate that is no whole number is not rebuilt.
  const fs::path db = app.data_root() / "zorvane.db";
  ASSERT_EQ(run("sqlite3 " + quoted(db.string()) + " " +
                quoted("UPDATE jobs SET params = json_set(params, '$.rate', 44100.5) WHERE id = " +
                       std::to_string(job)))
                .first,
            0);
  EXPECT_EQ(err("job_retry", obj({{"id", JsonValue(job)}})), R"({"code":"jobs.notRetryable","params":{}})");
}

// Links planted at the names an encoded render used to write through (the mix beside the destination
// and ffmpeg's part file): what they point to is never written and the render still ends with its file.
TEST_F(ProjectRenderHeadless, APlantedLinkBesideTheDestinationIsNeverWrittenThrough) {
  if (run("command -v ffmpeg && command -v ffprobe").first != 0) GTEST_SKIP() << "needs Debian's ffmpeg";
  write_wav(media / "la.wav", 1.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "la.wav"});
  const fs::path victim = app.home() / ".bashrc";
  write_file(victim, "export PS1=moi\n");
  const fs::path dest = out / "mix.mp3";
  for (const char* name : {"mix.mp3.zorvane-part", "mix.mp3.zorvane-mix.wav"})
    fs::create_symlink(victim, out / name);
  JsonValue args = render_args(folder, dest.string(), "pcm16");
  args.set("encode", mp3_options());
  const std::int64_t job = start("project_render", args);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(read_text(victim), "export PS1=moi\n");
  EXPECT_EQ(
      run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quoted(dest.string())).second,
      "mp3\n");
  EXPECT_EQ(listing(out),
            (std::set<std::string>{"mix.mp3", "mix.mp3.zorvane-mix.wav", "mix.mp3.zorvane-part"}));
  for (const char* name : {"mix.mp3.zorvane-part", "mix.mp3.zorvane-mix.wav"})
    EXPECT_TRUE(fs::is_symlink(out / name));
}

// A render or an export killed while it writes leaves its temporary files (a part file, the mix of an
// encoding, a half archive); the next start removes them, and the job reads as interrupted.
TEST_F(ProjectRenderHeadless, WhatAKilledJobWasWritingGoesAtTheNextStart) {
  const fs::path folder = long_project();
  for (const WritingJob& c : writing_jobs(folder)) {
    SCOPED_TRACE(c.what);
    std::int64_t id = 0;
    ASSERT_TRUE(start_held_once_written(c, out, id));
    current().kill9();
    restart();
    EXPECT_TRUE(listing(out).empty()) << *listing(out).begin();
    std::string state;
    const JsonValue jobs = ok("jobs_list");
    for (const auto& j : jobs.as_array())
      if (num(*j.find("id")) == id) state = j.find("state")->as_string();
    EXPECT_EQ(state, "interrupted");
  }
}

// The folder of a render or an export renamed under the job (or its name then given to a link to another
// folder): the job fails, naming the file it was writing and the folder asked for as a full disk's failure
// does, and nothing it wrote stays, neither in the folder where it went nor in the one the name now leads
// to.
TEST_F(ProjectRenderHeadless, AFolderMovedUnderAJobKeepsNothingOfIt) {
  const fs::path folder = long_project();
  int n = 0;
  for (const WritingJob& c : writing_jobs(folder)) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (link ? ", its name then a link" : ", renamed"));
      const fs::path dest = out / ("dest " + std::to_string(++n));
      const fs::path moved = out / ("moved " + std::to_string(n));
      const fs::path elsewhere = out / ("elsewhere " + std::to_string(n));
      fs::create_directories(dest);
      fs::create_directories(elsewhere);
      std::int64_t id = 0;
      ASSERT_TRUE(start_held_once_written(c, dest, id));
      fs::rename(dest, moved);
      if (link) fs::create_directory_symlink(elsewhere, dest);
      ok("job_resume", obj({{"id", JsonValue(id)}}));
      EXPECT_EQ(state_of(id), "failed");
      if (!c.file.empty())
        EXPECT_EQ(failure_of(id), R"({"code":"export.writeFailed","params":{"detail":"« )" + c.file +
                                      " » dans le dossier " + dest.string() +
                                      R"j( : No such file or directory (os error 2)"}})j");
      EXPECT_TRUE(listing(moved).empty()) << *listing(moved).begin();
      EXPECT_TRUE(listing(elsewhere).empty()) << *listing(elsewhere).begin();
    }
  }
}

}  // namespace
}  // namespace zv
