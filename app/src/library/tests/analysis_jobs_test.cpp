// The analysis jobs and the lookups that read their reports back.
#include "app/src/library/analysis_jobs.h"
#include "app/src/library/import_job.h"
#include "app/src/library/library_edits.h"
#include "app/src/library/lookups.h"
#include "app/src/library/tests/library_fixture.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::LibraryFixture;
using testing::RecordingJob;
using testing::run;

// Runs imports to their end inside the call; the tests rely on the hash answered, since reports
// and peaks are files named by it.
class LibraryAnalysis : public LibraryFixture {
 protected:
  // Imports one file and answers its id and sha256.
  std::pair<std::int64_t, std::string> import(const fs::path& p) {
    // Id and hash come from the listing, matched by path. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value, so a file not listed answers id 0 and an
    // empty hash.
    RecordingJob job;
    auto r = library_import_job(job, lib, {p.string()});
    EXPECT_TRUE(r.ok()) << apperror_display(r.error());
    auto list = library_list_files(lib).value();
    for (auto& f : list)
      if (f.path == p.string()) return {f.id, f.sha256};
    ADD_FAILURE() << "not imported";
    return {0, ""};
  }
  // A 6 s chord progression (C major, A minor), loud enough for the analyzers.
  fs::path song(const std::string& name) {
    auto p = media / name;
    // Two chains of 3 s each, joined by ":" into one file: C4 E4 G4, then A3 C4 E4. The chord
    // chart's expected duration of 6.0 is this sum.
    EXPECT_EQ(run("sox -n -r 22050 -c 2 -b 16 '" + p.string() +
                  "' synth 3 pluck C4 pluck E4 pluck G4 : synth 3 pluck A3 pluck C4 pluck E4 gain -3"),
              0);
    return p;
  }
};

TEST_F(LibraryAnalysis, MusicJobWritesBothReportsAndTheLookupsAnswerThem) {
  auto [id, sha] = import(song("s.wav"));
  auto built = library_music_job_spec(lib, id);
  ASSERT_TRUE(built.ok()) << apperror_display(built.error());
  EXPECT_EQ(built.value().kind, "library.music");
  EXPECT_EQ(json_write(built.value().params), "{\"id\":" + std::to_string(id) + "}");
  RecordingJob job;
  auto r = built.value().body(job);
  ASSERT_TRUE(r.ok()) << apperror_display(r.error());
  EXPECT_EQ(job.reports.front().step, "library.analyzingMusic");
  EXPECT_EQ(job.reports.back().step, "library.findingStructure");
  EXPECT_DOUBLE_EQ(job.reports.back().fraction, 0.96);

  const fs::path music = lib.music / (sha + ".json");
  const fs::path chords = lib.chords / (sha + ".json");
  ASSERT_TRUE(fs::is_regular_file(music));
  ASSERT_TRUE(fs::is_regular_file(chords));
  auto text = library_read_report_text(music).value();
  auto report = library_music_report(lib, id);
  ASSERT_TRUE(report.ok() && report.value());
  // Reading and writing again must give back the file's exact bytes, so a key lost or a number
  // altered on the way would show here.
  EXPECT_EQ(music_report_write(*report.value()), text);
  EXPECT_EQ(report.value()->format, 2u);
  auto chart = library_chord_chart(lib, id);
  ASSERT_TRUE(chart.ok() && chart.value());
  EXPECT_EQ(chord_chart_serialize(*chart.value()), library_read_report_text(chords).value());
  EXPECT_NEAR(chart.value()->duration, 6.0, 0.01);

  // Edited reports read as nothing.
  auto replace = [&](const std::string& from, const std::string& to) {
    // Each edit starts from the text first read, not from the file, so edits do not pile up. Were
    // the pattern absent, replace would throw on npos instead of leaving the report valid.
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    std::ofstream(music, std::ios::trunc) << t;
  };
  // The parser ignores the format number, so this checks that the lookup compares it: 1 against
  // the required 2.
  replace("{\"format\":2", "{\"format\":1");
  EXPECT_FALSE(library_music_report(lib, id).value());
  // Both keys hold the right version, so only the repetition can refuse it.
  replace("{\"format\":2", "{\"format\":2,\"format\":2");
  EXPECT_FALSE(library_music_report(lib, id).value());
  std::ofstream(music, std::ios::trunc) << text << text;
  EXPECT_FALSE(library_music_report(lib, id).value());
  // Trailing whitespace is no second value; the report reads again, so the refusals above came
  // from the edits.
  std::ofstream(music, std::ios::trunc) << text << "\n";
  EXPECT_TRUE(library_music_report(lib, id).value());
  // An unknown id is an error, whereas an unreadable report of a known file is a success holding
  // nothing.
  EXPECT_EQ(library_music_report(lib, 999).error().code, "store.error");
}

TEST_F(LibraryAnalysis, AnalyzeAndChordJobsWithTheirFailures) {
  auto [id, sha] = import(song("s.wav"));
  auto analyze = library_analyze_job_spec(lib, id);
  ASSERT_TRUE(analyze.ok());
  RecordingJob job;
  ASSERT_TRUE(analyze.value().body(job).ok());
  EXPECT_EQ(job.reports.front().step, "library.analyzing");
  EXPECT_DOUBLE_EQ(job.reports.back().fraction, 1.0);

  auto chords = library_chords_job_spec(lib, id);
  ASSERT_TRUE(chords.ok());
  RecordingJob cj;
  ASSERT_TRUE(chords.value().body(cj).ok());
  EXPECT_TRUE(library_chord_chart(lib, id).value());

  // Cancel at the first checkpoint: the job ends with it and writes nothing new.
  fs::remove(lib.chords / (sha + ".json"));
  RecordingJob cancelled;
  cancelled.cancel_after = 0;
  auto r = library_chords_job_spec(lib, id).value().body(cancelled);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "jobs.cancelled");
  // The earlier run's chart was removed beforehand, so its absence shows that the cancelled run
  // wrote none.
  EXPECT_FALSE(fs::exists(lib.chords / (sha + ".json")));

  // Builders fail before any job exists; so does a retry of a gone file.
  JsonValue params = JsonValue::object();
  params.set("id", id);
  EXPECT_TRUE(library_analysis_job_from_params(lib, "library.chords", params));
  // Only the file goes, its row stays: hence library.missing here, against store.error for id 999,
  // which has no row.
  fs::remove(media / "s.wav");
  auto gone = library_chords_job_spec(lib, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "library.missing");
  EXPECT_FALSE(library_analysis_job_from_params(lib, "library.chords", params));
  EXPECT_EQ(library_analyze_job_spec(lib, 999).error().code, "store.error");
  params.set("id", 1.0);
  EXPECT_FALSE(library_analysis_job_from_params(lib, "library.analyze", params));
}

TEST_F(LibraryAnalysis, NotesOfStemsAndOfTheMix) {
  auto [id, sha] = import(wav("a.wav", 1.0, 110.0));
  auto bass = wav("bass.wav", 1.0, 98.0);
  auto upper = wav("Bass.wav", 0.2, 98.0);
  // Answers the same two stems whatever the argument. Their names differ only in case, so a lookup
  // that folded case could pick the wrong one.
  lib = library_with_stems(lib, [&](const std::string&) {
    return std::vector<std::pair<std::string, fs::path>>{{"bass", bass}, {"Bass", upper}};
  });

  auto b = library_notes_job_spec(lib, id, std::string("bass"));
  ASSERT_TRUE(b.ok());
  // The stem stays among the parameters because a job rebuilt from them needs it, as the checks on
  // an absent and a null stem show.
  EXPECT_EQ(json_write(b.value().params), "{\"id\":" + std::to_string(id) + ",\"stem\":\"bass\"}");
  RecordingJob job;
  ASSERT_TRUE(b.value().body(job).ok());
  auto chart = library_note_chart(lib, id, std::string("bass"));
  ASSERT_TRUE(chart.ok() && chart.value());
  EXPECT_EQ(chart.value()->source, "bass");
  ASSERT_FALSE(chart.value()->notes.empty());
  // MIDI pitch is 69 + 12 * log2(f / 440): for 98 Hz, 69 - 26 = 43.
  EXPECT_EQ(chart.value()->notes[0].pitch, 43);        // G2, 98 Hz
  EXPECT_DOUBLE_EQ(job.reports.back().fraction, 1.0);  // the tracker takes the whole weight

  // "Bass" is not "bass": the model path, whose progress starts at half.
  RecordingJob model;
  auto up = library_notes_job_spec(lib, id, std::string("Bass"));
  ASSERT_TRUE(up.ok());
  auto r = up.value().body(model);
  ASSERT_TRUE(r.ok()) << apperror_display(r.error());
  for (auto& rep : model.reports) EXPECT_LE(rep.fraction, 1.0);
  EXPECT_TRUE(fs::is_regular_file(lib.notes / (sha + ".Bass.json")));

  EXPECT_EQ(library_notes_job_spec(lib, id, std::string("piano")).error().code, "library.stemMissing");
  EXPECT_EQ(library_notes_job_spec(lib, id, std::string("../bass")).error().code, "library.stemMissing");
  // A chart that was never made is no error: the lookup succeeds with nothing, unlike the job
  // builder, which refuses an unknown stem.
  EXPECT_FALSE(library_note_chart(lib, id, std::string("bass-2")).value());
  EXPECT_FALSE(library_note_chart(lib, id, std::nullopt).value());  // mix never analysed

  JsonValue params = JsonValue::object();
  params.set("id", id);
  EXPECT_FALSE(library_notes_job_from_params(lib, params));  // `stem` must be present
  // An explicit null counts as present and is accepted, where the absent key was not.
  params.set("stem", nullptr);
  EXPECT_TRUE(library_notes_job_from_params(lib, params));

  // Stem peaks are cached under <sha>.<stem>.pk; unknown stems are refused.
  auto peaks = library_stem_peaks(lib, id, "bass");
  ASSERT_TRUE(peaks.ok()) << apperror_display(peaks.error());
  EXPECT_EQ(peaks.value().size(), 87u);
  EXPECT_TRUE(fs::is_regular_file(lib.peaks / (sha + ".bass.pk")));
  EXPECT_EQ(library_stem_peaks(lib, id, "mix").error().code, "library.stemMissing");
  auto names = library_stem_names(lib, id);
  ASSERT_TRUE(names.ok());
  // The order is the one the callback gave: a byte-wise sort would put "Bass" first.
  EXPECT_EQ(names.value(), (std::vector<std::string>{"bass", "Bass"}));
}

TEST_F(LibraryAnalysis, FilePeaksComeFromTheCacheAndSurviveTheAudio) {
  auto a = wav("a.wav", 1.0);
  auto [id, sha] = import(a);
  auto p = library_file_peaks(lib, id);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().size(), 87u);
  // With the audio gone, equal peaks can only have come from the cached file.
  fs::remove(a);
  EXPECT_EQ(library_file_peaks(lib, id).value(), p.value());
  fs::remove(lib.peaks / (sha + ".pk"));
  auto gone = library_file_peaks(lib, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "library.missing");
  EXPECT_EQ(gone.error().params.at("path"), a.string());

  // A row whose hash is no content hash (empty here) names no cache file: refused, nothing written.
  auto b = wav("b.wav", 1.0);
  // Inserted without an import, which leaves sha256 at its default. The audio itself exists, so
  // the refusal below is not about a missing file.
  ScannedFile row;
  row.path = b.string();
  row.format = "WAV";
  row.duration_ms = 1000;
  row.sample_rate = 44100;
  row.channels = 2;
  ASSERT_TRUE(library_insert_file(*lib.db, row).ok());
  std::int64_t bare = 0;
  const auto rows = library_list_files(lib).value();
  for (auto& f : rows)
    if (f.path == b.string()) bare = f.id;
  auto computed = library_file_peaks(lib, bare);
  ASSERT_FALSE(computed.ok());
  EXPECT_EQ(computed.error().code, "store.error");
  // An empty hash in the <sha>.pk pattern would give this name, the same for every such row.
  EXPECT_FALSE(fs::exists(lib.peaks / ".pk"));
}

}  // namespace
}  // namespace zv
