// The import job over real files: the walk, the per-file pipeline, file failures and the job's end.
#include "app/src/library/import_job.h"
#include "app/src/library/library_edits.h"
#include "app/src/library/library_records.h"
#include "app/src/library/tests/library_fixture.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::LibraryFixture;
using testing::RecordingJob;
using testing::run;

using LibraryImport = LibraryFixture;

// Three of the files laid out here become rows: a.wav, its copy copie.wav and A2.MP3. The others
// each probe one rule of the walk: linked folders are not entered, x.opus is no candidate because
// the fixture's service has no FFmpeg, and .wav is a hidden name without an extension.
TEST_F(LibraryImport, ImportsAFolderOnceWithDuplicatesCoversAndPeaks) {
  const fs::path dir = media / "in";
  fs::create_directories(dir / "linked");
  auto a = wav("in/a.wav", 1.5);
  mp3_with_cover("in/A2.MP3", 1.0);
  fs::copy_file(a, dir / "copie.wav");
  wav("in/linked/deep.wav");
  fs::create_directory_symlink(dir / "linked", dir / "lien");
  // Removing the target leaves "lien" pointing at nothing, while "lien2" below points at a live
  // folder with a playable file. Following either must not stop the walk or add a row: far.wav
  // would make the count 4.
  fs::remove_all(dir / "linked");
  fs::create_directories(media / "elsewhere");
  wav("elsewhere/far.wav");
  fs::create_directory_symlink(media / "elsewhere", dir / "lien2");
  text_file("in/x.opus", "not audio");
  text_file("in/.wav", "hidden, no extension");
  // A name that is not UTF-8 cannot be stored as it stands: a file failure, not a broken row.
  fs::copy_file(a, dir / std::string("mauvais\xff.wav"));

  RecordingJob job;
  // The folder given twice and a file inside it given directly: each file once.
  auto r =
      library_import_job(job, lib, {dir.string(), (dir / "a.wav").string(), (media / "in/../in").string()});
  ASSERT_TRUE(r.ok()) << apperror_display(r.error());
  auto imported = job.logs_of("library.imported");
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].params.at("count"), "3");
  auto failed = job.logs_of("library.fileFailed");
  ASSERT_EQ(failed.size(), 1u);
  // The byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8, so the message can be shown
  // although the name itself cannot be stored.
  EXPECT_EQ(failed[0].params.at("name"), "mauvais\xEF\xBF\xBD.wav");
  EXPECT_FALSE(failed[0].params.at("detail").empty());
  // One notification for each of the three rows; the file that failed adds none.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(job.reports.front().step, "library.scanning");

  auto list = library_list_files(lib);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 3u);
  std::map<std::string, LibraryFile> by_name;
  for (auto& f : list.value()) by_name[f.name] = f;
  // Checked before the operator[] look-ups below, which would insert an empty LibraryFile for an
  // absent name and hide the real cause.
  ASSERT_TRUE(by_name.count("a.wav") && by_name.count("copie.wav") && by_name.count("A2.MP3"));
  // Both holders of the same content are flagged, not just the one imported second.
  EXPECT_TRUE(by_name["a.wav"].duplicate);
  EXPECT_TRUE(by_name["copie.wav"].duplicate);
  const LibraryFile& mp3 = by_name["A2.MP3"];
  EXPECT_FALSE(mp3.duplicate);
  EXPECT_EQ(mp3.format, "MP3");
  EXPECT_EQ(mp3.title, "Chanson");
  EXPECT_EQ(mp3.artist, "Artiste");
  ASSERT_TRUE(mp3.cover);
  // The embedded cover is saved under the content's hash, with the ending of its image type, so
  // copies of the file share it.
  EXPECT_EQ(*mp3.cover, (lib.covers / (mp3.sha256 + ".png")).string());
  EXPECT_FALSE(mp3.custom_cover);
  EXPECT_TRUE(mp3.analyzed);
  EXPECT_FALSE(mp3.bpm);  // under 5 s: no tempo

  // A reference into by_name, which holds copies made before the second import: wa keeps the old
  // hash and id for the comparisons at the end.
  const LibraryFile& wa = by_name["a.wav"];
  EXPECT_EQ(wa.path, (dir / "a.wav").string());
  EXPECT_EQ(wa.duration_ms, 1500);
  EXPECT_EQ(wa.format, "WAV");
  // The peaks file grows by one byte for each started block of 512 frames: 1.5 s at 44100 Hz is
  // 66150 frames, and 66150 / 512 = 129.2 rounds up to 130 bytes.
  EXPECT_EQ(fs::file_size(lib.peaks / (wa.sha256 + ".pk")), (66150u + 511) / 512);

  const std::string json = json_write(library_file_to_json(wa));
  // Searching backwards from position 0 can only match at the very start, so this demands that
  // "id" is the first key.
  EXPECT_EQ(json.rfind("{\"id\":", 0), 0u);
  for (const char* key :
       {"\"path\":", "\"name\":\"a.wav\"", "\"format\":\"WAV\"", "\"durationMs\":1500",
        "\"sampleRate\":44100", "\"channels\":2", "\"title\":null", "\"tags\":[]", "\"plays\":0",
        "\"edited\":[]", "\"cover\":null", "\"customCover\":false", "\"missing\":false", "\"duplicate\":true",
        "\"lastUsedAt\":null", "\"analyzed\":true"})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  // find gives offsets in the text, so these two lines pin the order in which the keys are
  // written, not just their presence.
  EXPECT_LT(json.find("\"addedAt\""), json.find("\"sha256\""));
  EXPECT_LT(json.find("\"bpm\""), json.find("\"key\""));

  // Re-importing keeps ids and added_at; a changed content moves the row to its new hash.
  const std::int64_t id = wa.id, added = wa.added_at;
  // Same path, other content: the length and the pitch both differ, so the hash does too. The row
  // is then looked up by id, the one thing that must not move.
  wav("in/a.wav", 0.5, 880.0);
  RecordingJob again;
  ASSERT_TRUE(library_import_job(again, lib, {(dir / "a.wav").string()}).ok());
  auto after = library_list_files(lib).value();
  auto it = std::find_if(after.begin(), after.end(), [&](auto& f) { return f.id == id; });
  ASSERT_NE(it, after.end());
  EXPECT_EQ(it->added_at, added);
  EXPECT_NE(it->sha256, wa.sha256);
  EXPECT_EQ(it->duration_ms, 500);
}

TEST_F(LibraryImport, AFileShorterThanItDeclaresImportsWithAWarning) {
  // An MP3 whose header (its Xing frame count) announces 2 s, cut after about 1 s; a whole one beside it.
  const fs::path whole = media / "entier.mp3";
  // The tone is encoded at a constant bit rate, so a position in the file's bytes corresponds to a
  // position in time.
  ASSERT_EQ(
      run("ffmpeg -v error -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=2 -c:a libmp3lame "
          "-b:a 128k '" +
          whole.string() + "'"),
      0);
  const fs::path cut = media / "coupe.mp3";
  fs::copy_file(whole, cut);
  // Half the bytes leave about half of the 2 s. The header sits at the start and survives the cut,
  // so it still announces the full length.
  fs::resize_file(cut, fs::file_size(whole) / 2);

  RecordingJob job;
  ASSERT_TRUE(library_import_job(job, lib, {whole.string(), cut.string()}).ok());
  const auto warned = job.logs_of("library.truncated");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].params.at("name"), "coupe.mp3");
  // The warning carries the readable length in seconds, as text; the row stores the same length in
  // milliseconds.
  const double readable = std::stod(warned[0].params.at("duration"));
  EXPECT_GT(readable, 0.8);
  EXPECT_LT(readable, 1.2);
  // The cut file gets one warning only: this other code must not come on top of library.truncated.
  EXPECT_TRUE(job.logs_of("library.endedEarly").empty());
  const auto list = library_list_files(lib);
  ASSERT_TRUE(list.ok());
  std::map<std::string, std::int64_t> length;
  for (const auto& f : list.value()) length[f.name] = f.duration_ms;
  // An MP3 frame is 1152 samples, about 26 ms at 44.1 kHz, so the decoded length need not be
  // exactly 2 s; 60 ms leaves room for two frames.
  EXPECT_NEAR(static_cast<double>(length["entier.mp3"]), 2000.0, 60.0);
  // The row must hold what could be read, not what the header declares; 1 ms covers the rounding
  // between the text and the integer.
  EXPECT_NEAR(static_cast<double>(length["coupe.mp3"]), readable * 1000.0, 1.0);
}

// Two different ends are told apart: library.noAudio when the walk finds no candidate, and
// library.nothingImported when there were candidates and each of them failed.
TEST_F(LibraryImport, FailsWithoutCandidatesOrWhenEveryFileFails) {
  RecordingJob job;
  auto none = library_import_job(job, lib, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "library.noAudio");
  text_file("x.opus", "x");
  EXPECT_EQ(library_import_job(job, lib, {(media / "x.opus").string()}).error().code, "library.noAudio");

  text_file("bad.wav", "this is no wave file");
  text_file("bad2.mp3", "nor this");
  RecordingJob all_bad;
  // The folder still holds x.opus from above. It is no candidate, so it counts neither as a
  // failure nor in the total of 2.
  auto r = library_import_job(all_bad, lib, {media.string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "library.nothingImported");
  EXPECT_EQ(r.error().params.at("count"), "2");
  EXPECT_EQ(all_bad.logs_of("library.fileFailed").size(), 2u);
}

TEST_F(LibraryImport, CancelEndsTheJobAtOnceAndKeepsEarlierRows) {
  wav("a.wav");
  wav("b.wav");
  RecordingJob job;
  // Checkpoints 1 to 6 pass and the seventh returns the cancel error.
  job.cancel_after = 6;  // past the first file's hash and decode, inside the second
  auto r = library_import_job(job, lib, {media.string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "jobs.cancelled");
  // A cancel that surfaces in the middle of a file must leave the job as it is. Logged as a file
  // failure, it would let the loop go on to the next file.
  EXPECT_TRUE(job.logs_of("library.fileFailed").empty());
  // An upper bound, since only the second file is sure to be unfinished; a row already written for
  // the first one stays.
  EXPECT_LE(library_list_files(lib).value().size(), 1u);
}

TEST_F(LibraryImport, ConvertsWhatTheDecoderRejectsThroughAnFfmpegProxy) {
  auto opus = media / "x.opus";
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a libopus '" +
                opus.string() + "'"),
            0);
  // Counts the conversions, which is how the test tells a new proxy from a reused one: both log
  // library.viaFfmpeg.
  int runs = 0;
  lib = library_with_ffmpeg(
      lib, root / "local" / "proxies", [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); },
      [&](JobHandle&, const fs::path& ffmpeg, const fs::path& src, const fs::path& dst,
          const std::function<void(double)>& progress) -> AppResult<void> {
        ++runs;
        progress(0.5);
        // "-f flac" fixes the output format whatever the name of dst ends in.
        if (run(ffmpeg.string() + " -y -i '" + src.string() + "' -c:a flac -sample_fmt s32 -f flac '" +
                dst.string() + "'") != 0)
          return Err{app_error_new("convert.failed")};
        return Ok{};
      });
  RecordingJob job;
  auto r = library_import_job(job, lib, {opus.string()});
  ASSERT_TRUE(r.ok()) << apperror_display(r.error());
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(job.logs_of("library.viaFfmpeg").size(), 1u);
  EXPECT_EQ(job.logs_of("library.viaFfmpeg")[0].params.at("name"), "x.opus");
  auto list = library_list_files(lib).value();
  ASSERT_EQ(list.size(), 1u);
  // The row describes the source, with its own format and path; the proxy is only what gets
  // decoded.
  EXPECT_EQ(list[0].format, "OPUS");
  EXPECT_EQ(list[0].path, opus.string());
  // The proxy is named after the hash of the source, not of the FLAC, so that a later import of
  // the same bytes can find it.
  EXPECT_TRUE(fs::is_regular_file(lib.proxies / (list[0].sha256 + ".flac")));
  // The same content again reuses the proxy.
  fs::copy_file(opus, media / "y.opus");
  RecordingJob second;
  ASSERT_TRUE(library_import_job(second, lib, {(media / "y.opus").string()}).ok());
  // y.opus has the bytes of x.opus, hence the same hash and an existing proxy: the converter is
  // not called again, though the log still tells that the file is read through FFmpeg.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second.logs_of("library.viaFfmpeg").size(), 1u);
  // With the proxy lookup registered as the decoder's fallback, new content at the same path is still
  // converted anew rather than read through the old content's proxy.
  library_register_proxy_fallback(lib);
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=220:sample_rate=48000:duration=2 -c:a libopus '" +
                opus.string() + "'"),
            0);
  RecordingJob changed;
  ASSERT_TRUE(library_import_job(changed, lib, {opus.string()}).ok());
  // The fallback is held outside lib, so it would stay in force for the tests that run after this
  // one. An empty function takes it away.
  zv::audio::source_set_fallback({});
  EXPECT_EQ(runs, 2);
  auto relisted = library_list_files(lib).value();
  auto x = std::find_if(relisted.begin(), relisted.end(), [](auto& f) { return f.name == "x.opus"; });
  ASSERT_NE(x, relisted.end());
  // The length proves which audio was read: the old proxy holds 1 s, the new content 2 s.
  EXPECT_EQ(x->duration_ms, 2000);
  // Without a program the same files are no candidates.
  lib.ffmpeg = [] { return std::optional<fs::path>(); };
  RecordingJob gone;
  // The proxies made above are still in place, but they do not make an .opus file a candidate:
  // that depends on the program being found.
  EXPECT_EQ(library_import_job(gone, lib, {media.string() + "/x.opus"}).error().code, "library.noAudio");
}

// Once decoding has begun (a reading progress above 0: the hash is behind), the file is changed: it is
// refused as changed and nothing of it is kept, whether it grew, was cut, was rewritten in place (its time
// of last write put back or not) or was replaced by another file.
TEST_F(LibraryImport, AFileThatChangesWhileDecodedIsRefused) {
  const fs::path file = media / "long.mp3";
  const fs::path other = media / "other.mp3";
  // 20 s at 64 kbit/s is about 160,000 bytes, which gives decoding enough work for a checkpoint to
  // fall after the first reported progress.
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=20 -c:a libmp3lame "
                "-b:a 64k -id3v2_version 0 '" +
                other.string() + "'"),
            0);
  const auto size = fs::file_size(other);
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows",
       [&] {
         std::ifstream more(other, std::ios::binary);
         std::ofstream(file, std::ios::binary | std::ios::app) << more.rdbuf();
       }},
      {"is cut", [&] { fs::resize_file(file, size / 2); }},
      {"is rewritten in place",
       [&] {
         // Opening with in and out does not truncate, so one byte changes in the middle and the
         // size stays the same. The temporary stream is closed at the end of this statement,
         // before the file's time is set.
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).seekp(size / 2).put('\x55');
         // Five seconds ahead, so the new time differs even where the file system keeps coarse
         // times.
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
       }},
      // As tools that keep file times do (touch -r, rsync -t): only the change time tells.
      {"is rewritten in place, its time of last write put back",
       [&] {
         const auto written = fs::last_write_time(file);
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).seekp(size / 2).put('\x55');
         fs::last_write_time(file, written);
       }},
      {"is replaced", [&] { fs::copy_file(other, media / "new.mp3"), fs::rename(media / "new.mp3", file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the whole original, as the one before it left the file changed.
    fs::copy_file(other, file, fs::copy_options::overwrite_existing);
    RecordingJob job;
    bool changed = false;
    job.on_checkpoint = [&] {
      // reports is guarded by mu. RecordingJob calls this hook without holding mu, so taking it
      // here cannot deadlock.
      std::lock_guard l(job.mu);
      const bool decoding = std::any_of(job.reports.begin(), job.reports.end(),
                                        [](const RecordingJob::Report& r) { return r.fraction > 0.0; });
      // The flag lets the change happen once; later checkpoints would otherwise grow or cut the
      // file again.
      if (decoding && !changed) {
        changed = true;
        c.change();
      }
    };
    auto r = library_import_job(job, lib, {file.string()});
    // Without this check, a run in which decoding never reached a checkpoint would say nothing
    // about changed files.
    ASSERT_TRUE(changed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "library.nothingImported");
    const auto failed = job.logs_of("library.fileFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].params.at("detail"), "le fichier a changé pendant sa lecture");
    EXPECT_TRUE(library_list_files(lib).value().empty());
    // Not even the folder may exist: no peaks are written before the file is known to be
    // unchanged, in any of the five cases.
    EXPECT_FALSE(fs::exists(lib.peaks));
  }
}

// FFmpeg reads the path to its end: a proxy made while the file grew would hold other bytes than the
// hash names, and is not kept.
TEST_F(LibraryImport, AFileThatGrowsWhileFfmpegConvertsItLeavesNoProxy) {
  auto opus = media / "x.opus";
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a libopus '" +
                opus.string() + "'"),
            0);
  lib = library_with_ffmpeg(
      lib, root / "local" / "proxies", [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); },
      [&](JobHandle&, const fs::path& ffmpeg, const fs::path& src, const fs::path& dst,
          const std::function<void(double)>&) -> AppResult<void> {
        // The converter runs after the hash was taken, so these 4096 added bytes are not covered
        // by it. The conversion itself succeeds; the refusal has to come from the check on the
        // source.
        fs::resize_file(src, fs::file_size(src) + 4096);
        if (run(ffmpeg.string() + " -y -i '" + src.string() + "' -c:a flac -f flac '" + dst.string() + "'") !=
            0)
          return Err{app_error_new("convert.failed")};
        return Ok{};
      });
  RecordingJob job;
  auto r = library_import_job(job, lib, {opus.string()});
  ASSERT_FALSE(r.ok());
  const auto failed = job.logs_of("library.fileFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].params.at("detail"), "le fichier a changé pendant sa lecture");
  EXPECT_TRUE(library_list_files(lib).value().empty());
  // is_empty throws on an absent folder, so this also shows that the folder was made and that
  // neither a proxy nor a partial file stayed in it.
  EXPECT_TRUE(fs::is_empty(lib.proxies));
}

TEST_F(LibraryImport, RebuildsFromStoredParamsOnlyWhenTheyAreTexts) {
  // The paths are given out of alphabetical order to show that the stored params keep the order of
  // the request.
  auto spec = library_import_job_spec(lib, {"/b", "/a"});
  EXPECT_EQ(spec.kind, "library.import");
  EXPECT_TRUE(spec.pausable);
  EXPECT_EQ(json_write(spec.params), R"({"paths":["/b","/a"]})");
  EXPECT_TRUE(library_import_job_from_params(lib, spec.params));
  JsonValue bad = JsonValue::object();
  EXPECT_FALSE(library_import_job_from_params(lib, bad));
  // One number among the texts rejects the whole list; it is not skipped to leave a job with fewer
  // paths than were asked for.
  bad.set("paths", JsonValue::Array{JsonValue("/a"), JsonValue(3)});
  EXPECT_FALSE(library_import_job_from_params(lib, bad));
}

}  // namespace
}  // namespace zv
