/*
 * Writes version files into a temporary folder and checks their exact text, their listing and the
 * errors of reading them. Documents come from one small builder and mostly go through
 * project_version_write_at with a chosen time, so file names such as 5000.json are known
 * beforehand. The listing test then puts altered copies of a written file beside the real ones,
 * and the error test feeds hand-written JSON straight to project_version_read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/project/document_json.h"
#include "app/src/project/tests/project_test_files.h"
#include "app/src/project/version_files.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using testing::read_text;
using testing::write_text;

namespace fs = std::filesystem;
using testing::TempDir;

// One track with the given gain; the fixed ids and times keep the written text predictable.
Document doc_with_gain(float gain) {
  Document d;
  d.id = "00000000000000aa";
  d.name = "Démo";
  d.createdAt = 1700000000000;
  Track t;
  t.id = "t1";
  t.name = "Voix";
  t.gainDb = gain;
  t.source = TrackSource{"/m/voix.wav", std::string(64, 'a'), 1000, 48000, 1};
  d.tracks.push_back(t);
  return d;
}

TEST(ProjectVersions, FileLayoutSortedDocumentAndWidenedFloats) {
  TempDir dir;
  const Document doc = doc_with_gain(0.1f);
  ASSERT_TRUE(
      project_version_write_at(dir.path(), doc, std::string("Avant le mix"), false, 1700000000123).ok());
  const std::string text = read_text(dir / "history" / "1700000000123.json");
  EXPECT_EQ(
      text.rfind("{\n  \"label\": \"Avant le mix\",\n  \"auto\": false,\n  \"savedAt\": 1700000000123,\n"
                 "  \"document\": {\n    \"createdAt\": 1700000000000,\n",
                 0),
      0u)
      << text;
  // 0.1f has no exact binary form; widened to double it prints with the digits of the
  // single-precision value, not as 0.1.
  EXPECT_NE(text.find("\"gainDb\": 0.10000000149011612,"), std::string::npos);
  EXPECT_EQ(text.find("origin"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // "tracks" is the document's last key.
  const auto top = json_parse(text).value();
  EXPECT_EQ(top.find("document")->as_object().back().key, "tracks");

  auto back = project_version_read(dir / "history" / "1700000000123.json");
  ASSERT_TRUE(back.ok()) << apperror_display(back.error());
  EXPECT_EQ(back->document, doc);  // narrowed back to the same single-precision gain
  EXPECT_EQ(back->label, "Avant le mix");
  EXPECT_FALSE(back->automatic);
  EXPECT_EQ(back->savedAt, 1700000000123);
}

TEST(ProjectVersions, SameMillisecondTakesTheNextAndListsNewestFirst) {
  TempDir dir;
  const Document doc = doc_with_gain(-3.0f);
  Document two = doc;
  two.tracks.push_back(two.tracks[0]);
  two.tracks[1].id = "t2";
  // Both writes ask for 5000: the first gets 5000.json, and the second finds that name taken and
  // gets 5001.json.
  ASSERT_TRUE(project_version_write_at(dir.path(), doc, std::nullopt, true, 5000).ok());
  ASSERT_TRUE(
      project_version_write_at(dir.path(), two, std::string(), true, 5000).ok());  // empty label: none
  // This one takes its time from the clock, far above 5001, so it must head the list.
  ASSERT_TRUE(project_version_write(dir.path(), doc, std::string("maintenant"), false).ok());
  EXPECT_TRUE(fs::exists(dir / "history" / "5001.json"));

  // Beside them: notes, a version in a sub-folder, one of a newer schema, and valid versions under names
  // that are not a savedAt's digits (no restore would find them by those ids).
  write_text(dir / "history" / "notes.txt", "à retravailler");
  // The name and the content are both valid here, so only the sub-folder can keep it out of the
  // list.
  write_text(dir / "history" / "sub" / "7000.json", read_text(dir / "history" / "5000.json"));
  std::string newer = read_text(dir / "history" / "5000.json");
  // 18 is the length of the searched text, so exactly that text is swapped; the same goes for 15
  // and savedAt below.
  newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
  write_text(dir / "history" / "6000.json", newer);
  std::string old = read_text(dir / "history" / "5000.json");
  old.replace(old.find("\"savedAt\": 5000"), 15, "\"savedAt\": 4000");
  write_text(dir / "history" / "old.json", old);
  write_text(dir / "history" / "+4000.json", old);
  write_text(dir / "history" / "4e3.json", old);
  // Removing the last extension leaves "8000.json", which is not all digits.
  write_text(dir / "history" / "8000.json.tmp", read_text(dir / "history" / "5000.json"));

  const auto list = project_versions_read(dir.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "maintenant");
  EXPECT_FALSE(list[0].automatic);
  EXPECT_EQ(list[1], (VersionInfo{"5001", std::nullopt, true, 5001, 2}));
  EXPECT_EQ(list[2], (VersionInfo{"5000", std::nullopt, true, 5000, 1}));
  EXPECT_EQ(json_write(version_info_to_json(list[1])),
            R"({"id":"5001","label":null,"auto":true,"savedAt":5001,"trackCount":2})");
  // A project folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(project_versions_read(dir / "nothing").empty());
}

TEST(ProjectVersions, ReadErrors) {
  TempDir dir;
  EXPECT_EQ(project_version_read(dir / "missing.json").error().code, "io.error");
  // The document key is required, unlike label.
  write_text(dir / "a.json", "{\"auto\": true, \"savedAt\": 1}");
  EXPECT_EQ(project_version_read(dir / "a.json").error().code, "json.error");
  // Text after the closing brace fails the whole parse.
  write_text(dir / "b.json", "{\"auto\": true, \"savedAt\": 1, \"document\": {}} x");
  EXPECT_EQ(project_version_read(dir / "b.json").error().code, "json.error");
  // A number is not accepted as a boolean.
  write_text(dir / "c.json", "{\"auto\": 1, \"savedAt\": 1, \"document\": {}}");
  EXPECT_EQ(project_version_read(dir / "c.json").error().code, "json.error");
  // A label may be missing; the document's own rules give their own errors.
  write_text(dir / "d.json",
             "{\"auto\": true, \"savedAt\": 1, \"extra\": 0, \"document\": {\"schemaVersion\": 3}}");
  // The unknown "extra" key does not stop the read, and the document's error arrives with its own
  // code instead of being wrapped as json.error.
  EXPECT_EQ(project_version_read(dir / "d.json").error(),
            apperror_add_param_str(app_error_new("project.newerSchema"), "version", "3"));
  // A history path that is a file, not a folder.
  write_text(dir / "p" / "history", "x");
  EXPECT_EQ(project_version_write(dir / "p", doc_with_gain(0), std::nullopt, true).error().code, "io.error");
}

}  // namespace
}  // namespace zv
