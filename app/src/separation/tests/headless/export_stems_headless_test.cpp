// The export of a separation's stems through the real program, where it can go wrong: killed in the
// middle of a stem, or between the claim of a name and the move over it, then started again; on a
// destination whose disk fills up; into a folder renamed under it.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>
#include <thread>

#include "app/src/shell/testing/headless_client.h"
#include "testing/file_created.h"
#include "testing/needs_test_hooks.h"
#include "testing/pattern_bytes.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessClient;

const std::vector<std::string> kStems = {"vocals", "drums", "bass"};
constexpr std::uint32_t kStemBytes = 3'500'000;  // 20 s of 16-bit stereo at 44.1 kHz

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// A 16-bit stereo WAV at 44.1 kHz whose header declares all of its data, as the separation writes it.
std::string stem_wav(std::uint32_t seed, std::uint32_t bytes = kStemBytes) {
  const std::string fmt = le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) +
                          std::string("\x04\x00\x10\x00", 4);
  return "RIFF" + le32(36 + bytes) + "WAVEfmt " + fmt + "data" + le32(bytes) +
         testing::pattern_bytes(bytes, seed);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A finished separation of "Chanson" under the data root, its stems in the record's order; its folder.
fs::path write_result(const fs::path& data_root, std::uint32_t stem_bytes = kStemBytes) {
  const fs::path folder = data_root / "ai-stems" / "0123456789abcdef-htdemucs";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < kStems.size(); ++i)
    std::ofstream(folder / (kStems[i] + ".wav"), std::ios::binary)
        << stem_wav(static_cast<std::uint32_t>(i + 1), stem_bytes);
  std::ofstream(folder / "stems.json")
      << R"({"sourceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
         R"("sourceName":"Chanson","model":"htdemucs","stems":["vocals","drums","bass"],)"
         R"("sampleRate":44100,"frames":875000,"device":"cpu","createdAt":5,"dir":"x"})";
  return folder;
}

JsonValue export_args(const fs::path& folder, const fs::path& dest) {
  return json_parse(R"({"dir":")" + folder.string() + R"(","dest":")" + dest.string() +
                    R"(","names":{"vocals":"Voix"}})")
      .value();
}

// Sends the export without waiting for its answer; the request's id.
long long send_export(HeadlessClient& app, const fs::path& folder, const fs::path& dest) {
  const long long id = app.next_id();
  JsonValue req = JsonValue::object();
  req.set("id", static_cast<std::int64_t>(id));
  req.set("cmd", "ai_export_stems");
  req.set("args", export_args(folder, dest));
  app.send_line(json_write(req));
  return id;
}

std::string answer_of(const std::optional<JsonValue>& r) {
  if (!r) return "<no answer>";
  if (const JsonValue* ok = r->find("ok")) return "ok:" + json_write(*ok);
  if (const JsonValue* err = r->find("err")) return "err:" + json_write(*err);
  return json_write(*r);
}

// Killed a third of the way into its first stem (by the system, past a file-size limit: the program can
// no more run a line of its own than under SIGKILL), the export leaves its stem only under a temporary
// name; the next start removes it, so that no name ever holds a cut stem, and the same export then writes
// each stem whole. On a local disk and on shares without the no-replace rename or without hard links.
TEST(ExportStemsHeadless, AnExportKilledMidwayLeavesNoCutStemOnceStartedAgain) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags");
  for (const char* missing : {"", "1", "nolinks"}) {
    SCOPED_TRACE(std::string("missing: ") + missing);
    testing::TempDir home;
    std::map<std::string, std::string> env;
    if (*missing) env["ZORVANE_TEST_NO_RENAME_FLAGS"] = missing;
    const fs::path folder = write_result(home / "zorvane-home");
    const fs::path dest = home / "export";
    fs::create_directories(dest);
    {
      HeadlessClient killed(
          {.program = ZV_PROGRAM, .home = home.path(), .env = env, .file_size_limit = kStemBytes / 3});
      ASSERT_TRUE(killed.wait_ready()) << killed.stderr_text();
      EXPECT_EQ(answer_of(killed.call("ai_export_stems", export_args(folder, dest), 20s)), "<no answer>");
      EXPECT_EQ(killed.wait_exit(20s), 128 + SIGXFSZ);
    }
    HeadlessClient again({.program = ZV_PROGRAM, .home = home.path(), .env = env});
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    EXPECT_EQ(entries_of(dest), std::set<std::string>{});

    const std::vector<std::string> names = {"Chanson - Voix.wav", "Chanson - drums.wav",
                                            "Chanson - bass.wav"};
    std::string paths;
    for (const std::string& n : names) paths += (paths.empty() ? "\"" : ",\"") + (dest / n).string() + "\"";
    EXPECT_EQ(answer_of(again.call("ai_export_stems", export_args(folder, dest))), "ok:[" + paths + "]");
    EXPECT_EQ(entries_of(dest), std::set<std::string>(names.begin(), names.end()));
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(read_file(dest / names[i]) == stem_wav(static_cast<std::uint32_t>(i + 1))) << names[i];
    EXPECT_EQ(again.close_and_wait(), 0);
  }
}

// A destination whose disk fills up during the second stem: the export says so, naming that file and its
// folder as a render's write does, keeps the first stem whole and leaves nothing of the second.
TEST(ExportStemsHeadless, AnExportToADiskThatFillsUpSaysSoAndKeepsTheWholeStems) {
  if (!testing::small_disk_available()) GTEST_SKIP() << "needs user namespaces, for a small tmpfs";
  testing::TempDir home;
  const fs::path folder = write_result(home / "zorvane-home");
  const fs::path dest = home / "plein";
  fs::create_directories(dest);
  HeadlessClient app({.program = ZV_PROGRAM,
                      .home = home.path(),
                      .small_disk = testing::SmallDisk{dest, kStemBytes * 3 / 2}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_EQ(
      answer_of(app.call("ai_export_stems", export_args(folder, dest))),
      R"(err:{"code":"export.writeFailed","params":{"detail":"« Chanson - drums.wav » dans le dossier )" +
          dest.string() + R"j( : No space left on device (os error 28)"}})j");
  EXPECT_EQ(entries_of(app.seen(dest)), std::set<std::string>{"Chanson - Voix.wav"});
  EXPECT_TRUE(read_file(app.seen(dest) / "Chanson - Voix.wav") == stem_wav(1));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// On a share without the no-replace rename or hard links, a stem's name is claimed by an empty file before
// its temporary is moved over it. The program killed in between: after the next start nothing of the
// export is left under a final name (nor a temporary, nor the claim's journal), and the same export then
// takes the names the claim had held.
TEST(ExportStemsHeadless, AnExportKilledBetweenItsClaimAndItsMoveLeavesNoEmptyStem) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS and ZORVANE_TEST_CLAIM_HOLD_MS");
  testing::TempDir home;
  const fs::path folder = write_result(home / "zorvane-home");
  const fs::path dest = home / "nas";
  fs::create_directories(dest);
  {
    HeadlessClient killed(
        {.program = ZV_PROGRAM,
         .home = home.path(),
         .env = {{"ZORVANE_TEST_NO_RENAME_FLAGS", "nolinks"}, {"ZORVANE_TEST_CLAIM_HOLD_MS", "60000"}}});
    ASSERT_TRUE(killed.wait_ready()) << killed.stderr_text();
    send_export(killed, folder, dest);
    const fs::path claim = dest / "Chanson - Voix.wav";
    for (int i = 0; i < 6000 && !fs::exists(claim); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(claim)) << killed.stderr_text();
    EXPECT_EQ(fs::file_size(claim), 0u);
    killed.kill9();
  }
  HeadlessClient again({.program = ZV_PROGRAM, .home = home.path()});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_EQ(entries_of(dest), std::set<std::string>{});
  const auto answer = again.call("ai_export_stems", export_args(folder, dest));
  EXPECT_EQ(answer_of(answer).substr(0, 4), "ok:[") << answer_of(answer);
  EXPECT_EQ(entries_of(dest),
            (std::set<std::string>{"Chanson - Voix.wav", "Chanson - drums.wav", "Chanson - bass.wav"}));
  EXPECT_TRUE(read_file(dest / "Chanson - Voix.wav") == stem_wav(1));
  EXPECT_EQ(again.close_and_wait(), 0);
}

// The destination renamed while a stem is being copied into it (or its name then given to a link to
// another folder): the export fails, naming the stem it was writing and the folder asked for, and nothing
// of that stem stays, neither where the folder went nor where the name now leads. The program is stopped
// while the first stem's temporary is there, and the folder moved.
TEST(ExportStemsHeadless, AFolderMovedUnderAnExportKeepsNothingOfIt) {
  constexpr std::uint32_t kLongStem = 48u << 20;  // long enough to be caught while it is copied
  testing::TempDir home;
  const fs::path folder = write_result(home / "zorvane-home", kLongStem);
  HeadlessClient app({.program = ZV_PROGRAM, .home = home.path()});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    const fs::path dest = home / (link ? "stems lien" : "stems");
    const fs::path moved = home / (link ? "déplacés lien" : "déplacés");
    const fs::path elsewhere = home / (link ? "ailleurs lien" : "ailleurs");
    fs::create_directories(elsewhere);
    bool stopped_at_part = false;
    std::string answer;
    for (int attempt = 0; attempt < 5 && !stopped_at_part; ++attempt) {
      fs::create_directories(dest);
      const testing::CreationWatch watch(dest);
      ASSERT_TRUE(watch.ok());
      const long long id = send_export(app, folder, dest);
      const std::optional<bool> moved_under = testing::move_folder_at_creation(
          app.pid(), watch.fd(), ".part", dest, moved, link ? std::optional(elsewhere) : std::nullopt);
      ASSERT_TRUE(moved_under) << "no temporary was created";
      stopped_at_part = *moved_under;
      answer = answer_of(app.wait_id(id, 120s));
      if (!stopped_at_part) {
        ASSERT_EQ(answer.substr(0, 4), "ok:[");  // the stem was placed before the stop: once more
        fs::remove_all(dest);
      }
    }
    ASSERT_TRUE(stopped_at_part) << "every stem was placed before the program could be stopped";
    EXPECT_EQ(
        answer,
        R"(err:{"code":"export.writeFailed","params":{"detail":"« Chanson - Voix.wav » dans le dossier )" +
            dest.string() + R"j( : No such file or directory (os error 2)"}})j");
    EXPECT_EQ(entries_of(moved), std::set<std::string>{});
    EXPECT_EQ(entries_of(elsewhere), std::set<std::string>{});
    if (link) fs::remove(dest);
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
