// The export of a separation's stems through the real program, where it can go wrong: killed in the
// middle of a stem, then started again; on a destination whose disk fills up.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>

#include "app/src/shell/testing/headless_client.h"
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
std::string stem_wav(std::uint32_t seed) {
  const std::string fmt = le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(44100 * 4) +
                          std::string("\x04\x00\x10\x00", 4);
  return "RIFF" + le32(36 + kStemBytes) + "WAVEfmt " + fmt + "data" + le32(kStemBytes) +
         testing::pattern_bytes(kStemBytes, seed);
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
fs::path write_result(const fs::path& data_root) {
  const fs::path folder = data_root / "ai-stems" / "0123456789abcdef-htdemucs";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < kStems.size(); ++i)
    std::ofstream(folder / (kStems[i] + ".wav"), std::ios::binary)
        << stem_wav(static_cast<std::uint32_t>(i + 1));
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

}  // namespace
}  // namespace zv
