// Report files: compact writing with every key, and the strict reader.
#include <gtest/gtest.h>

#include <cmath>

#include "app/src/library/reports.h"

namespace zv {
namespace {

// Pins the exact text of a chord chart and a note chart, and fragments of a music report. The
// round trips compare a second serialization with the first text, so a field lost or altered by
// the reader shows up as a text difference.
TEST(LibraryReports, WriteEveryKeyInOrderAndReadBack) {
  ChordChart c;
  c.duration = 2.5;
  // The first segment has no chord and must still write both keys as null. In the second, root 9
  // stays a number while quality 1 is written as the name "min".
  c.segments = {{0.0, 1.0, std::nullopt, std::nullopt}, {1.0, 2.5, 9, 1}};
  c.analyzed_at = 1700000000000;
  const std::string text = chord_chart_serialize(c);
  EXPECT_EQ(text,
            R"({"format":2,"duration":2.5,"segments":[{"start":0.0,"end":1.0,"root":null,"quality":null},)"
            R"({"start":1.0,"end":2.5,"root":9,"quality":"min"}],"analyzedAt":1700000000000})");
  auto back = chord_chart_from_json(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(chord_chart_serialize(back.value()), text);

  NoteChart n;
  // Duration and analysis time are left unset, so the expected text also pins their defaults: 0.0
  // and 0.
  n.source = "mix";
  n.notes = {{0.5, 0.75, 60, 100}};
  EXPECT_EQ(
      note_chart_serialize(n),
      R"({"format":3,"source":"mix","duration":0.0,"notes":[{"start":0.5,"end":0.75,"pitch":60,"velocity":100}],"analyzedAt":0})");

  MusicReport m;
  m.duration = 10;
  m.bpm = 120;
  m.key = 21;
  m.tempo = {{1.0, std::nullopt}};
  m.changes = {{2.0, 100.0, std::nullopt}};
  // The last value is the role, written by name: 2 becomes "chorus", while part 0 stays a number.
  m.sections = {{0, 10, 0, 2}};
  m.spectrum.bands_db = {-3.5f, std::nullopt};
  m.dynamics.loudness = {-14.25f, std::nullopt};
  const std::string mt = music_report_write(m);
  EXPECT_NE(mt.find(R"("sections":[{"start":0.0,"end":10.0,"part":0,"role":"chorus"}])"), std::string::npos)
      << mt;
  EXPECT_NE(mt.find(R"("bandsDb":[-3.5,null])"), std::string::npos);
  auto mb = music_report_from_json(mt);
  ASSERT_TRUE(mb.ok()) << mb.error().text();
  EXPECT_EQ(music_report_write(mb.value()), mt);

  // A duration that was not finite is written as null and the file then reads as unusable.
  m.duration = std::nan("");
  EXPECT_FALSE(music_report_from_json(music_report_write(m)).ok());
}

TEST(LibraryReports, ReaderIsStrict) {
  const std::string seg = R"({"start":0,"end":1,"root":0,"quality":"maj"})";
  // Wraps the given segments in an otherwise valid chart, so a case fails only for what it puts
  // in. The tail lands after the closing brace, where whitespace alone is accepted.
  auto chart = [](const std::string& segs, const std::string& tail = "") {
    return R"({"format":2,"duration":1,"segments":[)" + segs + R"(],"analyzedAt":5})" + tail;
  };
  struct Case {
    std::string text;
    bool ok;
  };
  // Times accept whole numbers such as 0 and 1, but integer fields refuse 2.0 as well as 5.5.
  // Unknown keys are skipped, nested values included. A segment object may omit root and quality,
  // whereas the array form needs all four items, nulls included.
  const std::vector<Case> cases = {
      {chart(seg), true},
      {chart(seg, "\n \t\r\n"), true},
      {chart(seg, "{}"), false},  // a second value
      {chart(seg, "x"), false},
      {R"({"format":2,"format":2,"duration":1,"segments":[],"analyzedAt":5})", false},  // duplicate key
      {R"({"extra":{"deep":[1,2]},"format":2,"duration":1,"segments":[],"analyzedAt":5})", true},
      {chart(R"({"start":0,"end":1,"quality":"Maj","root":0})"), false},  // enum case
      {chart(R"({"start":0,"end":1,"quality":{"maj":null},"root":0})"), false},
      {chart(R"({"start":0,"end":1})"), true},       // no chord
      {chart(R"({"start":0,"root":null})"), false},  // end missing
      {chart(R"({"start":0,"end":1,"root":256,"quality":"maj"})"), false},
      {chart(R"({"start":0,"end":1,"root":2.0,"quality":"maj"})"), false},
      {chart(R"([0,1,null,null])"), true},  // full-length array form
      {chart(R"([0,1,null])"), false},
      {R"({"format":2.0,"duration":1,"segments":[],"analyzedAt":5})", false},
      {R"({"format":-1,"duration":1,"segments":[],"analyzedAt":5})", false},
      {R"({"format":2,"duration":1,"segments":[],"analyzedAt":5.5})", false},
      {R"({"format":2,"duration":1,"segments":[]})", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(chord_chart_from_json(k.text).ok(), k.ok) << k.text;

  // Pitch 200 is above MIDI's limit of 127 and still reads, so a chart that parses can hold
  // pitches outside that range.
  EXPECT_TRUE(
      note_chart_from_json(
          R"({"format":3,"source":"mix","duration":1,"notes":[{"start":0,"end":1,"pitch":200,"velocity":1}],"analyzedAt":0})")
          .ok());
  EXPECT_FALSE(
      note_chart_from_json(
          R"({"format":3,"source":"mix","duration":1,"notes":[{"start":0,"end":1,"pitch":60.0,"velocity":1}],"analyzedAt":0})")
          .ok());
  // Unlike a segment's root, the source may not be null.
  EXPECT_FALSE(
      note_chart_from_json(R"({"format":3,"source":null,"duration":1,"notes":[],"analyzedAt":0})").ok());
}

}  // namespace
}  // namespace zv
