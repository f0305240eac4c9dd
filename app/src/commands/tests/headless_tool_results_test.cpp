// Through the real program: reading back what the tools stored (repair runs, loop analyses, measured
// loudness), forgetting a playlist's renders, saving text and MIDI files where the user chose, and the
// modules' key-value data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Creates missing parent folders and replaces old content. The stream is a temporary, closed at
// the end of its statement, so the bytes are in the file before the next command is sent.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Tests plant files under data() as the tools would have left them, then ask the running program
// through answer(), which flattens a reply into one string so that values and errors are compared
// alike.
class ToolResults : public ProjectHeadless {
 protected:
  fs::path data() const { return app.data_root(); }
  // The answer as compact text: the value or the error.
  std::string answer(const std::string& cmd, const JsonValue& args) {
    auto r = current().call(cmd, args);
    if (!r) return "no answer";
    if (const JsonValue* v = r->find("ok")) return json_write(*v);
    if (const JsonValue* e = r->find("err")) return "err " + json_write(*e);
    // A reply with neither member, such as one carrying okBytes, is returned whole.
    return json_write(*r);
  }
};

// A complete repair record for the given content hash. The order of its members matters, since the
// test expects them back in this order, and dir is left empty for the program to fill in.
std::string repair_json(const std::string& sha, std::int64_t created_at) {
  return R"({"sourceSha256":")" + sha +
         R"(","sourceName":"a","sourcePath":"/x/a.wav","settings":{"clicks":{"on":true,"sensitivity":0.3},)"
         R"("crackle":{"on":false,"sensitivity":0.5},"hum":{"on":false,"mains":"auto","harmonics":4},)"
         R"("rumble":{"on":false,"cutoffHz":80},"noise":{"on":false,"reductionDb":12,"sensitivity":0.5},)"
         R"("hiss":{"on":false,"reductionDb":6,"fromHz":6000},"noiseSample":null},)"
         R"("stats":{"clicks":1,"crackle":0,"mains":null,"noHum":false,"noiseDb":null,"removedDb":null},)"
         R"("sampleRate":48000,"frames":24000,"createdAt":)" +
         std::to_string(created_at) + R"(,"dir":""})";
}

TEST_F(ToolResults, RepairResultAnswersTheNewestFinishedRunOfTheCurrentContent) {
  const std::int64_t id = one_file("a.wav");
  const std::string sha = sha_of(id);
  const JsonValue args = obj({{"fileId", id}});
  // Having no run yet is a null value and not an error.
  EXPECT_EQ(answer("repair_result", args), "null");

  // The folder is named by the first 16 characters of the hash only, so a record's own
  // sourceSha256 has to confirm that it belongs to this content.
  const fs::path folder = data() / "repairs" / sha.substr(0, 16);
  // A finished run has its record and both WAV files; passing false for wavs leaves the record
  // alone. The WAV content is a dummy "w", as the lookup does not need real audio.
  const auto run = [&](const std::string& name, std::int64_t created_at, bool wavs = true) {
    write_file(folder / name / "repair.json", repair_json(sha, created_at));
    if (!wavs) return;
    write_file(folder / name / "repaired.wav", "w");
    write_file(folder / name / "removed.wav", "w");
  };
  run("1000-aaaa", 1000);
  run("2000-bbbb", 2000);
  run("3000-cccc.work", 3000);    // still being written
  run("4000-dddd", 4000, false);  // no outputs
  // The opening of the record takes 17 characters, so a cut at 50 falls inside the 64-character
  // hash and leaves JSON that cannot be parsed.
  write_file(folder / "5000-eeee" / "repair.json", repair_json(sha, 5000).substr(0, 50));
  write_file(folder / "6000-ffff" / "repair.json",
             repair_json(std::string(64, 'f'), 6000));  // another content

  const std::string got = answer("repair_result", args);
  ASSERT_EQ(got.rfind("{", 0), 0u) << got;
  const JsonValue v = json_parse(got).value();
  // Runs 3000 to 6000 are newer, but each is ruled out for a different reason: work folder,
  // missing outputs, broken record, other hash. That leaves 1000 and 2000, and the newer wins.
  EXPECT_EQ(num(*v.find("createdAt")), 2000);
  // The stored dir was empty, so this path is worked out from where the run was found.
  EXPECT_EQ(v.find("dir")->as_string(), (folder / "2000-bbbb").string());
  EXPECT_EQ(got.find('\n'), std::string::npos);  // compact
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sourceSha256", "sourceName", "sourcePath", "settings", "stats",
                                            "sampleRate", "frames", "createdAt", "dir"}));

  // An unknown file id is an error, unlike a known file without a run. Only the start is compared,
  // which leaves the params free.
  EXPECT_EQ(answer("repair_result", obj({{"fileId", 999}})).rfind(R"(err {"code":"store.error")", 0), 0u);
}

TEST_F(ToolResults, LoopReportAndPeaksNeedBothFilesOfTheSameAnalysis) {
  const std::int64_t id = one_file("a.wav");
  const std::string sha = sha_of(id);
  const fs::path loops = data() / "loops";
  const std::string report =
      R"({"format":1,"source":"mix","duration":0.5,"sampleRate":48000,"bpm":null,"steady":false,)"
      R"("beats":[0.25],"downbeat":0,"onsets":[{"time":0.1,"strength":0.5}],"peakFrames":128,"analyzedAt":7})";

  // With nothing analysed, the peaks command answers an error where the report command answers
  // null.
  EXPECT_EQ(answer("loops_peaks", obj({{"fileId", id}})), R"(err {"code":"loops.notAnalyzed","params":{}})");
  write_file(loops / (sha + ".mix.json"), report);
  EXPECT_EQ(answer("loops_report", obj({{"fileId", id}})), "null");  // no peaks beside it
  // The length is given because these are raw bytes and not text. 0xff cannot occur in UTF-8, so
  // the peaks cannot travel as a plain JSON string.
  write_file(loops / (sha + ".mix.pk"), std::string("\x01\x7f\xff", 3));

  // Leaving stem out and sending it as null must both select the mix.
  for (const JsonValue& args : {obj({{"fileId", id}}), obj({{"fileId", id}, {"stem", JsonValue()}})}) {
    const JsonValue v = json_parse(answer("loops_report", args)).value();
    ASSERT_TRUE(v.is_object()) << json_write(args);
    EXPECT_EQ(v.find("source")->as_string(), "mix");
    EXPECT_EQ(num(*v.find("analyzedAt")), 7);
  }
  // Called directly, because bytes arrive as base64 under okBytes and not under ok.
  auto peaks = current().call("loops_peaks", obj({{"fileId", id}}));
  ASSERT_TRUE(peaks && peaks->find("okBytes")) << (peaks ? json_write(*peaks) : "");
  EXPECT_EQ(base64_decode(peaks->find("okBytes")->as_string()),
            (std::vector<std::uint8_t>{0x01, 0x7f, 0xff}));

  // An unknown stem is an error for both commands, even though the mix of this file has been
  // analysed.
  EXPECT_EQ(answer("loops_report", obj({{"fileId", id}, {"stem", "nope"}})),
            R"(err {"code":"library.stemMissing","params":{"stem":"nope"}})");
  EXPECT_EQ(answer("loops_peaks", obj({{"fileId", id}, {"stem", "nope"}})),
            R"(err {"code":"library.stemMissing","params":{"stem":"nope"}})");
  EXPECT_EQ(answer("loops_report", obj({{"fileId", 999}})).rfind(R"(err {"code":"store.error")", 0), 0u);

  std::string other = report;
  // The 10 is the length of "format":1 with its quotes. A report of another format counts as no
  // analysis, although its peaks are still there.
  other.replace(other.find("\"format\":1"), 10, "\"format\":2");
  write_file(loops / (sha + ".mix.json"), other);
  EXPECT_EQ(answer("loops_report", obj({{"fileId", id}})), "null");
}

TEST_F(ToolResults, PlaylistLoudnessReadsTheCacheOnlyAndForgetRemovesAPlan) {
  // Two different tones give the files different content, and so different hashes and separate
  // cache entries.
  write_wav(media / "a.wav", 0.5, 440);
  write_wav(media / "b.wav", 0.5, 660);
  const auto ids = import({media / "a.wav", media / "b.wav"});
  const fs::path playlists = data() / "playlists";
  // The figures are planted under the content hash of the first file only, so getting exactly
  // these back shows they were read and not measured.
  write_file(playlists / "loudness" / (sha_of(ids[0]) + ".json"),
             R"({"integrated":-14.5,"truePeakDb":-1.25})");

  const auto list = [](std::initializer_list<std::int64_t> v) {
    JsonValue a = JsonValue::array();
    for (auto id : v) a.push(JsonValue(id));
    return obj({{"fileIds", a}});
  };
  EXPECT_EQ(answer("playlist_loudness", list({})), "[]");
  // One entry per requested id, in the order asked, with null for a file that has no stored
  // figure.
  EXPECT_EQ(answer("playlist_loudness", list({ids[0], ids[1]})),
            R"([{"integrated":-14.5,"truePeakDb":-1.25},null])");
  // A damaged entry reads as missing and does not spoil the other one. The ids are swapped here,
  // so the answer must follow the request.
  write_file(playlists / "loudness" / (sha_of(ids[1]) + ".json"), "{broken");
  EXPECT_EQ(answer("playlist_loudness", list({ids[1], ids[0]})),
            R"([null,{"integrated":-14.5,"truePeakDb":-1.25}])");
  // One unknown id fails the whole call, even beside a file whose figure is known.
  EXPECT_EQ(answer("playlist_loudness", list({ids[0], 999})).rfind(R"(err {"code":"store.error")", 0), 0u);

  // Upper case, a dot, an empty id and a slash are refused. "loudness" is well formed, but it
  // names the cache folder that sits beside the plans, and forgetting it would delete the
  // measurements.
  for (const char* bad : {"Abc", "a.b", "", "a/b", "loudness"})
    EXPECT_EQ(answer("playlist_forget", obj({{"id", bad}})), R"(err {"code":"playlist.invalid","params":{}})")
        << bad;
  EXPECT_TRUE(fs::exists(playlists / "loudness"));
  // A refused id must not announce a change. This has to be checked before the valid call below
  // sends its event.
  EXPECT_TRUE(current().events("playlist:changed").empty());

  // Forgetting a plan that has no folder succeeds and still sends the event.
  EXPECT_EQ(answer("playlist_forget", obj({{"id", "abc"}})), R"({"kept":[]})");
  EXPECT_TRUE(current().wait_event("playlist:changed", 10s));
  // The run folder and its record are nested under the plan's id, and the whole tree must go.
  write_file(playlists / "mix-1" / "1000" / "render.json", "{}");
  EXPECT_EQ(answer("playlist_forget", obj({{"id", "mix-1"}})), R"({"kept":[]})");
  EXPECT_FALSE(fs::exists(playlists / "mix-1"));
}

TEST_F(ToolResults, SavedTextAndMidiReplaceTheWholeFileOrNothing) {
  const fs::path dir = app.home() / "exports";
  fs::create_directories(dir);
  const auto save_text = [&](const std::string& path, const std::string& content) {
    return answer("file_save_text", obj({{"path", path}, {"content", content}}));
  };
  // The extension is matched without regard to case, and the text is written as UTF-8: é becomes
  // the two bytes c3 a9.
  EXPECT_EQ(save_text((dir / "Song.TXT").string(), "é\n"), "null");
  EXPECT_EQ(read_text(dir / "Song.TXT"), "\xc3\xa9\n");
  // Only the last extension counts, and empty content is a valid save that leaves an empty file.
  EXPECT_EQ(save_text((dir / "song.lyrics.lrc").string(), ""), "null");
  EXPECT_EQ(fs::file_size(dir / "song.lyrics.lrc"), 0u);

  // A replaced file keeps its permissions and no temporary file stays beside it.
  fs::permissions(dir / "Song.TXT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(save_text((dir / "Song.TXT").string(), "deux"), "null");
  EXPECT_EQ(read_text(dir / "Song.TXT"), "deux");
  // The mask keeps the nine read, write and execute bits, so set-id and sticky bits do not enter
  // the comparison.
  EXPECT_EQ(fs::status(dir / "Song.TXT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // In turn: a relative path, a name that is only an extension, two wrong extensions, a parent
  // reference and no extension at all. Each must come back in the error exactly as it was sent.
  for (const std::string bad : {std::string("song.txt"), (dir / ".txt").string(), (dir / "a.md").string(),
                                (dir / "a.text").string(), (dir / "..").string(), (dir / "a").string()}) {
    EXPECT_EQ(
        save_text(bad, "x"),
        "err " + json_write(obj({{"code", "export.invalidTextFile"}, {"params", obj({{"path", bad}})}})))
        << bad;
  }
  // The path itself is acceptable, so this is a write failure and not an invalid file. The missing
  // folder must not be created to make the save succeed.
  const std::string missing = save_text("/nonexistent/a.txt", "x");
  EXPECT_EQ(missing.rfind(R"(err {"code":"export.writeFailed","params":{"detail":")", 0), 0u) << missing;
  EXPECT_FALSE(fs::exists("/nonexistent"));

  const auto save_midi = [&](const std::string& path, std::vector<int> bytes) {
    JsonValue a = JsonValue::array();
    for (int b : bytes) a.push(JsonValue(b));
    return answer("file_save_midi", obj({{"path", path}, {"bytes", a}}));
  };
  // 77, 84, 104, 100 are the letters MThd, which open every standard MIDI file. These four bytes
  // alone are enough to be accepted.
  EXPECT_EQ(save_midi((dir / "C.MIDI").string(), {77, 84, 104, 100}), "null");
  EXPECT_EQ(read_text(dir / "C.MIDI"), "MThd");
  // The two zeros must be kept: treating the bytes as a C string would leave 4 and not 6.
  EXPECT_EQ(save_midi((dir / "c.mid").string(), {77, 84, 104, 100, 0, 0}), "null");
  EXPECT_EQ(fs::file_size(dir / "c.mid"), 6u);
  // Each case breaks one rule: a header one byte short, the letters RIFF, a wrong extension, a
  // relative path.
  struct Bad {
    std::string path;
    std::vector<int> bytes;
  } bad[] = {
      {(dir / "d.mid").string(), {77, 84, 104}},
      {(dir / "d.mid").string(), {82, 73, 70, 70}},
      {(dir / "d.smf").string(), {77, 84, 104, 100}},
      {"d.mid", {77, 84, 104, 100}},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(
        save_midi(b.path, b.bytes),
        "err " + json_write(obj({{"code", "export.invalidMidiFile"}, {"params", obj({{"path", b.path}})}})))
        << b.path;
  EXPECT_FALSE(fs::exists(dir / "d.mid"));
  // 256 does not fit in a byte, so the argument itself is refused with a plain string. The list is
  // also too short to be MIDI, but the argument error is the one reported.
  const std::string over = save_midi((dir / "e.mid").string(), {256});
  EXPECT_EQ(over.rfind("err \"invalid args `bytes` for command `file_save_midi`: ", 0), 0u) << over;
}

TEST(FileSaveLimit, AWriteThatFailsKeepsTheOldContent) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zv-save-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "paroles.txt";
  write_file(target, "ancien");

  // The program inherits a file-size limit below the new text, with the signal it would raise ignored,
  // so that its write fails with an error instead.
  constexpr rlim_t kLimit = 8 << 20;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  // Only the soft limit is lowered. The hard one stays, so the test can raise its own limit again
  // without privileges.
  limited.rlim_cur = kLimit;
  // Ignored before the limit is in force. An ignored signal stays ignored across exec, whereas a
  // handler function would not be inherited.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The program has to start between setting and restoring, since it takes over the limit and the
  // ignored signal at launch. The two lines after this give the test process its own state back.
  auto app = std::make_unique<HeadlessClient>(HeadlessClient::Options{ZV_PROGRAM});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(app->wait_ready()) << app->stderr_text();

  JsonValue args = JsonValue::object();
  args.set("path", target.string());
  // 8388608 + 4096 bytes, so the write passes the limit only near its end, when most of the text
  // could already be on disk.
  args.set("content", std::string(kLimit + 4096, 'x'));
  auto r = app->call("file_save_text", args, 60s);
  ASSERT_TRUE(r && r->find("err")) << (r ? json_write(*r) : "no answer");
  EXPECT_EQ(r->find("err")->find("code")->as_string(), "export.writeFailed");
  EXPECT_EQ(read_text(target), "ancien");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path());
  // The target must be the only entry: a partly written temporary file would show up here.
  EXPECT_EQ(left, std::vector<fs::path>{target});
  app.reset();
  fs::remove_all(dir);
}

TEST_F(ToolResults, ModuleDataIsLimitedByBytesAndKeyedByModuleAndKey) {
  // A value can be sent in three ways: a string, null for nullopt, or no member at all when absent
  // is true.
  const auto set = [&](const std::string& module, const std::string& key, std::optional<std::string> value,
                       bool absent = false) {
    JsonValue a = obj({{"module", module}, {"key", key}});
    if (!absent) a.set("value", value ? JsonValue(*value) : JsonValue());
    return answer("module_data_set", a);
  };
  const auto get = [&](const std::string& module, const std::string& key) {
    return answer("module_data_get", obj({{"module", module}, {"key", key}}));
  };
  const auto too_large = [](const std::string& key) {
    return "err " + json_write(obj({{"code", "modules.dataTooLarge"}, {"params", obj({{"key", key}})}}));
  };

  // 200 characters is the longest key accepted and 201 is refused. An empty key is refused with
  // the same code on writing, but reading it just gives null.
  const std::string k200(200, 'k');
  EXPECT_EQ(set("m", k200, "v"), "null");
  EXPECT_EQ(get("m", k200), R"("v")");
  EXPECT_EQ(set("m", k200 + "k", "v"), too_large(k200 + "k"));
  EXPECT_EQ(set("m", "", "v"), too_large(""));
  EXPECT_EQ(get("m", ""), "null");

  // 524288 times a two-byte é is 1048576 bytes, the same size as the plain text of 1048576 letters
  // below. Both fit exactly.
  std::string accents;
  for (int i = 0; i < 524288; ++i) accents += "é";
  EXPECT_EQ(set("m", "big", std::string(1048576, 'a')), "null");
  EXPECT_EQ(set("m", "big", accents), "null");
  EXPECT_EQ(get("m", "big"), json_write(JsonValue(accents)));
  // One byte over, at 1048577. Counted in characters it would be only 524289 and pass, so this
  // shows that the limit is on bytes.
  EXPECT_EQ(set("m", "big", accents + "a"), too_large("big"));
  EXPECT_EQ(get("m", "big"), json_write(JsonValue(accents)));  // the refused value wrote nothing

  EXPECT_EQ(set("m", "pref", ""), "null");
  EXPECT_EQ(get("m", "pref"), R"("")");  // an empty value is a value
  // The same key under another module: removing it from m must leave this one in place.
  EXPECT_EQ(set("autre", "pref", "2"), "null");
  EXPECT_EQ(set("m", "pref", std::nullopt), "null");
  EXPECT_EQ(get("m", "pref"), "null");
  EXPECT_EQ(get("autre", "pref"), R"("2")");
  // A missing value removes the entry just as null does.
  EXPECT_EQ(set("autre", "pref", std::nullopt, true), "null");
  EXPECT_EQ(get("autre", "pref"), "null");
  // Removing a key that was never set is not an error.
  EXPECT_EQ(set("autre", "never", std::nullopt), "null");

  // A number is not turned into text: the call is refused as a bad argument.
  const std::string wrong = answer("module_data_set", obj({{"module", "m"}, {"key", "k"}, {"value", 3}}));
  EXPECT_EQ(wrong.rfind("err \"invalid args `value` for command `module_data_set`: ", 0), 0u) << wrong;
}

}  // namespace
}  // namespace zv
