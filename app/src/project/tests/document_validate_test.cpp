/*
 * Pins down which documents project_validate_document accepts and which error it gives for the
 * others, then checks how Document compares. Each validation case applies its edit to a fresh
 * valid document and compares the outcome with the wanted error, a marker value standing for
 * success. Several limits are tried on both sides, such as masterDb 12 against 12.5, and NaN and
 * infinity have cases of their own. The equality test works on one pair of documents instead, so
 * its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/src/project/document.h"
#include "app/src/project/tests/project_test_files.h"

namespace zv {
namespace {

using testing::repeat;

// Ids t0, t1 and so on keep the tracks distinct. Fields not set here keep their defaults, which
// must pass validation for the edits to be what a case tests.
Document valid_document(std::size_t tracks) {
  Document d;
  d.id = "00000000000000aa";
  d.name = "Démo";
  for (std::size_t i = 0; i < tracks; ++i) {
    Track t;
    t.id = std::string("t").append(std::to_string(i));
    t.name = std::string("Piste ").append(std::to_string(i));
    d.tracks.push_back(t);
  }
  return d;
}

TEST(ProjectValidate, RulesInOrder) {
  // A marker for the table: a case whose want equals it must validate, and no returned error is
  // compared with it.
  const AppError ok = app_error_new("ok");
  auto invalid = [](const char* detail) { return app_error_new("project.invalid", detail); };
  const AppError too_many = apperror_add_param_str(app_error_new("project.tooManyTracks"), "max", "64");
  struct Case {
    const char* what;
    std::function<void(Document&)> edit;
    AppError want;
  } cases[] = {
      {"valid", [](Document&) {}, ok},
      {"120 multi-byte characters", [](Document& d) { d.name = repeat("é", 119) + "🎵"; }, ok},
      {"121 characters", [](Document& d) { d.name = repeat("é", 121); }, invalid("name")},
      {"empty name", [](Document& d) { d.name.clear(); }, invalid("name")},
      {"spaces only", [](Document& d) { d.name = "   "; }, invalid("name")},
      {"leading space", [](Document& d) { d.name = " Démo"; }, invalid("name")},
      {"trailing U+00A0", [](Document& d) { d.name = "Démo\u00A0"; }, invalid("name")},
      {"leading U+3000", [](Document& d) { d.name = "\u3000Démo"; }, invalid("name")},
      {"inner space", [](Document& d) { d.name = "Ma démo"; }, ok},
      {"64 tracks", [](Document& d) { d = valid_document(64); }, ok},
      {"65 tracks", [](Document& d) { d = valid_document(65); }, too_many},
      {"65 tracks and a bad name",
       [](Document& d) {
         // Breaks two rules at once. The wanted error is the name's, so the name has to be checked
         // before the track count.
         d = valid_document(65);
         d.name = " x";
       },
       invalid("name")},
      {"masterDb -60", [](Document& d) { d.masterDb = -60.0f; }, ok},
      {"masterDb 12", [](Document& d) { d.masterDb = 12.0f; }, ok},
      {"masterDb 12.5", [](Document& d) { d.masterDb = 12.5f; }, invalid("transport")},
      {"masterDb NaN", [](Document& d) { d.masterDb = std::nanf(""); }, invalid("transport")},
      {"playhead -0.0", [](Document& d) { d.playhead = -0.0; }, ok},
      {"playhead -0.001", [](Document& d) { d.playhead = -0.001; }, invalid("transport")},
      {"playhead infinite", [](Document& d) { d.playhead = INFINITY; }, invalid("transport")},
      {"loop [0, 0.5]",
       [](Document& d) {
         d.looped = std::pair{0.0, 0.5};
       },
       ok},
      {"loop [0, 0]",
       [](Document& d) {
         // An equal start and end is refused while 0 to 0.5 passes, so the end must be strictly
         // greater than the start.
         d.looped = std::pair{0.0, 0.0};
       },
       invalid("loop")},
      {"loop [5, 2]",
       [](Document& d) {
         d.looped = std::pair{5.0, 2.0};
       },
       invalid("loop")},
      {"loop from -1",
       [](Document& d) {
         d.looped = std::pair{-1.0, 2.0};
       },
       invalid("loop")},
      {"loop to infinity",
       [](Document& d) {
         d.looped = std::pair{1.0, INFINITY};
       },
       invalid("loop")},
      {"loop NaN",
       [](Document& d) {
         // Comparisons with NaN are false, so a check that only rejected end <= start would let
         // this pair through.
         d.looped = std::pair{std::nan(""), 2.0};
       },
       invalid("loop")},
      {"speed 0.5", [](Document& d) { d.speed = 0.5; }, ok},
      {"speed 2.0, semitones -12", [](Document& d) { d.speed = 2.0, d.semitones = -12.0; }, ok},
      {"semitones 0.37", [](Document& d) { d.semitones = 0.37; }, ok},
      {"semitones 12", [](Document& d) { d.semitones = 12.0; }, ok},
      {"speed 2.01", [](Document& d) { d.speed = 2.01; }, invalid("tempo")},
      {"semitones 12.5", [](Document& d) { d.semitones = 12.5; }, invalid("tempo")},
      {"speed NaN", [](Document& d) { d.speed = std::nan(""); }, invalid("tempo")},
      {"semitones NaN", [](Document& d) { d.semitones = std::nan(""); }, invalid("tempo")},
      {"mastering", [](Document& d) { d.mastering.width = 3.0f; }, invalid("mastering")},
      {"repeated track id", [](Document& d) { d.tracks[1].id = d.tracks[0].id; }, invalid("track id")},
      {"empty track id", [](Document& d) { d.tracks[1].id.clear(); }, invalid("track id")},
      {"track name with trailing space", [](Document& d) { d.tracks[0].name += " "; }, invalid("track")},
      {"pan 1", [](Document& d) { d.tracks[0].pan = 1.0f; }, ok},
      {"pan -1", [](Document& d) { d.tracks[0].pan = -1.0f; }, ok},
      {"pan 1.01", [](Document& d) { d.tracks[0].pan = 1.01f; }, invalid("track")},
      {"gainDb -60.5", [](Document& d) { d.tracks[1].gainDb = -60.5f; }, invalid("track")},
      {"gainDb 12", [](Document& d) { d.tracks[1].gainDb = 12.0f; }, ok},
      {"id and sources are not checked",
       [](Document& d) {
         // An empty document id, a sample rate of -1 and schema version 9 together must still
         // pass, because this function leaves them alone.
         d.id.clear();
         d.tracks[0].source.sampleRate = -1;
         d.schemaVersion = 9;
       },
       ok},
  };
  for (const auto& c : cases) {
    // Two tracks, because some cases edit tracks[1].
    Document d = valid_document(2);
    c.edit(d);
    const auto r = project_validate_document(d);
    if (c.want == ok) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << apperror_display(r.error());
    } else {
      // ASSERT rather than EXPECT, since error() is read next and needs a failed result. It also
      // ends the whole test, so later cases would not run.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.want) << c.what;
    }
  }
}

TEST(ProjectDocument, EqualityByValue) {
  Document a = valid_document(2);
  Document b = a;
  EXPECT_EQ(a, b);
  b.masterDb = -0.0f;  // 0.0 and -0.0 are equal
  EXPECT_EQ(a, b);
  b.tracks[1].source.channels = 1;
  EXPECT_NE(a, b);
  // Back to a full copy, so the next inequality has the loop as its only cause.
  b = a;
  b.looped = std::pair{0.0, 1.0};
  EXPECT_NE(a, b);
  b = a;
  b.origin = "";
  EXPECT_NE(a, b);  // an empty origin is not an absent one
  a.playhead = b.playhead = std::nan("");
  // Undoes the origin step, leaving the NaN playhead, set in both documents, as the sole reason
  // for the inequality.
  b.origin.reset();
  EXPECT_NE(a, b);  // a NaN equals nothing
}

}  // namespace
}  // namespace zv
