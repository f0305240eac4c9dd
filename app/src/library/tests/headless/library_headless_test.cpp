// The library through the real program: `zorvane --headless` over a temporary data root, as the front
// end drives it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/src/library/tests/headless/library_headless_helpers.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-transcribe/src/run/resampler.h"
#include "zorvane-transcribe/src/run/run_model.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::args1;
using testing::HeadlessClient;
using testing::num;
using testing::sh;

// Calls and answers the "ok" member, failing the test on an error.
JsonValue ok_on(HeadlessClient& on, const std::string& cmd, const JsonValue& args = JsonValue::object()) {
  // A gtest ASSERT needs a void function, so failures here are recorded with ADD_FAILURE and a
  // default value is returned: the test runs on, and a caller that depends on the answer has to
  // assert on its kind itself.
  auto r = on.call(cmd, args);
  if (!r) {
    ADD_FAILURE() << cmd << ": no answer";
    return {};
  }
  const JsonValue* v = r->find("ok");
  // Only a missing member counts as an error. An "ok" that holds null passes and comes back as
  // null, which the report lookups below rely on.
  if (!v) {
    ADD_FAILURE() << cmd << ": " << json_write(*r);
    return {};
  }
  return *v;
}

// Waits for the job's last "jobs:update" and answers its state.
std::string wait_job_on(HeadlessClient& on, std::int64_t id) {
  // Updates of other jobs and of states still in progress are passed over. The id is read with no
  // null check, so each "jobs:update" must carry one.
  auto ev = on.wait_event("jobs:update", std::chrono::seconds(60), [id](const JsonValue& v) {
    const JsonValue* s = v.find("state");
    return num(*v.find("id")) == id && s &&
           (s->as_string() == "done" || s->as_string() == "failed" || s->as_string() == "cancelled");
  });
  if (!ev) return "timeout";
  // A failed or cancelled job answers its whole event, so that comparing with "done" prints the
  // reason.
  if (ev->find("state")->as_string() != "done") return json_write(*ev);
  return "done";
}

// gtest builds a new fixture for each test, so each one has its own client and starts with an
// empty library. The tests talk to the program through `ok` when an answer is due and through
// `err_code` when a refusal is; commands that start a job answer its id, which goes to `wait_job`
// before the result is read.
class LibraryHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no case talks to a program
    // that did not start.
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
    fs::create_directories(media);
  }
  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    return ok_on(app, cmd, args);
  }
  std::string err_code(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args);
    // Anything but an error object comes back as text, the whole answer or "no answer", so a
    // failed comparison with a code shows what arrived instead.
    if (!r || !r->find("err") || !r->find("err")->is_object()) return r ? json_write(*r) : "no answer";
    return r->find("err")->find("code")->as_string();
  }
  std::string wait_job(std::int64_t id) { return wait_job_on(app, id); }

  // Debian's ffmpeg hidden: these cases are about the natively decoded types.
  HeadlessClient app{{ZV_PROGRAM, {}, {{"PATH", "/nonexistent"}}}};
  fs::path media;
};

TEST_F(LibraryHeadless, ImportsListsEditsAndAnalysesFiles) {
  EXPECT_EQ(ok("library_extensions").size(), 9u);
  EXPECT_EQ(json_write(ok("library_list")), "[]");

  const fs::path dir = media / "in";
  fs::create_directories(dir);
  fs::create_directories(media / "ailleurs");
  // The six seconds at 44,100 Hz are used again below for the size of the peaks file. The path
  // sits between single quotes for the shell, so it must not contain one.
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + (dir / "a.wav").string() +
               "' synth 6 pluck C4 pluck E4 pluck G4 gain -3"),
            0);
  // This ffmpeg runs in the test's own process environment; the empty PATH applies to the program
  // alone. The upper-case extension checks that the import recognises MP3 whatever the case.
  ASSERT_EQ(sh("ffmpeg -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=1 -c:a libmp3lame '" +
               (dir / "A2.MP3").string() + "'"),
            0);
  // Same bytes, so same SHA-256: this copy is what makes both rows duplicates further down.
  fs::copy_file(dir / "a.wav", dir / "copie.wav");
  fs::copy_file(dir / "a.wav", media / "ailleurs" / "lointain.wav");
  // The import must not walk through a linked directory: lointain.wav can be reached only through
  // this link, and must be absent from the list.
  fs::create_directory_symlink(media / "ailleurs", dir / "lien");
  std::ofstream(dir / "x.opus") << "x";

  auto job = ok("library_import", args1("paths", JsonValue::Array{JsonValue(dir.string())}));
  ASSERT_TRUE(job.is_integer());
  ASSERT_EQ(wait_job(num(job)), "done");
  auto log = ok("job_log", args1("id", num(job)));
  bool counted = false;
  // The parameters are compared as written JSON, so the count must be the string "3" and the only
  // member. The three are a.wav, copie.wav and A2.MP3; lointain.wav and x.opus are left out.
  for (const auto& e : log.as_array())
    counted = counted || (e.find("code")->as_string() == "library.imported" &&
                          json_write(*e.find("params")) == R"({"count":"3"})");
  EXPECT_TRUE(counted) << json_write(log);
  EXPECT_TRUE(app.wait_event("library:changed", std::chrono::seconds(1)));

  auto list = ok("library_list");
  ASSERT_EQ(list.size(), 3u) << json_write(list);
  std::int64_t wav_id = 0, mp3_id = 0;
  std::string wav_sha;
  for (const auto& f : list.as_array()) {
    const std::string name = f.find("name")->as_string();
    EXPECT_NE(name, "lointain.wav");
    // The order of the members is checked as well as their number: a field added to the row must
    // go between "id" and "analyzed", and the 28 must follow.
    EXPECT_EQ(f.as_object().front().key, "id");
    EXPECT_EQ(f.as_object().back().key, "analyzed");
    EXPECT_EQ(f.size(), 28u);
    if (name == "A2.MP3") {
      EXPECT_EQ(f.find("format")->as_string(), "MP3");
      EXPECT_FALSE(f.find("duplicate")->as_bool());
      mp3_id = num(*f.find("id"));
    } else {
      // Both a.wav and copie.wav come here: the flag is set on every file of the pair, not just on
      // the one added second.
      EXPECT_TRUE(f.find("duplicate")->as_bool()) << name;
      if (name == "a.wav") {
        wav_id = num(*f.find("id"));
        // The hash names the files kept for a song: its peaks, its music report and its chords are
        // all looked up below as this value plus an extension.
        wav_sha = f.find("sha256")->as_string();
      }
    }
  }
  ASSERT_NE(wav_id, 0);
  ASSERT_NE(mp3_id, 0);
  const fs::path peaks = app.data_root() / "cache" / "peaks" / (wav_sha + ".pk");
  // One byte for each 512 frames, the last group rounded up: 6 × 44,100 = 264,600 frames make 516
  // full groups and 408 frames over, hence 517 bytes.
  EXPECT_EQ(fs::file_size(peaks), (6u * 44100 + 511) / 512);
  // The peaks are answered under "okBytes" instead of "ok", so the `ok` helper would report a
  // failure here.
  auto bytes = app.call("library_peaks", args1("id", wav_id));
  ASSERT_TRUE(bytes && bytes->find("okBytes"));

  // Validation, with the exact codes, and nothing changed.
  JsonValue tag = JsonValue::object();
  tag.set("ids", JsonValue::Array{JsonValue(wav_id)});
  tag.set("tag", std::string(61, 't'));
  tag.set("add", true);
  EXPECT_EQ(err_code("library_tag", tag), "library.invalidTag");
  JsonValue edit = JsonValue::object();
  edit.set("ids", JsonValue::Array{JsonValue(wav_id)});
  edit.set("field", "comment");
  edit.set("value", "x");
  EXPECT_EQ(err_code("library_edit", edit), "library.invalidField");
  // The same object serves again: `set` on a key already there replaces its value, and the ids
  // stay. The rating travels as text like any other field's value.
  edit.set("field", "rating");
  edit.set("value", "6");
  EXPECT_EQ(err_code("library_edit", edit), "library.invalidValue");
  JsonValue bpm = JsonValue::object();
  bpm.set("id", wav_id);
  bpm.set("bpm", 19.9);
  EXPECT_EQ(err_code("library_set_bpm", bpm), "library.invalidBpm");
  std::ofstream(media / "note.txt") << "texte";
  JsonValue cover = JsonValue::object();
  cover.set("ids", JsonValue::Array{JsonValue(wav_id)});
  cover.set("image", (media / "note.txt").string());
  EXPECT_EQ(err_code("library_set_cover", cover), "library.invalidCover");
  // This device never ends, so the refusal has to come without trying to read the image to its
  // end.
  cover.set("image", "/dev/zero");
  EXPECT_EQ(err_code("library_set_cover", cover), "library.invalidCover");
  // The row of A2.MP3 stays in the library when its file is deleted, so the refusal comes from the
  // disk and not from an unknown id. An unchanged number of jobs shows that it came before any job
  // was created.
  const std::size_t jobs_before = ok("jobs_list").size();
  fs::remove(dir / "A2.MP3");
  EXPECT_EQ(err_code("library_reread", args1("ids", JsonValue::Array{JsonValue(mp3_id)})), "library.missing");
  EXPECT_EQ(ok("jobs_list").size(), jobs_before);

  // The whole-song analysis writes both reports; the lookup answers the stored JSON.
  EXPECT_TRUE(ok("library_music", args1("id", wav_id)).is_null());
  auto music_job = ok("library_analyze_music", args1("id", wav_id));
  ASSERT_TRUE(music_job.is_integer());
  ASSERT_EQ(wait_job(num(music_job)), "done");
  std::ifstream in(app.data_root() / "music" / (wav_sha + ".json"));
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  // `rfind` from position 0 can match only at the very start, so this is a prefix test. The format
  // must be the first member, which the rewriting below also depends on.
  EXPECT_EQ(stored.rfind("{\"format\":2,", 0), 0u);
  // Equal to the last byte: parsing the report and writing it again must keep the order of members
  // and the form of the numbers.
  EXPECT_EQ(json_write(ok("library_music", args1("id", wav_id))), stored);
  EXPECT_TRUE(fs::is_regular_file(app.data_root() / "chords" / (wav_sha + ".json")));
  EXPECT_EQ(num(*ok("library_chords", args1("id", wav_id)).find("format")), 2);

  // Edited into an older version, the report reads as nothing.
  std::ofstream(app.data_root() / "music" / (wav_sha + ".json"), std::ios::trunc)
      << "{\"format\":1" << stored.substr(std::string("{\"format\":2").size());
  // Only the digit of the format was changed, and the rest is still valid JSON, so the null comes
  // from the version and not from a parse error. The temporary stream closed at the end of its
  // statement, so the new text is on disk by now.
  EXPECT_TRUE(ok("library_music", args1("id", wav_id)).is_null());
  EXPECT_EQ(app.close_and_wait(), 0);
}

// What a write killed midway leaves beside the peaks and the proxies goes at the next start; the finished
// files stay, and a link planted at such a name is never followed.
TEST_F(LibraryHeadless, WhatAKilledWriteLeftInTheCacheGoesAtTheNextStart) {
  const fs::path peaks = app.data_root() / "cache" / "peaks";
  const fs::path proxies = app.data_root() / "proxies";
  const fs::path victim = app.home() / ".bashrc";
  // The leftovers are cleared at start, so the first program has to be gone before they are
  // planted and the second started after.
  ASSERT_EQ(app.close_and_wait(), 0);
  fs::create_directories(peaks);
  fs::create_directories(proxies);
  std::ofstream(victim) << "export PS1=moi\n";
  std::ofstream(peaks / "ab.pk") << "kept";
  std::ofstream(peaks / "ab.pk.1a2b.part") << std::string(4096, 'p');
  std::ofstream(proxies / "ab.flac") << "kept";
  std::ofstream(proxies / "ab.flac.3c4d.zorvane-part") << std::string(4096, 'f');
  // The link's name ends like a leftover's, so the name alone would select it. The link must still
  // be there afterwards, and its target unchanged.
  fs::create_symlink(victim, peaks / "evil.part");

  // Given the first client's home, the new program opens the same data root and finds the files
  // planted there.
  HeadlessClient again({ZV_PROGRAM, app.home(), {{"PATH", "/nonexistent"}}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  std::set<std::string> left;
  for (const fs::path& dir : {peaks, proxies})
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  // Comparing the whole set catches a finished file that was deleted as well as a leftover that
  // stayed. The two folders share no file name, so merging them hides nothing.
  EXPECT_EQ(left, (std::set<std::string>{"ab.flac", "ab.pk", "evil.part"}));
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "export PS1=moi\n");
  EXPECT_EQ(again.close_and_wait(), 0);
}

TEST_F(LibraryHeadless, AnalysesTempoAndKeyAndFindsTheChordsOfAFile) {
  // Forty A minor chords, one every half second: 120 BPM.
  const fs::path song = media / "la-mineur.wav";
  // "repeat 39" adds 39 plays to the first: 40 × 0.5 s = 20 s, the duration expected of the chart.
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + song.string() +
               "' synth 0.5 pluck A3 pluck C4 pluck E4 gain -3 repeat 39"),
            0);
  auto job = ok("library_import", args1("paths", JsonValue::Array{JsonValue(song.string())}));
  ASSERT_EQ(wait_job(num(job)), "done");
  const std::int64_t id = num(*ok("library_list").as_array().at(0).find("id"));
  // The lambda returns a copy of the row, because the list it is taken from is a temporary that
  // dies at the end of the call.
  auto row = [&] { return ok("library_list").as_array().at(0); };

  // The analysis always overwrites: a tempo set by hand goes back to what the file says.
  JsonValue bpm = JsonValue::object();
  bpm.set("id", id);
  bpm.set("bpm", 90.0);
  ok("library_set_bpm", bpm);
  // Makes sure that 90 was really stored; otherwise the 120 found later would not prove that the
  // analysis overwrites.
  ASSERT_EQ(row().find("bpm")->as_double(), 90.0);
  auto analyze = ok("library_analyze", args1("id", id));
  ASSERT_TRUE(analyze.is_integer());
  ASSERT_EQ(wait_job(num(analyze)), "done");
  const JsonValue analysed = row();
  ASSERT_TRUE(analysed.find("bpm")->is_number()) << json_write(analysed);
  // From 118 to 122 is accepted, so a tempo heard at half or double speed, 60 or 240, fails.
  EXPECT_NEAR(analysed.find("bpm")->as_double(), 120.0, 2.0) << json_write(analysed);
  EXPECT_TRUE(analysed.find("key")->is_integer()) << json_write(analysed);
  EXPECT_TRUE(analysed.find("analyzed")->as_bool());

  EXPECT_TRUE(ok("library_chords", args1("id", id)).is_null());
  auto chords = ok("library_find_chords", args1("id", id));
  ASSERT_TRUE(chords.is_integer());
  ASSERT_EQ(wait_job(num(chords)), "done");
  const JsonValue chart = ok("library_chords", args1("id", id));
  ASSERT_TRUE(chart.is_object()) << json_write(chart);
  EXPECT_EQ(num(*chart.find("format")), 2);
  EXPECT_NEAR(chart.find("duration")->as_double(), 20.0, 0.01);
  // Most of the song is heard as A minor.
  double a_minor = 0;
  for (const auto& seg : chart.find("segments")->as_array()) {
    const JsonValue* root = seg.find("root");
    const JsonValue* quality = seg.find("quality");
    // Roots count semitones from C = 0, so A is 9. Segments whose root or quality is not set are
    // passed over before their values are read.
    if (root && root->is_integer() && num(*root) == 9 && quality && quality->is_string() &&
        quality->as_string() == "min")
      a_minor += seg.find("end")->as_double() - seg.find("start")->as_double();
  }
  // 16 s of the 20 s is four fifths, which leaves room for a few segments heard otherwise.
  EXPECT_GT(a_minor, 16.0) << json_write(chart);

  // A file that is gone is refused at once, with no job.
  fs::remove(song);
  const std::size_t jobs_before = ok("jobs_list").size();
  EXPECT_EQ(err_code("library_analyze", args1("id", id)), "library.missing");
  EXPECT_EQ(err_code("library_find_chords", args1("id", id)), "library.missing");
  EXPECT_EQ(ok("jobs_list").size(), jobs_before);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(LibraryHeadless, FindsTheNotesOfAFile) {
  // Three plucked notes, 0.8 s each: A3, C#4, E4.
  const fs::path song = media / "notes.wav";
  // In sox, ":" starts a new chain of effects whose output follows the previous one in the same
  // file, so the notes sound one after another. The gain belongs to the last chain only.
  ASSERT_EQ(sh("sox -n -r 22050 -c 1 -b 16 '" + song.string() +
               "' synth 0.8 pluck A3 : synth 0.8 pluck C#4 : synth 0.8 pluck E4 gain -3"),
            0);
  auto job = ok("library_import", args1("paths", JsonValue::Array{JsonValue(song.string())}));
  ASSERT_EQ(wait_job(num(job)), "done");
  const std::int64_t id = num(*ok("library_list").as_array().at(0).find("id"));

  EXPECT_TRUE(ok("library_notes", args1("id", id)).is_null());
  auto notes_job = ok("library_find_notes", args1("id", id));
  ASSERT_TRUE(notes_job.is_integer());
  ASSERT_EQ(wait_job(num(notes_job)), "done");
  JsonValue chart = ok("library_notes", args1("id", id));
  ASSERT_TRUE(chart.is_object()) << json_write(chart);
  std::vector<std::int64_t> pitches;
  for (const auto& n : chart.find("notes")->as_array()) pitches.push_back(num(*n.find("pitch")));
  // These are MIDI numbers: A3 is 57, C#4 is 61, E4 is 64. Only their presence is checked, so
  // extra notes do not fail the test.
  for (std::int64_t want : {57, 61, 64})
    EXPECT_NE(std::find(pitches.begin(), pitches.end(), want), pitches.end())
        << want << " in " << json_write(chart);
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The note chart of a song imported into `on`, and how far the program's resident memory rose above
// where it stood while the notes were found (kB).
std::pair<JsonValue, std::int64_t> notes_and_growth(HeadlessClient& on, const fs::path& song) {
  auto job = ok_on(on, "library_import", args1("paths", JsonValue::Array{JsonValue(song.string())}));
  EXPECT_EQ(wait_job_on(on, num(job)), "done");
  // Takes the first row, so `on` must have an empty library before the call.
  const std::int64_t id = num(*ok_on(on, "library_list").as_array().at(0).find("id"));
  // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one. Without it,
  // a higher peak reached during the import would be counted as the notes' own.
  std::ofstream(std::string("/proc/") + std::to_string(on.pid()) + "/clear_refs") << "5";  // peak := now
  const std::int64_t before = on.status_kb("VmRSS");
  const auto notes_job = ok_on(on, "library_find_notes", args1("id", id));
  EXPECT_EQ(wait_job_on(on, num(notes_job)), "done");
  // Read before the chart is fetched, so the memory spent on answering it is not counted.
  const std::int64_t peak = on.status_kb("VmHWM");
  return {ok_on(on, "library_notes", args1("id", id)), peak - before};
}

// The model runs window by window while the file decodes: a six-minute song costs no more memory than
// a one-minute one (it used to hold the whole resampled song and two activation matrices, 9 MB a
// minute). The chart is the one the model run over the whole song gives, notes across the boundaries
// between windows included.
TEST_F(LibraryHeadless, FindingNotesTakesMemoryThatDoesNotGrowWithTheSong) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "the sanitizers' allocators keep freed memory: resident memory does not follow the program's";
#endif
  // Twelve plucked notes of 0.7 s, 8.4 s in all, repeated.
  const fs::path pattern = media / "motif.wav", short_song = media / "court.wav",
                 long_song = media / "long.wav";
  std::string notes = "sox -n -r 44100 -c 2 -b 16 '" + pattern.string() + "'";
  const char* names[] = {"A3", "C#4", "E4", "G4", "B3", "D4", "F#4", "A4", "C4", "E3", "G3", "B4"};
  // Each note after the first opens a new sox chain with ":", so one command plays the twelve in
  // turn.
  for (size_t k = 0; k < std::size(names); ++k)
    notes += std::string(k ? " :" : "") + " synth 0.7 pluck " + names[k];
  ASSERT_EQ(sh(notes + " gain -3"), 0);
  // "repeat 6" makes seven plays, 7 × 8.4 s, and "repeat 42" below makes 43.
  ASSERT_EQ(sh("sox '" + pattern.string() + "' '" + short_song.string() + "' repeat 6"), 0);  // 58.8 s
  ASSERT_EQ(sh("sox '" + pattern.string() + "' '" + long_song.string() + "' repeat 42"), 0);  // 361.2 s
  ASSERT_EQ(sh("sox '" + short_song.string() + "' -t f32 '" + (media / "court.f32").string() + "'"), 0);

  const auto [chart, short_growth] = notes_and_growth(app, short_song);
  // A second program, so that memory kept from the short song does not blur the figure and the
  // long song is the only row in its library.
  HeadlessClient other{{ZV_PROGRAM, {}, {{"PATH", "/nonexistent"}}}};
  ASSERT_TRUE(other.wait_ready()) << other.stderr_text();
  const auto [long_chart, long_growth] = notes_and_growth(other, long_song);
  std::printf("resident memory above the start while finding notes: 1 min %lld kB, 6 min %lld kB\n",
              static_cast<long long>(short_growth), static_cast<long long>(long_growth));
  // The margin is 8,192 kB. The long song lasts about five minutes more, so at 9 MB a minute a
  // whole-song run would add some 45 MB and fail clearly.
  EXPECT_LT(long_growth, short_growth + (8 << 10))
      << "kB above the start: 1 min " << short_growth << ", 6 min " << long_growth;
  EXPECT_EQ(other.close_and_wait(), 0);

  // The samples as the decoder gives them (16-bit values over 32,768), through the whole-song run.
  std::ifstream raw(media / "court.f32", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  ASSERT_TRUE(chart.is_object()) << json_write(chart);
  std::vector<float> samples(bytes.size() / sizeof(float));
  ASSERT_FALSE(samples.empty());
  // The raw file has no header: it is interleaved stereo floats, copied as they are. The 44,100 Hz
  // and two channels given to the resampler must therefore match what sox wrote.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto r = transcribe::transcribe_resampler_new(44100, 2);
  ASSERT_TRUE(r.ok());
  transcribe::transcribe_resampler(*r, samples);
  // The run takes over the resampler with the samples already fed to it; `r` is not to be used
  // afterwards.
  auto whole = transcribe::transcribe_run_model(std::move(r).value(), {});
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  const auto& got = chart.find("notes")->as_array();
  // Fatal, because the loop indexes both lists with the same k.
  ASSERT_EQ(got.size(), whole->size()) << json_write(chart);
  size_t crossing = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    const transcribe::NoteEvent& want = (*whole)[k];
    // Times are compared exactly, not within a tolerance: the run by windows must give the same
    // doubles, and they must survive being written as JSON and read back.
    EXPECT_EQ(got[k].find("start")->as_double(), want.start) << k;
    EXPECT_EQ(got[k].find("end")->as_double(), want.end) << k;
    EXPECT_EQ(num(*got[k].find("pitch")), want.pitch) << k;
    EXPECT_EQ(num(*got[k].find("velocity")), want.velocity) << k;
    // Window j's rows begin at 36,352 j resampled samples.
    const auto first = static_cast<std::int64_t>(want.start * 22050 / 36352);
    // A window spans 36,352 / 22,050 ≈ 1.65 s. A note from 1.4 s to 2.1 s starts in window 0
    // (0.85) and ends in window 1 (1.27), so it counts.
    if (static_cast<std::int64_t>(want.end * 22050 / 36352) > first) ++crossing;
  }
  // If no note crossed a boundary, the equality above would say nothing about how windows are
  // joined.
  EXPECT_GT(crossing, 0u) << "no note across a window boundary";
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(LibraryHeadlessPlayer, LoadsAFileThatPlaysAndRemovalStopsIt) {
  // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zv-library-devices-XXXXXX";
  const fs::path devices = ::mkdtemp(tmpl);
  // Written before the client is built, since the program receives the path of this file in its
  // environment.
  std::ofstream(devices / "devices.json") << R"({"clock": "paced", "devices": [
      {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
       "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"}]})";
  HeadlessClient app(
      {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (devices / "devices.json").string()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "chanson.wav";
  // Twenty seconds outlast the polling at the end, so a stop seen there comes from the removal and
  // not from the song running out.
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + song.string() + "' synth 20 sine 440 gain -6"), 0);
  auto job = app.call("library_import", args1("paths", JsonValue::Array{JsonValue(song.string())}));
  ASSERT_TRUE(job && job->find("ok"));
  // No id is compared: the import is the only job this program has been given.
  ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(30),
                             [](const JsonValue& v) { return v.find("state")->as_string() == "done"; }));
  auto list = app.call("library_list");
  ASSERT_TRUE(list && list->find("ok") && list->find("ok")->size() == 1u);
  const std::int64_t id = num(*list->find("ok")->as_array()[0].find("id"));

  // A file gone from the disk is refused and nothing changes.
  auto missing = app.call("player_load", JsonValue(JsonValue::object()).set("id", 999).set("autoplay", true));
  ASSERT_TRUE(missing && missing->find("err"));

  JsonValue load = JsonValue::object();
  load.set("id", id);
  load.set("autoplay", true);
  auto loaded = app.call("player_load", load);
  ASSERT_TRUE(loaded && loaded->find("ok")) << (loaded ? json_write(*loaded) : "");
  EXPECT_TRUE(loaded->find("ok")->is_null());
  // The file id is null when nothing is loaded, so its kind is tested before it is read. A
  // position past 0.1 s shows that sound is advancing, beyond the playing flag being set.
  auto playing = app.wait_event("player:state", std::chrono::seconds(10), [&](const JsonValue& v) {
    const JsonValue* f = v.find("fileId");
    return f && f->is_integer() && num(*f) == id && v.find("playing")->as_bool() &&
           v.find("position")->as_double() > 0.1;
  });
  ASSERT_TRUE(playing) << app.stderr_text();
  // The play is recorded.
  auto history = app.call("library_history", args1("limit", 10));
  ASSERT_TRUE(history && history->find("ok"));
  // One entry for two calls to "player_load": the refused one leaves no trace in the history.
  EXPECT_EQ(history->find("ok")->size(), 1u);

  auto removed = app.call("library_remove", args1("id", id));
  ASSERT_TRUE(removed && removed->find("ok"));
  // The unload travels to the engine's control thread; the state says so once it has run.
  bool stopped = false;
  // Up to 100 tries 50 ms apart, at least five seconds in all. The file id must be null from the
  // first answer on; only the playing flag may lag behind.
  for (int i = 0; i < 100 && !stopped; ++i) {
    auto state = app.call("player_state");
    ASSERT_TRUE(state && state->find("ok"));
    const JsonValue& v = *state->find("ok");
    EXPECT_TRUE(v.find("fileId")->is_null()) << json_write(v);
    stopped = !v.find("playing")->as_bool();
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(app.close_and_wait(), 0);
  // Done after the program has exited, as its audio device is described by a file in this folder.
  fs::remove_all(devices);
}

}  // namespace
}  // namespace zv
