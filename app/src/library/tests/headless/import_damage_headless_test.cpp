// What an import says of damaged files, through the real program: zero bytes after the last frame are no
// damage, a file cut in its middle is kept as far as it reads, and a file damaged past reading is refused
// with the decoder's words and their code kept for the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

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
  static void write(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

// An MP3 whose middle is noise is refused: the log keeps the decoder's words and the code of the failure
// they explain, from which the page says it in French.
TEST_F(ImportDamage, AFileDamagedPastReadingIsRefusedWithTheDecodersWordsAndTheirCode) {
  const fs::path whole = media / "entier.mp3";
  ASSERT_EQ(sh("ffmpeg -nostdin -y -f lavfi -i sine=frequency=330:duration=60 -c:a libmp3lame -b:a 128k '" +
               whole.string() + "'"),
            0);
  std::vector<char> bytes = bytes_of(whole);
  std::mt19937 rng(67);
  for (std::size_t i = bytes.size() / 10; i < bytes.size() * 9 / 10; ++i) bytes[i] = static_cast<char>(rng());
  const fs::path damaged = media / "vengeful-abime.mp3";
  write(damaged, bytes);

  const JsonValue log = import_log({whole, damaged});
  const auto failed = entries_of(log, "library.fileFailed");
  ASSERT_EQ(failed.size(), 1u) << json_write(log);
  ASSERT_TRUE(failed.count("vengeful-abime.mp3")) << json_write(log);
  EXPECT_EQ(failed.at("vengeful-abime.mp3").find("detail")->as_string(),
            "Header missing (av error -1094995529)");
}

}  // namespace
}  // namespace zv
