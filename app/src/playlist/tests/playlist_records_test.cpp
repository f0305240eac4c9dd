// The playlist records' readers and writers: both input forms, the refusals that protect the plan's
// types, and the written texts (field order, whole floats, null for what is not finite, sorted params).
#include "app/src/playlist/playlist_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The base object most cases build on: all ten keys, in the order the array form uses. The whole
// numbers are written without a fraction and 0.1 has no exact binary form, so the same text also
// exercises how floats are written back.
const std::string kSegment =
    R"({"fileId":12,"start":3,"end":20.5,"speed":1,"gainDb":0.1,"at":0,"fadeIn":2,"fadeOut":0,)"
    R"("curveIn":"equalPower","curveOut":"smooth"})";

// The reader's answer as text: "ok" or the message.
std::string read_segment(const std::string& text) {
  auto v = json_parse(text);
  // The prefix keeps a syntax error apart from the reader's own refusals, so a malformed test text
  // cannot pass for an expected message.
  if (!v.ok()) return "parse: " + v.error().message;
  auto s = plan_segment_from_value(v.value());
  return s.ok() ? "ok" : s.error().message;
}

// Drops the closing brace of kSegment and appends the edit as a last member. With "start":null the
// text holds "start" twice, 3 and then null, and the refusals below expect the later value to be
// the one read.
std::string with(const std::string& edit) {
  return kSegment.substr(0, kSegment.size() - 1) + "," + edit + "}";
}

TEST(PlanSegmentReader, FormsAndRefusals) {
  // The array form has no names, so position decides the field: nine elements stop before
  // curveOut, and eleven leave one over.
  const std::string arr9 = R"([12,3,20.5,1,0.1,0,2,0,"linear"])";
  const std::string arr10 = R"([12,3,20.5,1,0.1,0,2,0,"linear","smooth"])";
  const std::string arr11 = R"([12,3,20.5,1,0.1,0,2,0,"linear","smooth",1])";
  struct Case {
    std::string text, want;
  } cases[] = {
      {kSegment, "ok"},
      {with(R"("extra":{"deep":[1,2]})"), "ok"},
      {arr10, "ok"},
      {arr9, "invalid length 9, expected struct PlanSegment with 10 elements"},
      {arr11, "invalid length 11, expected fewer elements in array"},
      {with(R"("fileId":12.0)"), "invalid type: floating point `12.0`, expected i64"},
      {with(R"("fileId":12.5)"), "invalid type: floating point `12.5`, expected i64"},
      {with(R"("curveIn":"equalpower")"),
       "unknown variant `equalpower`, expected one of `linear`, `equalPower`, `smooth`"},
      {with(R"("curveIn":{"smooth":null})"), "ok"},
      {with(R"("curveIn":{"smooth":null,"linear":null})"), "ok-not"},
      {with(R"("start":null)"), "invalid type: null, expected f64"},
      {R"({"fileId":1,"start":0,"end":1,"speed":1,"gainDb":0,"at":0,"fadeIn":0,"fadeOut":0,"curveIn":"linear"})",
       "missing field `curveOut`"},
  };
  // "ok-not" marks a case where a refusal is required but its wording is left open; the other
  // cases compare the whole message.
  for (const Case& c : cases) {
    if (c.want == "ok-not") {
      EXPECT_NE(read_segment(c.text), "ok") << c.text;
      continue;
    }
    EXPECT_EQ(read_segment(c.text), c.want) << c.text;
  }
  const PlanSegment s = plan_segment_from_value(json_parse(kSegment).value()).value();
  EXPECT_EQ(s.start, 3.0);
  // The gain is held in 32 bits, so it must equal 0.1f; the double 0.1 would compare unequal.
  EXPECT_EQ(s.gain_db, 0.1f);
  EXPECT_EQ(s.curve_in, FadeCurve::EqualPower);
  EXPECT_EQ(plan_segment_from_value(json_parse(arr10).value()).value().curve_out, FadeCurve::Smooth);
}

TEST(PlaylistPlanReader, RateTakesOnlyUnsignedIntegers) {
  // A rate with a fraction is refused even when whole, and 4294967296 is 2^32, one more than 32
  // unsigned bits can hold.
  for (const char* rate : {"44100.0", "-1", "4294967296", "\"44100\""}) {
    auto v = json_parse(std::string(R"({"id":"p","rate":)") + rate + R"(,"segments":[]})").value();
    EXPECT_FALSE(playlist_plan_from_value(v).ok()) << rate;
  }
  auto ok = playlist_plan_from_value(json_parse(R"(["p",44100,[]])").value());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().rate, 44100u);
}

TEST(PlaylistTextReaders, StrictAboutRepeatsTrailingTextAndMissingKeys) {
  struct Case {
    std::string text;
    bool ok;
  } loudness[] = {
      {R"({"truePeakDb":-3})", true},
      {R"({"integrated":null,"truePeakDb":-150.0})", true},
      {R"([-14.5,-1.0])", true},
      {R"({"integrated":-14})", false},
      {R"({"truePeakDb":-3,"truePeakDb":-2})", false},
      {R"({"truePeakDb":-3} x)", false},
      {R"([-14.5,-1.0,3])", false},
      {R"("text")", false},
  };
  // An absent integrated value is accepted like null, while truePeakDb is required. A repeated key
  // fails here, though the segment reader above takes repeats from an already parsed value.
  for (const Case& c : loudness) EXPECT_EQ(song_loudness_from_json(c.text).ok(), c.ok) << c.text;
  EXPECT_FALSE(song_loudness_from_json(R"({"truePeakDb":-3})").value().integrated.has_value());

  const std::string render =
      R"({"plan":{"id":"p","rate":44100,"segments":[]},"dir":"/x","duration":1,"peakDb":-3,"renderedAt":5})";
  EXPECT_TRUE(playlist_render_from_json(render).ok());
  EXPECT_FALSE(playlist_render_from_json(
                   R"({"plan":{"id":"p","rate":44100},"dir":"/x","duration":1,"peakDb":-3,"renderedAt":5})")
                   .ok());
  // Thirty characters end right after 44100, with both objects still open.
  EXPECT_FALSE(playlist_render_from_json(render.substr(0, 30)).ok());
}

TEST(PlaylistWriters, FieldOrderWholeFloatsAndNull) {
  PlaylistRender r;
  r.plan.id = "p";
  r.plan.rate = 48000;
  r.plan.segments.push_back(plan_segment_from_value(json_parse(kSegment).value()).value());
  r.dir = "/d";
  r.duration = 2.0;
  // JSON has no infinity, so this peak must come out as null.
  r.peak_db = std::numeric_limits<double>::infinity();
  r.rendered_at = -7;
  EXPECT_EQ(
      playlist_render_serialize(r),
      R"({"plan":{"id":"p","rate":48000,"segments":[{"fileId":12,"start":3.0,"end":20.5,"speed":1.0,)"
      R"("gainDb":0.1,"at":0.0,"fadeIn":2.0,"fadeOut":0.0,"curveIn":"equalPower","curveOut":"smooth"}]},)"
      R"("dir":"/d","duration":2.0,"peakDb":null,"renderedAt":-7})");
  EXPECT_EQ(song_loudness_serialize(SongLoudness{std::nullopt, -150.0}),
            R"({"integrated":null,"truePeakDb":-150.0})");

  // Job parameters: sorted keys, the 32-bit gain widened; they read back to the same request.
  PlaylistRenderRequest req{r.plan, {"/a.wav"}};
  const JsonValue params = render_request_to_value(req);
  // Here the gain has been widened to double, so 0.1f shows its full value, 0.10000000149011612,
  // where the direct writer above gives 0.1.
  EXPECT_EQ(
      json_write(params),
      R"({"paths":["/a.wav"],"plan":{"id":"p","rate":48000,"segments":[{"at":0.0,"curveIn":"equalPower",)"
      R"("curveOut":"smooth","end":20.5,"fadeIn":2.0,"fadeOut":0.0,"fileId":12,)"
      R"("gainDb":0.10000000149011612,"speed":1.0,"start":3.0}]}})");
  auto back = playlist_render_request_from_value(json_parse(json_write(params)).value());
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Narrowing that widened gain gives the same 32-bit value, so exact equality holds after the
  // round trip.
  EXPECT_EQ(back.value(), req);

  // Repeated and negative ids pass through unchanged and in order.
  EXPECT_EQ(json_write(measure_params_to_value({3, 3, -1})), R"({"fileIds":[3,3,-1]})");
  EXPECT_EQ(measure_params_from_value(measure_params_to_value({3, 3})).value(),
            (std::vector<std::int64_t>{3, 3}));
  EXPECT_FALSE(measure_params_from_value(json_parse(R"({"fileIds":[1.5]})").value()).ok());
  EXPECT_FALSE(measure_params_from_value(json_parse(R"({})").value()).ok());

  // Equal items each yield their path, so the result is not reduced to distinct files.
  EXPECT_EQ(playlist_items_collect({{"s", 1, "/a"}, {"s", 1, "/a"}}), (std::vector<std::string>{"/a", "/a"}));
}

}  // namespace
}  // namespace zv
