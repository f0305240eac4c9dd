// The prepared-analysis read: which analysis.json files count, and instrumental.wav as the mark of a
// prepared folder; the instrumental read behind it.
#include "app/src/karaoke/karaoke_read.h"

#include <gtest/gtest.h>

#include "app/src/karaoke/tests/karaoke_fixture.h"

namespace zv::karaoke {
namespace {

namespace fs = std::filesystem;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The extra `x` is no part of a Word: the reader has to drop it, as the comparison with Word{"mi",
// 0.5, 1.25} below requires.
const std::string kWords = R"([{"w":"mi","s":0.5,"e":1.25,"x":1}])";

// Builds an analysis.json text by pasting members in. `language_member` brings its own trailing
// comma, as in `"language":"fr",`, so an empty string leaves the key out; `extra` starts with a
// comma because it follows the last member.
std::string analysis(const std::string& language_member, const std::string& extra = "") {
  return R"({"sourceSha256":")" + kSha + R"(","model":"whisper-small",)" + language_member + R"("words":)" +
         kWords + R"(,"durationS":180.0,"device":"cpu","createdAt":7)" + extra + "}";
}

TEST(KaraokeReadAnalysis, WhichFoldersCountAsPrepared) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // analysis.json, or none
    enum { File, Folder, None } instrumental;
    bool reads;
    // Stays nullopt for the rows whose language is null or left out, which must read alike.
    // Refused rows never compare it.
    std::optional<std::string> language = std::nullopt;
  } cases[] = {
      {"prepared", analysis(R"("language":"fr",)"), Case::File, true, "fr"},
      {"no instrumental", analysis(R"("language":"fr",)"), Case::None, false},
      {"instrumental is a folder", analysis(R"("language":"fr",)"), Case::Folder, false},
      {"no analysis", std::nullopt, Case::File, false},
      {"extra member", analysis(R"("language":null,)", R"(,"other":[1,2])"), Case::File, true},
      {"language left out", analysis(""), Case::File, true},
      {"no words",
       R"({"sourceSha256":")" + kSha + R"(","model":"m","durationS":1.0,"device":"cpu","createdAt":1})",
       Case::File, false},
      {"a word without its end",
       R"({"sourceSha256":")" + kSha +
           R"(","model":"m","words":[{"w":"x","s":1}],"durationS":1.0,)"
           R"("device":"cpu","createdAt":1})",
       Case::File, false},
      {"member twice", analysis(R"("language":"fr",)", R"(,"model":"x")"), Case::File, false},
      {"not JSON", "{", Case::File, false},
  };
  for (const Case& c : cases) {
    // Built anew for each row, since "no analysis" must not find a file written by the row before.
    testing::KaraokeDirs k;
    const fs::path dir = karaoke_dir(k.state, kSha);
    fs::create_directories(dir);
    if (c.file) testing::write_bytes(dir / "analysis.json", {c.file->begin(), c.file->end()});
    if (c.instrumental == Case::File) testing::write_bytes(dir / "instrumental.wav", {'R', 'I', 'F', 'F'});
    // A folder of the right name must not pass for the file, so the check cannot rest on existence
    // alone.
    if (c.instrumental == Case::Folder) fs::create_directories(dir / "instrumental.wav");
    const auto got = karaoke_read_analysis(k.state, kSha);
    EXPECT_EQ(got.has_value(), c.reads) << c.name;
    if (got) {
      EXPECT_EQ(got->language, c.language) << c.name;
      ASSERT_EQ(got->words.size(), 1u) << c.name;
      EXPECT_EQ(got->words[0], (Word{"mi", 0.5, 1.25})) << c.name;
      EXPECT_EQ(got->duration_s, 180.0);
    }
    // The instrumental is refused whenever the analysis is: in the "not JSON" row the four RIFF
    // bytes lie on disk, and the answer is still karaoke.missing.
    const auto bytes = karaoke_read_instrumental(k.state, kSha);
    if (c.reads) {
      ASSERT_TRUE(bytes.ok()) << c.name;
      EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
    } else {
      ASSERT_FALSE(bytes.ok()) << c.name;
      EXPECT_EQ(apperror_display(bytes.error()), "karaoke.missing {}") << c.name;
    }
  }
}

TEST(KaraokeReadAnalysis, TheAnswerIsCompactAndTheFilePretty) {
  // A whole number of seconds keeps its decimal, 180.0, where the integer createdAt has none; an
  // unset language is written as null.
  Analysis a{kSha, "whisper-small", std::nullopt, {{"do", 1.0, 1.5}}, 180.0, "cpu", 1700000000000};
  EXPECT_EQ(analysis_serialize(a),
            R"({"sourceSha256":")" + kSha +
                R"(","model":"whisper-small","language":null,"words":[{"w":"do","s":1.0,)"
                R"("e":1.5}],"durationS":180.0,"device":"cpu","createdAt":1700000000000})");
  const std::string pretty = analysis_serialize_pretty(a);
  // Two spaces a level: `durationS` sits at two, while `w` sits at six, inside the list and its
  // object.
  EXPECT_NE(pretty.find("\n  \"durationS\": 180.0,\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\n      \"w\": \"do\",\n"), std::string::npos) << pretty;
  EXPECT_EQ(analysis_from_json(pretty).value(), a);
}

}  // namespace
}  // namespace zv::karaoke
