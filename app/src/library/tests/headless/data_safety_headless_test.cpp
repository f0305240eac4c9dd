// What a careless user or a hostile file does to the real program: a FIFO in place of a file, the front
// end going away, a copy of the database file alone, a second program on one data root, oversized or
// malformed input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/src/library/tests/headless/library_headless_helpers.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::args1;
using testing::HeadlessClient;
using testing::num;
using testing::sh;

// A member as text: its string, else its JSON ("" when missing), so that an unexpected answer fails
// the test instead of crashing it.
std::string text(const JsonValue& o, std::string_view key) {
  const JsonValue* v = o.is_object() ? o.find(key) : nullptr;
  if (!v) return "";
  return v->is_string() ? v->as_string() : json_write(*v);
}

JsonValue paths(std::initializer_list<std::string> ps) {
  JsonValue::Array a;
  for (const auto& p : ps) a.emplace_back(p);
  return args1("paths", JsonValue(std::move(a)));
}

JsonValue ok_of(HeadlessClient& app, const std::string& cmd, const JsonValue& args = JsonValue::object()) {
  auto r = app.call(cmd, args);
  if (!r || !r->find("ok")) {
    ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "no answer");
    return {};
  }
  return *r->find("ok");
}

// The job's final state once it has one ("timeout" otherwise).
std::string final_state(HeadlessClient& app, std::int64_t id) {
  auto ev = app.wait_event("jobs:update", 60s, [id](const JsonValue& v) {
    const std::string s = text(v, "state");
    return text(v, "id") == std::to_string(id) && (s == "done" || s == "failed" || s == "cancelled");
  });
  return ev ? text(*ev, "state") : "timeout";
}

std::string state_in_list(HeadlessClient& app, std::int64_t id) {
  const JsonValue list = ok_of(app, "jobs_list");
  if (!list.is_array()) return "no list";
  for (const auto& j : list.as_array())
    if (text(j, "id") == std::to_string(id)) return text(j, "state");
  return "absent";
}

void make_wav(const fs::path& p, double seconds) {
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + p.string() + "' synth " + std::to_string(seconds) +
               " sine 440 gain -6"),
            0);
}

// An import job paused on its first file, over many files so that it cannot end first.
std::int64_t paused_import(HeadlessClient& app, const fs::path& dir) {
  fs::create_directories(dir);
  make_wav(dir / "00.wav", 4);
  for (int i = 1; i < 40; ++i)
    fs::copy_file(dir / "00.wav", dir / ((i < 10 ? "0" : "") + std::to_string(i) + ".wav"));
  const std::int64_t id = num(ok_of(app, "library_import", paths({dir.string()})));
  auto paused = app.call("job_pause", args1("id", id));
  EXPECT_TRUE(paused && paused->find("ok")) << (paused ? json_write(*paused) : "no answer");
  return id;
}

// The front end closing its end of the output is the window closing: exit status 0, settings kept, the
// unfinished job found interrupted at the next start (the process used to die of SIGPIPE).
TEST(DataSafety, AReaderGoingAwayEndsTheProgramCleanly) {
  char tmpl[] = "/tmp/zv-datasafety-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  std::int64_t job = 0;
  {
    HeadlessClient app({ZV_PROGRAM, home});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    job = paused_import(app, home / "musique");
    JsonValue settings = ok_of(app, "settings_get");
    settings.set("inputDevice", "virtual:Gardé");
    ok_of(app, "settings_update", args1("settings", settings));

    app.stop_reading();
    std::optional<int> status;
    for (int i = 0; i < 200 && !status; ++i) {
      app.send_line(R"({"id":900000,"cmd":"jobs_list","args":{}})");
      status = app.wait_exit(100ms);
    }
    ASSERT_TRUE(status.has_value()) << app.stderr_text();
    EXPECT_EQ(*status, 0) << app.stderr_text();
  }
  // What a killed cover write leaves behind goes at the next start; a finished cover stays.
  const fs::path covers = home / "zorvane-home" / "covers";
  std::ofstream(covers / "abc.png.part") << "moitié";
  std::ofstream(covers / "abc.png") << "entière";
  HeadlessClient again({ZV_PROGRAM, home});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_FALSE(fs::exists(covers / "abc.png.part"));
  EXPECT_TRUE(fs::exists(covers / "abc.png"));
  EXPECT_EQ(state_in_list(again, job), "interrupted");
  EXPECT_EQ(text(ok_of(again, "settings_get"), "inputDevice"), "virtual:Gardé");
  EXPECT_EQ(again.close_and_wait(), 0);
  fs::remove_all(home);
}

// After a clean exit, zorvane.db copied alone (no -wal beside it) is the whole library.
TEST(DataSafety, TheDatabaseFileAloneHoldsTheLibraryAfterAnExit) {
  HeadlessClient app({ZV_PROGRAM});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path dir = app.home() / "musique";
  fs::create_directories(dir);
  make_wav(dir / "a.wav", 1);
  make_wav(dir / "b.wav", 2);
  ASSERT_EQ(final_state(app, num(ok_of(app, "library_import", paths({dir.string()})))), "done");
  ASSERT_EQ(app.close_and_wait(), 0);
  EXPECT_FALSE(fs::exists(app.data_root() / "zorvane.db-wal"));

  HeadlessClient copy({ZV_PROGRAM});
  fs::create_directories(copy.data_root());
  ASSERT_TRUE(copy.wait_ready()) << copy.stderr_text();
  ASSERT_EQ(copy.close_and_wait(), 0);
  for (const char* f : {"zorvane.db", "zorvane.db-wal", "zorvane.db-shm"}) fs::remove(copy.data_root() / f);
  fs::copy_file(app.data_root() / "zorvane.db", copy.data_root() / "zorvane.db");
  HeadlessClient reopened({ZV_PROGRAM, copy.home()});
  ASSERT_TRUE(reopened.wait_ready()) << reopened.stderr_text();
  EXPECT_EQ(ok_of(reopened, "library_list").size(), 2u);
  EXPECT_EQ(reopened.close_and_wait(), 0);
}

// Another runtime folder means no single-instance hand-over: the data root's own lock refuses the
// second program, which used to share the database and mark the first one's jobs interrupted.
TEST(DataSafety, ASecondProgramOnTheSameDataRootIsRefused) {
  HeadlessClient first({ZV_PROGRAM});
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
  const std::int64_t job = paused_import(first, first.home() / "musique");

  fs::create_directories(first.home() / "other-runtime");
  fs::permissions(first.home() / "other-runtime", fs::perms::owner_all);
  HeadlessClient second(
      {ZV_PROGRAM, first.home(), {{"XDG_RUNTIME_DIR", (first.home() / "other-runtime").string()}}});
  EXPECT_FALSE(second.wait_ready());
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(1));
  const std::string err = second.stderr_text();
  EXPECT_NE(err.find("un autre ZORVANE"), std::string::npos) << err;
  EXPECT_NE(err.find(first.data_root().string()), std::string::npos) << err;

  EXPECT_EQ(state_in_list(first, job), "paused");
  EXPECT_TRUE(first.call("job_cancel", args1("id", job)));
  EXPECT_EQ(final_state(first, job), "cancelled");
  EXPECT_EQ(first.close_and_wait(), 0);
}

// A file the scan found that became a FIFO before its turn: that file fails, the others import, and the
// job ends (the hash used to block on the FIFO for good, out of the cancel's reach).
TEST(DataSafety, AFifoSwappedInMidImportFailsOnlyThatFile) {
  HeadlessClient app({ZV_PROGRAM});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path dir = app.home() / "musique";
  const std::int64_t job = paused_import(app, dir);
  // The pause may land before the scan; the FIFO must appear after it, while files ahead of 39.wav remain.
  ASSERT_TRUE(app.call("job_resume", args1("id", job)));
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [job](const JsonValue& v) {
    return text(v, "id") == std::to_string(job) && text(v, "step") == "library.reading";
  }));
  ASSERT_TRUE(app.call("job_pause", args1("id", job)));
  fs::remove(dir / "39.wav");
  ASSERT_EQ(::mkfifo((dir / "39.wav").c_str(), 0644), 0);
  ASSERT_TRUE(app.call("job_resume", args1("id", job)));
  ASSERT_EQ(final_state(app, job), "done");
  EXPECT_EQ(ok_of(app, "library_list").size(), 39u);
  bool failed = false, counted = false;
  const JsonValue log = ok_of(app, "job_log", args1("id", job));
  for (const auto& e : log.as_array()) {
    const std::string code = text(e, "code");
    const std::string params = text(e, "params");
    failed = failed || (code == "library.fileFailed" && params.find("39.wav") != std::string::npos &&
                        params.find("pas un fichier ordinaire") != std::string::npos);
    counted = counted || (code == "library.imported" && params == R"({"count":"39"})");
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(counted);
  EXPECT_EQ(app.close_and_wait(), 0);
}

// What the user set survives a re-read after another program changed the file's tags (its hash with
// them) and a second import of the same folder: the hand tempo over the detected one, the custom cover
// following the content, no cover file left behind for the old content.
TEST(DataSafety, HandEditsSurviveARereadAfterAnOutsideTagChange) {
  HeadlessClient app({ZV_PROGRAM});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path dir = app.home() / "musique";
  fs::create_directories(dir);
  const fs::path song = dir / "chanson.wav";
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + song.string() + "' synth 4 pluck C4 pluck E4 gain -3"), 0);
  ASSERT_EQ(final_state(app, num(ok_of(app, "library_import", paths({dir.string()})))), "done");
  const JsonValue first = ok_of(app, "library_list");
  ASSERT_EQ(first.size(), 1u);
  const std::int64_t id = num(*first.as_array()[0].find("id"));
  const std::string old_sha = text(first.as_array()[0], "sha256");

  ok_of(app, "library_set_bpm", JsonValue(JsonValue::object()).set("id", id).set("bpm", 123.4));
  std::ofstream(app.home() / "pochette.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(200, '\0');
  ok_of(app, "library_set_cover",
        JsonValue(JsonValue::object())
            .set("ids", JsonValue::Array{JsonValue(id)})
            .set("image", (app.home() / "pochette.png").string()));

  // Another program retags the file: new bytes, new hash.
  ASSERT_EQ(
      sh("ffmpeg -y -i '" + song.string() + "' -metadata title=Autre -c copy '" + (dir / "t.wav").string() +
         "' && mv '" + (dir / "t.wav").string() + "' '" + song.string() + "'"),
      0);
  auto check = [&](const char* step) {
    const JsonValue list = ok_of(app, "library_list");
    ASSERT_EQ(list.size(), 1u) << step;
    const JsonValue& f = list.as_array()[0];
    EXPECT_NE(text(f, "sha256"), old_sha) << step;
    EXPECT_EQ(text(f, "bpm"), "123.4") << step;
    EXPECT_EQ(text(f, "customCover"), "true") << step;
    EXPECT_NE(text(f, "cover").find("custom-" + text(f, "sha256")), std::string::npos)
        << step << json_write(f);
    for (const auto& e : fs::directory_iterator(app.data_root() / "covers"))
      EXPECT_EQ(e.path().filename().string().find(old_sha), std::string::npos) << step << e.path();
  };
  const JsonValue reread = ok_of(app, "library_reread", args1("ids", JsonValue::Array{JsonValue(id)}));
  ASSERT_EQ(final_state(app, num(reread)), "done");
  check("re-read");
  ASSERT_EQ(final_state(app, num(ok_of(app, "library_import", paths({dir.string()})))), "done");
  check("second import");
  EXPECT_EQ(app.close_and_wait(), 0);
}

// An MP3 carrying an ID3v2.3 picture frame of `picture_bytes` (PNG magic, then zeros).
void mp3_with_picture(const fs::path& out, const fs::path& plain, std::size_t picture_bytes) {
  std::string frame;
  frame += '\0';  // ISO-8859-1 texts
  frame += "image/png";
  frame += '\0';
  frame += '\x03';  // front cover
  frame += '\0';    // empty description
  std::string picture("\x89PNG\r\n\x1a\n", 8);
  picture.resize(picture_bytes, '\0');
  frame += picture;
  auto be32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto syncsafe = [](std::size_t v) {
    return std::string{static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f),
                       static_cast<char>((v >> 7) & 0x7f), static_cast<char>(v & 0x7f)};
  };
  const std::string body = "APIC" + be32(frame.size()) + std::string(2, '\0') + frame;
  std::ofstream o(out, std::ios::binary);
  o << "ID3" << '\x03' << '\0' << '\0' << syncsafe(body.size()) << body;
  std::ifstream in(plain, std::ios::binary);
  o << in.rdbuf();
}

// Oversized and malformed input is refused piece by piece, and the program goes on answering.
TEST(DataSafety, OversizedAndMalformedInputIsRefused) {
  HeadlessClient app({ZV_PROGRAM});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path dir = app.home() / "musique";
  fs::create_directories(dir);

  // A request line of 20 MB: the unreadable-request answer, and the next request is answered.
  app.send_line(std::string(20u << 20, 'x'));
  auto next = app.call("jobs_list", JsonValue::object(), 60s);
  EXPECT_TRUE(next && next->find("ok"));
  bool unreadable = false;
  for (const auto& l : app.lines())
    unreadable = unreadable || json_write(l) == R"({"id":null,"err":"requête illisible"})";
  EXPECT_TRUE(unreadable);

  // Embedded pictures: a small one becomes the cover, a 40 MB one is left out and the file still imports.
  ASSERT_EQ(sh("ffmpeg -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=1 -c:a libmp3lame '" +
               (dir / "plain.mp3").string() + "'"),
            0);
  mp3_with_picture(dir / "petite.mp3", dir / "plain.mp3", 1000);
  mp3_with_picture(dir / "enorme.mp3", dir / "plain.mp3", 40u << 20);
  fs::remove(dir / "plain.mp3");
  ASSERT_EQ(final_state(app, num(ok_of(app, "library_import", paths({dir.string()})))), "done");
  std::map<std::string, bool> covers;
  const JsonValue list = ok_of(app, "library_list");
  for (const auto& f : list.as_array()) {
    const JsonValue* c = f.is_object() ? f.find("cover") : nullptr;
    covers[text(f, "name")] = c && c->is_string();
  }
  EXPECT_EQ(covers, (std::map<std::string, bool>{{"enorme.mp3", false}, {"petite.mp3", true}}));

  // A NUL inside a path names another file: the call is refused as it is read, no job, nothing stored.
  make_wav(dir / "good.wav", 1);
  const std::size_t jobs_before = ok_of(app, "jobs_list").size();
  const auto refused =
      app.call("library_import", paths({(dir / "good.wav").string() + std::string(1, '\0') + ".mp3"}));
  ASSERT_TRUE(refused && refused->find("err")) << (refused ? json_write(*refused) : "no answer");
  EXPECT_EQ(
      json_write(*refused->find("err")),
      "\"invalid args `paths` for command `library_import`: nom de fichier contenant un caractère nul\"");
  EXPECT_EQ(ok_of(app, "jobs_list").size(), jobs_before);
  EXPECT_EQ(ok_of(app, "library_list").size(), 2u);

  // An ADTS AAC file with 5 stray bytes after its last frame imports, the log saying what was left.
  const fs::path aac = app.home() / "queue.aac";
  ASSERT_EQ(sh("ffmpeg -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a aac -aac_pns 0 '" +
               aac.string() + "'"),
            0);
  std::ofstream(aac, std::ios::binary | std::ios::app) << "\xff\xee\xdd\xcc\xbb";
  const std::int64_t aac_job = num(ok_of(app, "library_import", paths({aac.string()})));
  EXPECT_EQ(final_state(app, aac_job), "done");
  EXPECT_EQ(ok_of(app, "library_list").size(), 3u);
  bool warned = false;
  const JsonValue aac_log = ok_of(app, "job_log", args1("id", aac_job));
  for (const auto& e : aac_log.as_array()) warned = warned || text(e, "code") == "library.endedEarly";
  EXPECT_TRUE(warned) << json_write(aac_log);
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
