// What an import says of damaged files, through the real program: zero bytes after the last frame are no
// damage, a file cut in its middle is kept as far as it reads, a file damaged past reading is refused
// with the decoder's words and their code kept for the log, and a file that another program grows or
// cuts while it is decoded is refused as changed, never stored with the size and hash of one content and
// the length and peaks of another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "app/src/library/tests/headless/library_headless_helpers.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-audio/src/source/tests/adts_stray.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::args1;
using testing::HeadlessClient;
using testing::num;
using testing::sh;

class ImportDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
    fs::create_directories(media);
  }

  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = app.call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "no answer");
      return {};
    }
    return *r->find("ok");
  }

  // Imports the files and answers the job's log once the job is done.
  JsonValue import_log(const std::vector<fs::path>& files) {
    JsonValue::Array list;
    for (const auto& f : files) list.emplace_back(f.string());
    const std::int64_t id = num(ok("library_import", args1("paths", JsonValue(std::move(list)))));
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const JsonValue* s = v.find("state");
      return num(*v.find("id")) == id && s && s->as_string() != "queued" && s->as_string() != "running";
    });
    EXPECT_TRUE(ev && ev->find("state")->as_string() == "done") << (ev ? json_write(*ev) : "timeout");
    return ok("job_log", args1("id", id));
  }

  // The log's entries of one code, by the file they name.
  static std::map<std::string, JsonValue> entries_of(const JsonValue& log, const std::string& code) {
    std::map<std::string, JsonValue> out;
    for (const auto& e : log.as_array())
      if (e.find("code") && e.find("code")->as_string() == code) {
        const JsonValue* params = e.find("params");
        const JsonValue* name = params ? params->find("name") : nullptr;
        out[name ? name->as_string() : ""] = params ? *params : JsonValue::object();
      }
    return out;
  }

  static std::vector<char> bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Overwrites bytes [begin, end) with noise from a seeded generator: the same damage on every run.
  static void scramble(std::vector<char>& bytes, std::size_t begin, std::size_t end, unsigned seed) {
    std::mt19937 rng(seed);
    for (std::size_t i = begin; i < end; ++i) bytes[i] = static_cast<char>(rng());
  }
  static void write(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static void append(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::app)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Ten minutes of MP3 without tags: long enough to decode that a pause lands early inside it.
  fs::path long_mp3(const std::string& name) {
    const fs::path p = media / name;
    EXPECT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=600 -c:a "
                 "libmp3lame -b:a 64k -id3v2_version 0 '" +
                 p.string() + "'"),
              0);
    return p;
  }

  std::int64_t import(const fs::path& p) {
    return num(ok("library_import", args1("paths", JsonValue(JsonValue::Array{JsonValue(p.string())}))));
  }

  // The job's state once it ended.
  std::string end_of(std::int64_t id) {
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    return ev ? ev->find("state")->as_string() : "timeout";
  }

  // Once the job `start` queues is decoding (a reading progress above 0: its hash is behind it), pauses
  // it, changes the file and lets it go on; answers its final state. The pause is accepted and the job
  // resumed only while it runs, so the change is made while the job is held inside its decoding.
  std::string change_while_decoding(std::int64_t id, const std::function<void()>& change) {
    auto decoding = app.wait_event("jobs:update", 60s, [&](const JsonValue& v) {
      const JsonValue* step = v.find("step");
      const JsonValue* p = v.find("progress");
      return num(*v.find("id")) == id && step && step->is_string() &&
             step->as_string() == "library.reading" && p && p->is_number() && p->as_double() > 0.0;
    });
    EXPECT_TRUE(decoding.has_value()) << "no reading progress";
    auto paused = app.call("job_pause", args1("id", id));
    EXPECT_TRUE(paused && paused->find("ok"))
        << "the import ended before the pause: " << (paused ? json_write(*paused) : "no answer");
    if (decoding) {
      EXPECT_LT(decoding->find("progress")->as_double(), 0.5);
    }
    change();
    auto resumed = app.call("job_resume", args1("id", id));
    EXPECT_TRUE(resumed && resumed->find("ok")) << (resumed ? json_write(*resumed) : "no answer");
    return end_of(id);
  }

  // The details of the job's "library.fileFailed" entries.
  std::vector<std::string> failures(std::int64_t id) {
    std::vector<std::string> out;
    for (const auto& [name, params] : entries_of(ok("job_log", args1("id", id)), "library.fileFailed"))
      out.push_back(params.find("detail")->as_string());
    return out;
  }

  HeadlessClient app{{ZV_PROGRAM, {}, {}}};
  fs::path media;
};

// An ADTS file with 1 to 9 zero bytes after its last frame imports whole and says nothing of an early end
// (the demuxer used to fail on the few bytes it could not read as a frame header); one cut in the middle
// of a frame header still says where its readable part ends.
TEST_F(ImportDamage, ZeroBytesAfterTheLastFrameAreNoEarlyEnd) {
  const fs::path clean = media / "propre.aac";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 -c:a aac -aac_pns 0 '" +
               clean.string() + "'"),
            0);
  const std::vector<char> bytes = bytes_of(clean);
  std::vector<fs::path> files{clean};
  for (const std::size_t zeros : {1u, 4u, 7u, 9u}) {
    std::vector<char> padded = bytes;
    padded.resize(bytes.size() + zeros, 0);
    files.push_back(media / ("zeros" + std::to_string(zeros) + ".aac"));
    write(files.back(), padded);
  }
  // The frame header nearest the middle, kept to its first 4 bytes.
  std::size_t at = 0;
  while (at + 7 <= bytes.size() && at < bytes.size() / 2) {
    ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0xFFu) << at;
    at += ((bytes[at + 3] & 3u) << 11) | (static_cast<unsigned char>(bytes[at + 4]) << 3) |
          (static_cast<unsigned char>(bytes[at + 5]) >> 5);
  }
  files.push_back(media / "coupe.aac");
  write(files.back(), std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)));

  const JsonValue log = import_log(files);
  const auto ended = entries_of(log, "library.endedEarly");
  ASSERT_EQ(ended.size(), 1u) << json_write(log);
  EXPECT_EQ(ended.begin()->first, "coupe.aac") << json_write(log);
  EXPECT_TRUE(entries_of(log, "library.fileFailed").empty()) << json_write(log);
  std::map<std::string, std::int64_t> length;
  const JsonValue list = ok("library_list");
  for (const auto& f : list.as_array()) length[f.find("name")->as_string()] = num(*f.find("durationMs"));
  ASSERT_EQ(length.size(), files.size());
  for (const auto& f : files) {
    if (f.filename() != "coupe.aac") {
      EXPECT_EQ(length[f.filename().string()], length["propre.aac"]) << f.filename();
    }
  }
  EXPECT_LT(length["coupe.aac"], length["propre.aac"] * 3 / 4);
}

// One stray packet 10 s into a 30 s AAC, with an ADTS header and a payload FFmpeg's decoder answers "not
// implemented" (not "invalid data"): the import skips it, says nothing of an early end, and the file lasts
// what the clean one does (the stray decodes to nothing), as FFmpeg's full decode has it.
TEST_F(ImportDamage, AStrayPacketTheDecoderDoesNotImplementIsSkipped) {
  const fs::path clean = media / "propre.aac", stray = media / "parasite.aac";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=30:c=pink:a=0.4:r=44100 -ac 2 -c:a aac "
               "-aac_pns 0 -b:a 128k '" +
               clean.string() + "'"),
            0);
  const std::vector<char> bytes = bytes_of(clean);
  const auto damaged =
      audio::testing::with_strays(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 431, 1, true);
  write(stray, std::vector<char>(damaged.begin(), damaged.end()));

  const JsonValue log = import_log({clean, stray});
  EXPECT_TRUE(entries_of(log, "library.endedEarly").empty()) << json_write(log);
  EXPECT_TRUE(entries_of(log, "library.fileFailed").empty()) << json_write(log);
  const JsonValue list = ok("library_list");
  std::map<std::string, std::int64_t> length;
  for (const auto& f : list.as_array()) length[f.find("name")->as_string()] = num(*f.find("durationMs"));
  EXPECT_GT(length["propre.aac"], 29000);
  EXPECT_EQ(length["parasite.aac"], length["propre.aac"]);
}

// An MP3 whose middle is noise is refused: the log keeps the decoder's words and the code of the failure
// they explain, from which the page says it in French.
TEST_F(ImportDamage, AFileDamagedPastReadingIsRefusedWithTheDecodersWordsAndTheirCode) {
  const fs::path whole = media / "entier.mp3";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i sine=frequency=330:duration=60 -c:a libmp3lame -b:a 128k '" +
               whole.string() + "'"),
            0);
  std::vector<char> bytes = bytes_of(whole);
  scramble(bytes, bytes.size() / 10, bytes.size() * 9 / 10, 67);
  const fs::path damaged = media / "vengeful-abime.mp3";
  write(damaged, bytes);

  const JsonValue log = import_log({whole, damaged});
  const auto failed = entries_of(log, "library.fileFailed");
  ASSERT_EQ(failed.size(), 1u) << json_write(log);
  ASSERT_TRUE(failed.count("vengeful-abime.mp3")) << json_write(log);
  EXPECT_EQ(failed.at("vengeful-abime.mp3").find("detail")->as_string(),
            "Header missing (av error -1094995529)");
}

// A file with no frame to give is told by what it is: a FLAC whose frames are all noise declares its
// length and none of it decodes, so it is damaged, said with the decoder's words for unreadable data (the
// page says "son contenu est illisible"), as an import and as a project's source; only a file that holds
// no audio at all is silent ("aucun son").
TEST_F(ImportDamage, AFileWhoseFramesDoNotDecodeIsDamagedNotSilent) {
  const fs::path good = media / "propre.flac";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=5 -ac 2 -c:a flac '" +
               good.string() + "'"),
            0);
  std::vector<char> bytes = bytes_of(good);
  // The audio frames begin after the last metadata block (its header's top bit).
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= bytes.size();) {
    last = (static_cast<unsigned char>(bytes[at]) & 0x80u) != 0;
    at += 4 + ((static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<unsigned char>(bytes[at + 3]));
  }
  ASSERT_LT(at, bytes.size() / 2);
  scramble(bytes, at, bytes.size(), 78);
  const fs::path noise = media / "abime.flac";
  write(noise, bytes);
  // A WAV whose data chunk is empty: a file of no audio.
  const fs::path empty = media / "vide.wav";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0 '" + empty.string() + "'"), 0);

  const JsonValue log = import_log({good, noise, empty});
  const auto failed = entries_of(log, "library.fileFailed");
  ASSERT_EQ(failed.size(), 2u) << json_write(log);
  const std::string unreadable = "Invalid data found when processing input (av error -1094995529)";
  struct Case {
    const char* name;
    std::string detail;
  } cases[] = {{"abime.flac", unreadable}, {"vide.wav", "aucun son"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(failed.count(c.name)) << json_write(log);
    EXPECT_EQ(failed.at(c.name).find("detail")->as_string(), c.detail);
  }

  // The same file as a project's source: the probe refuses it as damaged too.
  const JsonValue list = ok("library_list");
  ASSERT_EQ(list.as_array().size(), 1u);
  ok("project_create", args1("name", JsonValue("Abîmé")));
  const JsonValue view =
      ok("project_add_tracks", args1("fileIds", JsonValue(JsonValue::Array{*list.as_array()[0].find("id")})));
  const JsonValue track = *view.find("document")->find("tracks")->as_array()[0].find("id");
  JsonValue relink = JsonValue::object();
  relink.set("trackId", track).set("path", noise.string()).set("force", true);
  auto refused = app.call("project_relink", relink);
  ASSERT_TRUE(refused && refused->find("err")) << (refused ? json_write(*refused) : "no answer");
  EXPECT_EQ(json_write(*refused->find("err")),
            R"({"code":"audio.decodeFailed","params":{"detail":")" + unreadable + R"("}})");
}

// A file that grows, is rewritten or is cut while it is decoded is refused, and nothing of it is stored;
// once it stays as it is, it imports with the size, hash and length of what it holds.
TEST_F(ImportDamage, AFileThatChangesWhileDecodedIsRefusedAndImportsOnceItStays) {
  const fs::path file = long_mp3("en-cours.mp3");
  const std::vector<char> whole = bytes_of(file);
  ASSERT_GT(whole.size(), 1000000u);
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { append(file, whole); }},
      // Other bytes, the same size and the time of last write put back, as tools that keep times leave it.
      {"is rewritten in place, its time of last write put back",
       [&] {
         const auto written = fs::last_write_time(file);
         {
           std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
           f.seekp(static_cast<std::streamoff>(whole.size() / 2));
           f.write(whole.data(), 65536);
         }
         fs::last_write_time(file, written);
       }},
      {"is cut", [&] { fs::resize_file(file, whole.size() * 3 / 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, whole);
    const std::int64_t id = import(file);
    EXPECT_EQ(change_while_decoding(id, c.change), "failed");
    EXPECT_EQ(failures(id), std::vector<std::string>{"le fichier a changé pendant sa lecture"});
    EXPECT_EQ(json_write(ok("library_list")), "[]");
    EXPECT_FALSE(fs::exists(app.data_root() / "cache" / "peaks"));
  }

  // As it now stands (cut), the file imports: its row describes the bytes it holds.
  ASSERT_EQ(end_of(import(file)), "done");
  const JsonValue list = ok("library_list");
  ASSERT_EQ(list.as_array().size(), 1u);
  const JsonValue& row = list.as_array()[0];
  const std::vector<char> now = bytes_of(file);
  EXPECT_EQ(num(*row.find("size")), static_cast<std::int64_t>(now.size()));
  EXPECT_EQ(row.find("sha256")->as_string(), sha256_hex(std::string_view(now.data(), now.size())));
  EXPECT_NEAR(static_cast<double>(num(*row.find("durationMs"))), 450000.0, 1000.0);
}

// Reading a library file again meets the same rule: the row keeps the content it described.
TEST_F(ImportDamage, ARereadOfAFileThatGrowsMeanwhileKeepsItsRow) {
  const fs::path file = long_mp3("prise.mp3");
  const std::vector<char> whole = bytes_of(file);
  ASSERT_EQ(end_of(import(file)), "done");
  const JsonValue before = ok("library_list");
  ASSERT_EQ(before.as_array().size(), 1u);
  const JsonValue ids(JsonValue::Array{*before.as_array()[0].find("id")});

  const std::int64_t id = num(ok("library_reread", args1("ids", ids)));
  EXPECT_EQ(change_while_decoding(id, [&] { append(file, whole); }), "failed");
  EXPECT_EQ(failures(id), std::vector<std::string>{"le fichier a changé pendant sa lecture"});
  EXPECT_EQ(json_write(ok("library_list")), json_write(before));
}

}  // namespace
}  // namespace zv
