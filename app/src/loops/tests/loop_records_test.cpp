// The loop records' JSON forms: what a stored report, a loops_export `options` argument and stored
// export parameters read as (and what they refuse, with which text), what the writers produce, and the
// order in which an export visits its slices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/src/loops/loop_records.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Checks both directions between JSON and the loop records, then the order loop_slice_order gives.
// Most tests walk a table in which an empty error, or a kind that is set, means the input must
// read, and otherwise the refusal must contain the given text. Reports are read from text, so
// their errors also carry a line. Kinds, options and export requests are read from a JsonValue
// that json_parse has already built, and only their messages are compared. kReport and kOptions
// are valid inputs, and report_with derives variants of the first.
const std::string kReport =
    R"({"format":1,"source":"mix","duration":12.5,"sampleRate":44100,"bpm":120.5,"steady":true,)"
    R"("beats":[0.5,1.0],"downbeat":1,"onsets":[{"time":0.5,"strength":0.8}],"peakFrames":128,)"
    R"("analyzedAt":1700000000000})";

// kReport with members' texts replaced, removed (an empty text) or, for a new key, added at the end.
std::string report_with(std::initializer_list<std::pair<std::string, std::string>> edits) {
  // Edits are applied one after another, each to the result of the one before, and each key and
  // value is parsed again as JSON text.
  JsonValue v = json_parse(kReport).value();
  for (const auto& [key, value] : edits) {
    // The object is rebuilt for each edit, so a replaced member keeps its place among the others
    // and a removed one is just not copied.
    JsonValue out = JsonValue::object();
    bool found = false;
    for (auto& m : v.as_object()) {
      found = found || m.key == key;
      if (m.key != key) {
        out.append_member(m.key, m.value);
      } else if (!value.empty()) {
        out.append_member(m.key, json_parse(value).value());
      }
    }
    // An empty text can only remove a key that is there. For an unknown key it would be parsed
    // here as JSON, and an empty text is no JSON value.
    if (!found) out.append_member(key, json_parse(value).value());
    v = std::move(out);
  }
  // The result goes through the writer, so a case sees numbers as the writer spells them. The
  // sampleRate case relies on 44100.0 keeping its fraction here.
  return json_write(v);
}
std::string report_with(const std::string& key, const std::string& value) {
  return report_with({{key, value}});
}

// Arrays inside one another with nothing in the innermost: nested(3) is [[[]]].
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(LoopReportRead, AcceptsAndRefuses) {
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // empty: reads
  };
  // The array form has no keys, so position alone decides the field, in the order in which the
  // writer puts them. The fifth value is bpm, here null, and the onset is itself an array of time
  // and strength.
  const std::string eleven = R"([1,"drums",12.5,44100,null,false,[0.5],0,[[0.5,0.8]],128,0])";
  // The record's own braces count as a level: 126 inside make 127 and read, 127 inside make 128
  // and are refused, though report_with parses those 127 alone without trouble. With two fields
  // gone the error names format, the earlier in field order, whatever the order of the edits. A
  // short array is refused by its length, but a twelfth value counts as trailing characters. The
  // repeated key is spliced into the text because report_with would replace the first one.
  const Case cases[] = {
      {"object", kReport, ""},
      {"no bpm key", report_with("bpm", ""), ""},
      {"bpm null", report_with("bpm", "null"), ""},
      {"other format (the storage decides)", report_with("format", "2"), ""},
      {"extra key with nested records", report_with("extra", R"({"a":[1,{"b":null}]})"), ""},
      {"duration written as an integer", report_with("duration", "12"), ""},
      {"trailing white space", kReport + " \n\t\r", ""},
      {"eleven values", eleven, ""},
      {"126 levels inside the record", report_with("extra", nested(126)), ""},
      {"127 levels inside the record", report_with("extra", nested(127)), "recursion limit exceeded"},
      {"sampleRate with a fraction", report_with("sampleRate", "44100.0"),
       "invalid type: floating point `44100.0`, expected u32"},
      {"negative sampleRate", report_with("sampleRate", "-1"), "invalid value: integer `-1`, expected u32"},
      {"analyzedAt with an exponent", report_with("analyzedAt", "1e3"), "expected i64"},
      {"no peakFrames", report_with("peakFrames", ""), "missing field `peakFrames`"},
      {"no format nor steady", report_with({{"steady", ""}, {"format", ""}}), "missing field `format`"},
      {"steady null", report_with("steady", "null"), "invalid type: null, expected a boolean"},
      {"onset without strength", report_with("onsets", R"([{"time":0.5}])"), "missing field `strength`"},
      {"repeated key", kReport.substr(0, kReport.size() - 1) + R"(,"source":"bass"})",
       "duplicate field `source`"},
      {"second value after it", kReport + " {}", "trailing characters"},
      {"other character after it", kReport + "x", "trailing characters"},
      {"ten values", R"([1,"mix",12.5,44100,null,false,[],0,[],128])",
       "invalid length 10, expected struct LoopReport with 11 elements"},
      {"twelve values", R"([1,"mix",12.5,44100,null,false,[],0,[],128,0,0])", "trailing characters"},
      {"a string", R"("report")", "expected struct LoopReport"},
      {"empty", "", "unexpected end of input"},
      {"white space only", "  \n", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto r = loop_report_from_json(c.text);
    if (c.error.empty()) {
      // The text after << is evaluated only if the check fails, so error() is not called on a
      // report that did read.
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    } else {
      // Has to end the test on failure, since the lines below take the error out of the result.
      ASSERT_FALSE(r.ok()) << c.what;
      // Looks for a part of the message, so a case can leave out the wording around it.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.what << ": " << r.error().text();
      EXPECT_NE(r.error().line, 0u) << c.what << ": a text's errors say where";
    }
  }
}

TEST(LoopReportRead, ValuesAsWritten) {
  const LoopReport r = loop_report_from_json(kReport).value();
  EXPECT_EQ(r.format, 1u);
  EXPECT_EQ(r.source, "mix");
  EXPECT_EQ(r.bpm, 120.5);
  EXPECT_EQ(r.beats, (std::vector<double>{0.5, 1.0}));
  // The strength is a float, so the 0.8 of the text has to be compared with 0.8f and not with the
  // double.
  EXPECT_EQ(r.onsets, (std::vector<LoopOnset>{{0.5, 0.8f}}));
  EXPECT_EQ(r.analyzed_at, 1700000000000);
  // A whole number is accepted for a floating point field, while the u32 sampleRate refuses
  // 44100.0.
  EXPECT_EQ(loop_report_from_json(report_with("bpm", "120")).value().bpm, 120.0);
  // A missing bpm and a null one give the same empty optional, so what was written can't be told
  // from the record.
  EXPECT_EQ(loop_report_from_json(report_with("bpm", "")).value().bpm, std::nullopt);

  const LoopReport a =
      loop_report_from_json(R"([1,"drums",12.5,44100,null,false,[0.5],0,[[0.5,0.8]],128,0])").value();
  EXPECT_EQ(a.source, "drums");
  EXPECT_EQ(a.onsets, (std::vector<LoopOnset>{{0.5, 0.8f}}));
  EXPECT_FALSE(a.bpm);
}

TEST(LoopReportWrite, FieldOrderNullsAndRoundTrip) {
  // format and peak_frames are left at their defaults, which the expected text shows as 1 and 128.
  LoopReport r;
  r.source = "drums";
  r.duration = 10.0;
  r.sample_rate = 44100;
  r.steady = true;
  // JSON has no spelling for NaN. It becomes null in its place, so the beats after it keep their
  // index, which downbeat may count on.
  r.beats = {0.5, std::numeric_limits<double>::quiet_NaN(), 1.25};
  r.downbeat = 2;
  r.onsets = {{0.25, 0.3f}};
  r.analyzed_at = 1234;
  // The comparison is on the whole text, so it fixes the field order too. A whole double keeps its
  // fraction, as in 10.0, and the float 0.3f is written as 0.3 without the digits it would gain as
  // a double.
  EXPECT_EQ(
      loop_report_write(r),
      R"({"format":1,"source":"drums","duration":10.0,"sampleRate":44100,"bpm":null,"steady":true,)"
      R"("beats":[0.5,null,1.25],"downbeat":2,"onsets":[{"time":0.25,"strength":0.3}],"peakFrames":128,)"
      R"("analyzedAt":1234})");
  // An infinite tempo is written like an absent one, so it would come back as no tempo.
  r.bpm = std::numeric_limits<double>::infinity();
  EXPECT_NE(loop_report_write(r).find(R"("bpm":null)"), std::string::npos);

  // An extra key is gone once the report is written again; an absent bpm is written as null.
  const LoopReport read = loop_report_from_json(report_with({{"bpm", ""}, {"x", "[{}]"}})).value();
  const std::string again = loop_report_write(read);
  EXPECT_EQ(again.find("\"x\""), std::string::npos);
  EXPECT_NE(again.find(R"("bpm":null)"), std::string::npos);
  EXPECT_EQ(loop_report_from_json(again).value(), read);
}

TEST(SliceKindRead, StringsAndUnitObjects) {
  struct Case {
    std::string json;
    std::optional<SliceKind> kind;
    std::string error;
  };
  // A kind may also be an object with the name as its single key and null as its value. Names are
  // matched with their case, so Shot is refused.
  const Case cases[] = {
      {R"("loop")", SliceKind::Loop, ""},
      {R"("shot")", SliceKind::Shot, ""},
      {R"({"shot":null})", SliceKind::Shot, ""},
      {R"("Shot")", std::nullopt, "unknown variant `Shot`, expected `loop` or `shot`"},
      {R"("oneshot")", std::nullopt, "unknown variant `oneshot`, expected `loop` or `shot`"},
      {R"({"shot":1})", std::nullopt, "expected unit variant"},
      {R"({"shot":null,"loop":null})", std::nullopt, "map with a single key"},
      {"1", std::nullopt, "invalid type: integer `1`"},
  };
  for (const auto& c : cases) {
    auto k = slice_kind_from_value(json_parse(c.json).value());
    if (c.kind) {
      ASSERT_TRUE(k.ok()) << c.json << ": " << k.error().message;
      EXPECT_EQ(k.value(), *c.kind) << c.json;
    } else {
      ASSERT_FALSE(k.ok()) << c.json;
      EXPECT_NE(k.error().message.find(c.error), std::string::npos) << c.json << ": " << k.error().message;
    }
  }
}

const std::string kOptions =
    R"({"kind":"loop","slices":[{"start":1,"end":2.5,"name":"a"}],"sourceBpm":120,"targetBpm":null,)"
    R"("format":"pcm24","fadeMs":0.3,"normalize":true,"dest":"/tmp/x"})";

TEST(LoopExportOptionsRead, FieldsAndRefusals) {
  // The tempo is written as the integer 120 and the target as null, so this covers a whole number
  // and an explicit null in optional fields.
  const LoopExportOptions o = loop_export_options_from_value(json_parse(kOptions).value()).value();
  EXPECT_EQ(o.kind, SliceKind::Loop);
  EXPECT_EQ(o.slices, (std::vector<LoopSlice>{{1.0, 2.5, "a"}}));
  EXPECT_EQ(o.source_bpm, 120.0);
  EXPECT_FALSE(o.target_bpm);
  EXPECT_EQ(o.format, audio::ExportFormat::Pcm24);
  EXPECT_EQ(o.fade_ms, 0.3f);
  EXPECT_TRUE(o.normalize);

  struct Case {
    std::string what;
    std::string json;
    std::string error;  // empty: reads like kOptions without its tempos
  };
  // The array form runs kind, slices, sourceBpm, targetBpm, format, fadeMs, normalize, dest. The
  // tempos may be missing as keys but need a null there to hold their positions. A ninth value is
  // refused with another text than a report's twelfth, as the reader here works on an array
  // already parsed in full.
  const Case cases[] = {
      {"no tempo keys",
       R"({"kind":"loop","slices":[[1,2.5,"a"]],"format":"pcm24","fadeMs":0.3,)"
       R"("normalize":true,"dest":"/tmp/x"})",
       ""},
      {"array form, slice as array", R"(["loop",[[1,2.5,"a"]],null,null,"pcm24",0.3,true,"/tmp/x"])", ""},
      {"no normalize", R"({"kind":"loop","slices":[],"format":"pcm16","fadeMs":0,"dest":"/"})",
       "missing field `normalize`"},
      {"seven values", R"(["loop",[],null,null,"pcm16",0,true])",
       "invalid length 7, expected struct LoopExportOptions with 8 elements"},
      {"nine values", R"(["loop",[],null,null,"pcm16",0,true,"/",1])", "fewer elements in array"},
      {"slice of two values", R"(["loop",[[1,2]],null,null,"pcm16",0,true,"/"])",
       "invalid length 2, expected struct LoopSlice with 3 elements"},
      {"slice without name", R"(["loop",[{"start":1,"end":2}],null,null,"pcm16",0,true,"/"])",
       "missing field `name`"},
      {"slices not a list", R"(["loop",{},null,null,"pcm16",0,true,"/"])", "expected a sequence"},
      {"format unknown", R"(["loop",[],null,null,"wav",0,true,"/"])", "unknown variant `wav`"},
      {"fadeMs null", R"(["loop",[],null,null,"pcm16",null,true,"/"])", "invalid type: null"},
      {"kind capitalised", R"(["Shot",[],null,null,"pcm16",0,true,"/"])",
       "unknown variant `Shot`, expected `loop` or `shot`"},
      {"a string", R"("options")", "expected struct LoopExportOptions"},
  };
  for (const auto& c : cases) {
    auto r = loop_export_options_from_value(json_parse(c.json).value());
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      // The object and array spellings of a slice have to give the same slice as kOptions.
      EXPECT_EQ(r.value().slices, o.slices) << c.what;
      EXPECT_FALSE(r.value().source_bpm) << c.what;
      EXPECT_FALSE(r.value().target_bpm) << c.what;
      EXPECT_EQ(r.value().fade_ms, 0.3f) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.what << ": " << r.error().message;
    }
  }

  // A value parsed from a text that repeats a key has kept the last one.
  JsonValue repeated = json_parse(kOptions).value();
  repeated.append_member("dest", "/tmp/y");
  // The last dest wins here, whereas the report reader refuses a key that its text repeats.
  EXPECT_EQ(loop_export_options_from_value(repeated).value().dest, "/tmp/y");
}

TEST(ExportRequestValue, SortedParametersThatReadBack) {
  ExportRequest r;
  r.path = "/music/a b.wav";
  r.options = loop_export_options_from_value(json_parse(kOptions).value()).value();
  // A second slice that starts at zero and has an empty name: both are written out and not dropped
  // as defaults.
  r.options.slices.push_back({0.0, 0.01, ""});
  const JsonValue v = export_request_to_value(r);
  // Keys are sorted at each level, unlike the report's field order. fadeMs is widened from float
  // to double, hence 0.30000001192092896 for 0.3f, and narrowing it again gives the same float, so
  // the round trip stays exact.
  EXPECT_EQ(
      json_write(v),
      R"({"options":{"dest":"/tmp/x","fadeMs":0.30000001192092896,"format":"pcm24","kind":"loop",)"
      R"("normalize":true,"slices":[{"end":2.5,"name":"a","start":1.0},{"end":0.01,"name":"","start":0.0}],)"
      R"("sourceBpm":120.0,"targetBpm":null},"path":"/music/a b.wav"})");
  // Through the text it is stored as, as a retry reads it.
  EXPECT_EQ(export_request_from_value(json_parse(json_write(v)).value()).value(), r);

  // The second round trip skips the text and covers what kOptions doesn't: no source tempo, and
  // the other kind.
  r.options.source_bpm.reset();
  r.options.kind = SliceKind::Shot;
  EXPECT_EQ(export_request_from_value(export_request_to_value(r)).value(), r);

  // The array form needs both path and options. One value is refused by its length, and an object
  // without options is refused too.
  auto short_form = export_request_from_value(json_parse(R"(["/a.wav"])").value());
  ASSERT_FALSE(short_form.ok());
  EXPECT_NE(short_form.error().message.find("struct ExportRequest with 2 elements"), std::string::npos);
  EXPECT_FALSE(export_request_from_value(json_parse(R"({"path":"/a.wav"})").value()).ok());
}

TEST(LoopSliceOrder, AscendingStartsStableOnTies) {
  // Returns positions in the given list, not the slices. Ends and names are filler, so the starts
  // alone decide.
  auto order = [](std::initializer_list<double> starts) {
    std::vector<LoopSlice> slices;
    for (double s : starts) slices.push_back({s, s + 1.0, ""});
    return loop_slice_order(slices);
  };
  using V = std::vector<std::size_t>;
  // The start 0.5 at index 3 comes first, the two 1.0 keep their given order 1, 2, and 2.0 at
  // index 0 is last.
  EXPECT_EQ(order({2.0, 1.0, 1.0, 0.5}), (V{3, 1, 2, 0}));
  // -0.0 comes before 0.0 although == finds them equal. A stable sort with a plain < would leave
  // them as given, 0, 1.
  EXPECT_EQ(order({0.0, -0.0}), (V{1, 0}));
  EXPECT_EQ(order({-0.0, 0.0}), (V{0, 1}));
  EXPECT_EQ(order({3.0, 1.0, 2.0, 1.0, 3.0}), (V{1, 3, 2, 0, 4}));
  EXPECT_EQ(order({7.0}), (V{0}));
  EXPECT_EQ(order({}), V{});
}

}  // namespace
}  // namespace zv
