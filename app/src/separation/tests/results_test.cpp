// Result folders on disk: naming, reading with its defaults and refusals, the list, finding, recording a
// project, the export under readable names, the stems the library is offered, the reuse of a result.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/separation/results.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
using testing::file_text;
using testing::write_text;

namespace fs = std::filesystem;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds result folders by hand under "ai-stems", the sibling of the runtime folder where the code
// looks for them, and counts the change notices.
class Results : public ::testing::Test {
 protected:
  Results()
      : state_(ai_state_new(AiRuntimeState{
            dir_.path() / "ai-runtime",
            ChangeNotifier("ai:changed", [this](const std::string&, const std::string&) { ++changes_; })})) {}

  // A result folder with a WAV per stem ("wav:<stem>") and its record.
  fs::path result(const std::string& name, const std::string& model, std::int64_t created, std::uint8_t level,
                  std::vector<std::string> stems, const std::string& sha = kSha) {
    // The folder name is the caller's choice and need not agree with the model or the hash, so
    // tests can tell what is read from the record from what is read from the name.
    const fs::path folder = dir_.path() / "ai-stems" / name;
    Separation s;
    s.source_sha256 = sha;
    s.source_name = "Song";
    s.source_path = "/music/song.flac";
    s.model = model;
    s.stems = std::move(stems);
    s.sample_rate = 44100;
    s.frames = 176400;
    s.device = "cpu";
    s.created_at = created;
    // Wrong on purpose: a reader has to report the folder where the record lies, as it may have
    // been moved since it was written.
    s.dir = "/somewhere/else";
    s.level = level;
    // A record whose stem files are missing does not read as a result, so every stem gets a file,
    // with contents that tell the stems apart after an export.
    for (const std::string& stem : s.stems) write_text(folder / (stem + ".wav"), "wav:" + stem);
    write_text(folder / "stems.json", separation_serialize_pretty(s));
    return folder;
  }
  // Folder names in list order, with a space after each one, the last included.
  std::string dirs(const std::vector<Separation>& list) {
    std::string out;
    for (const Separation& s : list) out += fs::path(s.dir).filename().string() + " ";
    return out;
  }

  testing::TempDir dir_;
  std::atomic<int> changes_{0};
  // Declared last because its notifier touches changes_ and its path comes from dir_; both must
  // exist first.
  AiState state_;
};

// The name takes the first 16 characters of the hash, or the whole of a shorter one. Level 1 has
// no suffix, and the other levels add "-q" and their number.
TEST_F(Results, FolderNamesByLevel) {
  const fs::path stems = dir_.path() / "ai-stems";
  EXPECT_EQ(separation_dir(state_, kSha, "htdemucs", 1), stems / "0123456789abcdef-htdemucs");
  EXPECT_EQ(separation_dir(state_, kSha, "htdemucs_ft", 2), stems / "0123456789abcdef-htdemucs_ft-q2");
  EXPECT_EQ(separation_dir(state_, kSha, "htdemucs", 0), stems / "0123456789abcdef-htdemucs-q0");
  EXPECT_EQ(separation_dir(state_, "abc", "htdemucs", 1), stems / "abc-htdemucs");
}

TEST_F(Results, WhatReadsAsAResult) {
  const fs::path folder = dir_.path() / "r";
  // These two files are all that exist, so a record naming "vocals" lacks a file. "../r/drums"
  // does lead to an existing file, so there it is the name itself that must be refused.
  const std::string wavs[] = {"drums", "bass"};
  for (const auto& w : wavs) write_text(folder / (w + ".wav"), "x");
  const std::string head =
      R"({"sourceSha256":")" + kSha + R"(","sourceName":"n","model":"htdemucs","stems":)";
  // Level, project and source path are left out, so a case that reads shows their defaults. A
  // level of 256 does not fit the 8-bit field and must be refused, not wrapped to 0.
  const std::string tail = R"(,"sampleRate":44100,"frames":1,"device":"cpu","createdAt":5,"dir":"/old")";
  const struct {
    const char* name;
    std::string json;
    bool reads;
  } cases[] = {
      {"defaults", head + R"(["drums","bass"])" + tail + "}", true},
      {"extra member", head + R"(["drums"])" + tail + R"(,"extra":[1]})", true},
      {"trailing white space", head + R"(["drums"])" + tail + "}\n \t", true},
      {"trailing byte", head + R"(["drums"])" + tail + "}x", false},
      {"a stem file missing", head + R"(["drums","vocals"])" + tail + "}", false},
      {"a stem that is a path", head + R"(["drums","../r/drums"])" + tail + "}", false},
      {"an empty stem", head + R"([""])" + tail + "}", false},
      {"a stem with a dot", head + R"(["drums.wav"])" + tail + "}", false},
      {"level out of range", head + R"(["drums"])" + tail + R"(,"level":256})", false},
      {"a hash that is a path",
       R"({"sourceSha256":"../../x","sourceName":"n","model":"htdemucs","stems":)"
       R"(["drums"])" +
           tail + "}",
       false},
  };
  for (const auto& c : cases) {
    write_text(folder / "stems.json", c.json);
    const auto s = separation_read_stems_json(folder);
    ASSERT_EQ(s.has_value(), c.reads) << c.name;
    if (!s) continue;
    // The record says "/old"; the folder actually read replaces it.
    EXPECT_EQ(s->dir, folder.string()) << c.name;
    EXPECT_EQ(s->level, 1) << c.name;
    EXPECT_FALSE(s->project) << c.name;
    EXPECT_EQ(s->source_path, "") << c.name;
  }
  // A folder that does not exist gives an empty result, just like a bad record.
  EXPECT_FALSE(separation_read_stems_json(dir_.path() / "none"));
}

TEST_F(Results, ListFindAndTheProject) {
  // The "ai-stems" folder has not been made yet, which counts as an empty list and not as an
  // error.
  EXPECT_TRUE(separations_list(state_).empty());
  result("a-htdemucs", "htdemucs", 100, 1, {"drums", "bass", "other", "vocals"});
  result("b-htdemucs-q2", "htdemucs", 300, 2, {"drums", "bass", "other", "vocals"});
  const fs::path moved = result("c-htdemucs.work", "htdemucs", 200, 1, {"vocals"});
  // A record without its members and a plain file among the folders are passed over without
  // spoiling the rest of the list.
  write_text(dir_.path() / "ai-stems" / "d" / "stems.json", "{}");
  write_text(dir_.path() / "ai-stems" / "file", "x");
  const std::vector<Separation> list = separations_list(state_);
  // Newest first by creation time, 300, 200, 100, whatever the level or the name.
  EXPECT_EQ(dirs(list), "b-htdemucs-q2 c-htdemucs.work a-htdemucs ");

  EXPECT_EQ(separation_find(state_, moved.string()).value().created_at, 200);
  // The folder is matched as exact text, so a trailing slash is enough to miss it. The path stored
  // in the record does not find it either.
  EXPECT_EQ(separation_find(state_, moved.string() + "/").error().code, "ai.separationMissing");
  EXPECT_EQ(separation_find(state_, "/somewhere/else").error().code, "ai.separationMissing");

  ASSERT_TRUE(separation_set_project(state_, moved.string(), "/projects/Song (séparation)").ok());
  EXPECT_EQ(changes_.load(), 1);
  const std::string written = file_text(moved / "stems.json");
  // The record is rewritten indented by two spaces, with the accented letters as plain UTF-8
  // instead of escapes.
  EXPECT_NE(written.find("\n  \"project\": \"/projects/Song (séparation)\",\n"), std::string::npos)
      << written;
  EXPECT_EQ(separation_find(state_, moved.string()).value().project, "/projects/Song (séparation)");
  EXPECT_EQ(separation_set_project(state_, "/none", "/p").error().code, "ai.separationMissing");
}

TEST_F(Results, ExportNamesAndNumbers) {
  const fs::path folder = result("a-htdemucs", "htdemucs", 1, 1, {"drums", "vocals"});
  Separation s = separation_read_stems_json(folder).value();
  // The slash, the colon and the control character each become an underscore, while spaces stay:
  // "AC_DC_ Live_". The record is written back because the export reads the name from disk.
  s.source_name = "AC/DC: Live\x01";
  write_text(folder / "stems.json", separation_serialize_pretty(s));
  const fs::path dest = dir_.path() / "out";
  fs::create_directories(dest);
  // Drums has no entry, so it is exported under its own stem name.
  const std::map<std::string, std::string> names = {{"vocals", "Voix"}};
  const auto first = separation_export_stems(state_, folder.string(), dest, names);
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(first.value(), (std::vector<std::string>{(dest / "AC_DC_ Live_ - drums.wav").string(),
                                                     (dest / "AC_DC_ Live_ - Voix.wav").string()}));
  const auto second = separation_export_stems(state_, folder.string(), dest, names);
  ASSERT_TRUE(second.ok());
  // The first export's files are in the way, so a number goes before the extension and nothing is
  // overwritten.
  EXPECT_EQ(second.value()[1], (dest / "AC_DC_ Live_ - Voix (2).wav").string());
  EXPECT_EQ(file_text(second.value()[1]), "wav:vocals");
  EXPECT_EQ(file_text(dest / "AC_DC_ Live_ - Voix.wav"), "wav:vocals");

  // The destination is an existing file, not a folder, and the error hands back the path as given.
  const auto to_file =
      separation_export_stems(state_, folder.string(), dest / "AC_DC_ Live_ - drums.wav", names);
  ASSERT_FALSE(to_file.ok());
  EXPECT_EQ(job_error_serialize(to_file.error()), R"({"code":"settings.invalidDir","params":{"path":")" +
                                                      (dest / "AC_DC_ Live_ - drums.wav").string() + "\"}}");
  EXPECT_EQ(separation_export_stems(state_, "/none", dest, names).error().code, "ai.separationMissing");
  // Seven forbidden characters give seven underscores, one for one; runs are not merged and
  // nothing is dropped.
  EXPECT_EQ(separation_export_base("a\\b|c?d*e<f>g\"h", "x"), "a_b_c_d_e_f_g_h - x");
}

TEST_F(Results, TheLibraryGetsTheBestResultAndReuseLooksUpward) {
  EXPECT_TRUE(separation_stems_for_content(state_, kSha).empty());
  result("0123456789abcdef-htdemucs", "htdemucs", 100, 1, {"drums", "bass", "other", "vocals"});
  result("0123456789abcdef-htdemucs_6s-q0", "htdemucs_6s", 200, 0,
         {"drums", "bass", "other", "vocals", "guitar", "piano"});
  // Higher in level and newer, but made from other content, so it must not be offered for kSha.
  result("ffff-htdemucs-q2", "htdemucs", 300, 2, {"drums"}, "ffff");
  auto stems = separation_stems_for_content(state_, kSha);
  // Level decides before date and stem count: the level 1 result with four stems beats the newer
  // level 0 result with six.
  ASSERT_EQ(stems.size(), 4u);
  EXPECT_EQ(stems[3].first, "vocals");
  EXPECT_EQ(stems[3].second.parent_path().filename(), "0123456789abcdef-htdemucs");
  result("0123456789abcdef-htdemucs_ft-q2", "htdemucs_ft", 50, 2, {"drums", "bass", "other", "vocals"});
  // With one stem file gone, the level 2 result no longer reads, so the choice falls back to level
  // 1. Writing the file again below brings it back, though it is the oldest of the three.
  fs::remove(dir_.path() / "ai-stems" / "0123456789abcdef-htdemucs_ft-q2" / "bass.wav");
  EXPECT_EQ(separation_stems_for_content(state_, kSha)[0].second.parent_path().filename(),
            "0123456789abcdef-htdemucs");
  write_text(dir_.path() / "ai-stems" / "0123456789abcdef-htdemucs_ft-q2" / "bass.wav", "x");
  EXPECT_EQ(separation_stems_for_content(state_, kSha)[0].second.parent_path().filename(),
            "0123456789abcdef-htdemucs_ft-q2");

  // Reuse: the same model only, at the level asked or better.
  const auto level_of = [&](const char* model, std::uint8_t level) -> int {
    const auto s = separation_find_existing(state_, kSha, model, level);
    return s ? s->level : -1;
  };
  // Level 0 is asked for and level 1 is found; asking for level 2 gives nothing, even though
  // htdemucs_ft has a result at that level.
  EXPECT_EQ(level_of("htdemucs", 0), 1);
  EXPECT_EQ(level_of("htdemucs", 1), 1);
  EXPECT_EQ(level_of("htdemucs", 2), -1);
  EXPECT_EQ(level_of("htdemucs_6s", 0), 0);
  EXPECT_EQ(level_of("htdemucs_6s", 1), -1);
  EXPECT_EQ(level_of("htdemucs_ft", 0), 2);
  EXPECT_EQ(level_of("htdemucs_ft", 3), -1);
}

}  // namespace
}  // namespace zv
