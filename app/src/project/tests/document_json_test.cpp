/*
 * Checks the JSON reading and writing of a project document and its mastering chain, the exact
 * error texts included. Stored text goes through json_parse and document_from_json, which checks
 * the schema version and reports failures as "project.invalid" with a field and position;
 * document_decode and mastering_from_json are also called directly on parsed values, where an
 * error is just a message. Written forms are compared as text and read back. The small builders at
 * the top give each test a valid starting value, so that a case differs from it in one respect.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "app/src/project/document_json.h"
#include "app/src/project/mastering_json.h"
#include "testing/golden.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The open is not checked: a file that cannot be read gives an empty string, and the failure shows
// when the text is parsed or compared.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// For text the test itself wrote. A syntax error is recorded with the text and a default value
// returned, so the calling test goes on instead of reading a value that is not there.
JsonValue parse(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonValue();
}

// The path follows from the id, "t0" giving "/m/t0.wav". The 64 letters 'a' have the form the
// reader demands of a hash, so the track survives a round trip; gain, pan, mute and solo keep
// their defaults.
Track track(std::string id, std::string name = "Piste") {
  Track t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.source = TrackSource{"/m/" + t.id + ".wav", std::string(64, 'a'), 1000, 48000, 2};
  return t;
}

// Ids run "t0", "t1" and so on, so tracks stay distinct. Speed, loop, origin and mastering keep
// their defaults, which is why texts that omit them can be compared with this document.
Document valid_doc(std::size_t tracks = 2) {
  Document d;
  d.id = "00000000000000aa";
  d.name = "Démo";
  d.createdAt = 1700000000000;
  d.modifiedAt = 1700000000001;
  for (std::size_t i = 0; i < tracks; ++i)
    d.tracks.push_back(track(std::string("t").append(std::to_string(i))));
  return d;
}

// The stored-document path: text -> value -> document_from_json.
AppResult<Document> read_stored(std::string_view text) {
  // A syntax error gets a code of its own, so a mistyped test text cannot pass for the
  // "project.invalid" that the reader reports.
  auto v = json_parse(text);
  if (!v.ok()) return Err{app_error_new("test.parse", v.error().text())};
  return document_from_json(v.value());
}

TEST(ProjectDocumentJson, MinimalFileReadsWithDefaultsAndRewritesToTheGolden) {
  auto doc = read_stored(fixture("project_minimal.json"));
  ASSERT_TRUE(doc.ok()) << apperror_display(doc.error());
  EXPECT_EQ(doc->speed, 1.0);
  EXPECT_EQ(doc->semitones, 0.0);
  EXPECT_FALSE(doc->looped);
  EXPECT_FALSE(doc->origin);
  EXPECT_EQ(doc->mastering, mastering_default());
  // Fatal, because the next check indexes the first track.
  ASSERT_EQ(doc->tracks.size(), 1u);
  EXPECT_EQ(doc->tracks[0].gainDb, 0.0f);  // written as the integer 0
  const std::string pretty = document_serialize_pretty(*doc);
  EXPECT_TRUE(golden_match("project_minimal.pretty.json", pretty));  // the unknown "color" is gone too
  // Every rendering reads back to the same document.
  EXPECT_EQ(read_stored(pretty).value(), *doc);
  // The compact text writes floats in their short form and the value form widens them to double;
  // both must come back to the same floats for the documents to be equal.
  EXPECT_EQ(read_stored(document_serialize_compact(*doc)).value(), *doc);
  EXPECT_EQ(document_from_json(parse(json_write(document_to_value(*doc)))).value(), *doc);
}

TEST(ProjectDocumentJson, SchemaVersionIsCheckedBeforeAnythingElse) {
  // The required fields besides the version, without braces, so each case can put its own
  // schemaVersion in front. Fields with defaults, such as speed and mastering, are left out.
  const std::string rest = R"("id":"x","name":"Démo","createdAt":1,"modifiedAt":2,"masterDb":0,)"
                           R"("playhead":0,"tracks":[])";
  struct Case {
    std::string text;
    // Compared whole, parameters included: a newer schema carries the version as text, while a bad
    // one names the field "schemaVersion".
    AppError want;
  } cases[] = {
      {"{\"schemaVersion\":2," + rest + "}",
       apperror_add_param_str(app_error_new("project.newerSchema"), "version", "2")},
      // Beyond 32 bits, and without anything else to decode: the version is all that is looked at.
      {R"({"schemaVersion":4294967296})",
       apperror_add_param_str(app_error_new("project.newerSchema"), "version", "4294967296")},
      {"{\"schemaVersion\":0," + rest + "}", app_error_new("project.invalid", "schemaVersion")},
      {"{\"schemaVersion\":\"1\"," + rest + "}", app_error_new("project.invalid", "schemaVersion")},
      {"{\"schemaVersion\":1.0," + rest + "}", app_error_new("project.invalid", "schemaVersion")},
      {"{\"schemaVersion\":-1," + rest + "}", app_error_new("project.invalid", "schemaVersion")},
      {"{" + rest + "}", app_error_new("project.invalid", "schemaVersion")},
      {R"([1,"x","Démo",1,2,0,0,null,[]])", app_error_new("project.invalid", "schemaVersion")},
      // A repeated key keeps its last value, the version included.
      {"{\"schemaVersion\":1,\"schemaVersion\":3," + rest + "}",
       apperror_add_param_str(app_error_new("project.newerSchema"), "version", "3")},
  };
  for (const auto& c : cases) {
    auto r = read_stored(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text << " -> " << apperror_display(r.error());
  }
  // The same fields with version 1 are accepted, so the refusals above come from the version
  // alone.
  EXPECT_TRUE(read_stored("{\"schemaVersion\":1," + rest + "}").ok());
}

TEST(ProjectDocumentJson, DecodingFailuresNameTheFieldAndPosition) {
  // Ends in a comma and has no tracks: each case supplies the rest and the closing brace. A case
  // may also repeat a key given here, as the one for `createdAt` does with 9223372036854775808,
  // one more than a signed 64-bit integer holds.
  const std::string head = R"({"schemaVersion":1,"id":"x","name":"Démo","createdAt":1,"modifiedAt":2,)"
                           R"("masterDb":0,"playhead":0,)";
  // A complete source whose hash has the accepted form, so a case using it fails for its own
  // reason and not for the hash.
  const std::string source =
      R"({"path":"/a.wav","sha256":"0000000000000000000000000000000000000000000000000000000000000000","durationMs":10,"sampleRate":44100,"channels":2})";
  // A complete track. The `mute` case cuts off its last brace and appends a second "mute" with the
  // value 1, so a repeated key is type-checked too.
  const std::string track =
      R"({"id":"t","name":"T","source":)" + source + R"(,"gainDb":0,"pan":0,"mute":false,"solo":false})";
  struct Case {
    std::string text;
    std::string detail_start;  // the detail also ends with " at line L column C"
  } cases[] = {
      {head +
           R"("tracks":[{"id":"t","name":"T","source":{"path":"/a.wav","sha256":"0000000000000000000000000000000000000000000000000000000000000000","durationMs":10,)"
           R"("sampleRate":44100.0,"channels":2},"gainDb":0,"pan":0,"mute":false,"solo":false}]})",
       "`tracks[0].source.sampleRate`: invalid type: floating point `44100.0`, expected i64"},
      {head + "\"looped\":null}", "missing field `tracks`"},
      {head + "\"tracks\":null}", "`tracks`: invalid type: null, expected a sequence"},
      {head + R"("looped":{"start":0,"end":1},"tracks":[]})", "`looped`: invalid type: map"},
      {head + R"("tracks":[["t","T",)" + source + R"(,0,0,false]]})",
       "`tracks[0]`: invalid length 6, expected struct Track with 7 elements"},
      {head + R"("tracks":[],"mastering":null})",
       "`mastering`: invalid type: null, expected struct Mastering"},
      {head + R"("tracks":[],"createdAt":9223372036854775808})",
       "`createdAt`: invalid value: integer `9223372036854775808`, expected i64"},
      {head + R"("tracks":[],"origin":5})", "`origin`: invalid type: integer `5`, expected a string"},
      {head + R"("tracks":[)" + track.substr(0, track.size() - 1) + R"(,"mute":1}]})",
       "`tracks[0].mute`: invalid type: integer `1`, expected a boolean"},
      // A content hash names cache files: only the 64 lower-case digits of one are taken.
      {head + R"("tracks":[["t","T",["/a.wav","../../peaks/x",10,44100,2],0,0,false,false]]})",
       "`tracks[0].source.sha256`: invalid value: string \"../../peaks/x\", expected a SHA-256"},
      {head + R"("tracks":[["t","T",["/a.wav",")" + std::string(64, 'A') +
           R"(",10,44100,2],0,0,false,false]]})",
       "`tracks[0].source.sha256`: invalid value: string \"AAAA"},
      {head + R"("tracks":[["t","T",["/a.wav","",10,44100,2],0,0,false,false]]})",
       "`tracks[0].source.sha256`: invalid value: string \"\""},
  };
  for (const auto& c : cases) {
    auto r = read_stored(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().code, "project.invalid") << c.text;
    const std::string& detail = r.error().params.at("detail");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the detail may vary.
    EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << detail;
    // The texts hold no line break, so the line must be 1; the column is left open.
    EXPECT_NE(detail.find(" at line 1 column "), std::string::npos) << detail;
  }
}

TEST(ProjectDocumentJson, ObjectAndArrayFormsAtEveryLevel) {
  // The document each spelling below must produce. The text 0.1 has to read as the same float as
  // the literal 0.1f, since equality is exact.
  const Document want = [] {
    Document d = valid_doc(1);
    d.tracks[0].source = TrackSource{"/a.wav", std::string(64, '0'), 10, 44100, 2};
    d.tracks[0].gainDb = 0.1f;
    return d;
  }();
  // Elements go by position: path, sha256, durationMs, sampleRate, channels.
  const std::string src_arr = R"(["/a.wav",")" + std::string(64, '0') + R"(",10,44100,2])";
  // Seven elements by position: id, name, source, gainDb, pan, mute, solo.
  const std::string track_arr = R"(["t0","Piste",)" + src_arr + R"(,0.1,0,false,false])";
  // A track given as an array inside an object document, with an unknown key and a repeated one.
  const std::string object_form =
      R"({"schemaVersion":1,"id":"00000000000000aa","name":"x","name":"Démo","createdAt":1700000000000,)"
      R"("modifiedAt":1700000000001,"masterDb":0,"playhead":0,"colour":"red","tracks":[)" +
      track_arr + "]}";
  // The name is given as "x" and then as "Démo": the later one must win, and "colour" must leave
  // no trace.
  EXPECT_EQ(read_stored(object_form).value(), want);
  // The array form (a command argument) may stop after tracks, or carry the defaults explicitly.
  const std::string nine =
      R"([1,"00000000000000aa","Démo",1700000000000,1700000000001,0,0,null,[)" + track_arr + "]";
  // The closing bracket was left off above so that elements can be appended. These nine end with
  // the tracks, the last element that is required.
  EXPECT_EQ(document_decode(parse(nine + "]")).value(), want);
  // Adds speed, semitones, origin and mastering, in that order: 9 + 4 = 13, the longest form
  // accepted.
  const std::string thirteen = nine + ",1.0,0,null," + mastering_serialize_compact(mastering_default()) + "]";
  EXPECT_EQ(document_decode(parse(thirteen)).value(), want);
  // Eight elements stop just before the tracks. Too few and too many are worded differently: the
  // first names the accepted range, the second does not.
  EXPECT_EQ(document_decode(parse(R"([1,"a","b",1,2,0,0,null])")).error().message,
            "invalid length 8, expected struct Document with 9 to 13 elements");
  // Drops the final bracket of the full form and appends a fourteenth element.
  EXPECT_EQ(document_decode(parse(thirteen.substr(0, thirteen.size() - 1) + ",1]")).error().message,
            "invalid length 14, expected fewer elements in array");
  // Decoding alone takes any schema version; the stored-document rule is document_from_json's.
  EXPECT_EQ(document_decode(parse(R"([7,"a","b",1,2,0,0,null,[]])")).value().schemaVersion, 7u);
}

TEST(ProjectDocumentJson, RenderingsKeepOrderOrSortAndWiden) {
  Document d = valid_doc(1);
  // 0.1 has no exact float. The compact text shows the short "0.1", the value form the float
  // widened to double, 0.10000000149011612, so this one gain tells the two renderings apart.
  d.tracks[0].gainDb = 0.1f;
  d.looped = std::pair{1.5, 4.0};
  d.origin = "loops:42";
  const std::string compact = document_serialize_compact(d);
  // The prefix pins the field order: schemaVersion, id, name, unlike the sorted keys of the value
  // form below.
  EXPECT_EQ(compact.rfind(R"({"schemaVersion":1,"id":"00000000000000aa","name":"Démo",)", 0), 0u) << compact;
  EXPECT_NE(compact.find(R"("looped":[1.5,4.0],"tracks":[{"id":"t0")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("gainDb":0.1,"pan":0.0,)"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("speed":1.0,"semitones":0.0,"origin":"loops:42","mastering":{"on":false,)"),
            std::string::npos)
      << compact;
  // Holds because no string in this document contains a space; a name with one would break the
  // check.
  EXPECT_EQ(compact.find(' '), std::string::npos);
  // An empty list stays on one line in the pretty text instead of opening an indented block.
  EXPECT_NE(document_serialize_pretty(valid_doc(0)).find("\n  \"tracks\": [],\n"), std::string::npos);
  // A present loop takes four lines in the pretty text.
  EXPECT_NE(document_serialize_pretty(d).find("  \"looped\": [\n    1.5,\n    4.0\n  ],\n"),
            std::string::npos);

  const JsonValue v = document_to_value(d);
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  // The order is by byte, upper case before lower: "masterDb" precedes "mastering" because 'D'
  // sorts before 'i'. Looped and origin appear here because both were set above.
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "id", "looped", "masterDb", "mastering",
                                            "modifiedAt", "name", "origin", "playhead", "schemaVersion",
                                            "semitones", "speed", "tracks"}));
  const std::string text = json_write(v);
  EXPECT_NE(text.find(R"("gainDb":0.10000000149011612,"id":"t0","mute":false,"name":"Piste","pan":0.0,)"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("eq":[{"freq":30.0,"gainDb":0.0,"kind":"lowCut","on":false,"q":0.7070000171661377})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("delay":{"feedback":0.30000001192092896,)"), std::string::npos) << text;
  // An origin that is not set is left out of both renderings altogether, not written as null.
  d.origin.reset();
  EXPECT_EQ(document_to_value(d).find("origin"), nullptr);
  EXPECT_EQ(document_serialize_compact(d).find("origin"), std::string::npos);
}

// JSON has no notation for infinity or NaN, so both renderings must replace them with null to stay
// parseable.
TEST(ProjectDocumentJson, NonFiniteNumbersAreWrittenAsNull) {
  Document d = valid_doc(1);
  d.masterDb = std::numeric_limits<float>::infinity();
  d.playhead = std::nan("");
  EXPECT_NE(document_serialize_compact(d).find(R"("masterDb":null,"playhead":null,)"), std::string::npos);
  EXPECT_TRUE(document_to_value(d).find("masterDb")->is_null());
  EXPECT_TRUE(document_to_value(d).find("playhead")->is_null());
}

// A format is its exact lower-case name, or an object with that name as its single key and null as
// the value. No key, two keys, a value other than null, or a number is refused.
TEST(ProjectDocumentJson, ExportFormatNamesOrUnitObjects) {
  EXPECT_EQ(export_format_from_json(parse("\"pcm16\"")).value(), audio::ExportFormat::Pcm16);
  EXPECT_EQ(export_format_from_json(parse("{\"pcm24\":null}")).value(), audio::ExportFormat::Pcm24);
  EXPECT_EQ(export_format_from_json(parse("\"float32\"")).value(), audio::ExportFormat::Float32);
  EXPECT_EQ(export_format_from_json(parse("\"PCM16\"")).error().message,
            "unknown variant `PCM16`, expected one of `pcm16`, `pcm24`, `float32`");
  EXPECT_FALSE(export_format_from_json(parse("{}")).ok());
  EXPECT_FALSE(export_format_from_json(parse("{\"pcm16\":null,\"pcm24\":null}")).ok());
  EXPECT_FALSE(export_format_from_json(parse("{\"pcm16\":true}")).ok());
  EXPECT_FALSE(export_format_from_json(parse("1")).ok());
}

// ---- mastering

JsonValue& member(JsonValue& object, std::string_view key) {
  // Returns a reference into the object, so the callers can assign through it. It holds only until
  // members are added to or removed from that object.
  for (auto& m : object.as_object()) {
    if (m.key == key) return m.value;
  }
  // A mistyped key fails the test but does not stop it; the object itself is returned because a
  // reference must refer to something.
  ADD_FAILURE() << "no member " << key;
  return object;
}

// The default chain's compact text after one edit of its JSON value.
std::string default_mastering_edited(const std::function<void(JsonValue&)>& edit) {
  // Built anew on each call, so an edit never carries over into another case. Going through the
  // JSON value allows edits that the typed chain could not hold, such as a missing band or a
  // number in place of a switch.
  JsonValue v = mastering_json(mastering_default(), JsonForm::FieldOrder);
  edit(v);
  return json_write(v);
}

// Replaces one key of one equalizer band, with `band` counted from 0 and not checked. The value is
// JSON text, so a string needs its own quotes: "\"notch\"".
std::string default_mastering_with(const std::string& key, std::size_t band, const std::string& value) {
  return default_mastering_edited(
      [&](JsonValue& v) { member(member(v, "eq").as_array()[band], key) = parse(value); });
}

// The key is a top-level member or one level down after a dot: "width" replaces the width,
// "limiter.on" the member "on" of "limiter".
std::string default_mastering_with(const std::string& key, const std::string& value) {
  return default_mastering_edited([&](JsonValue& v) {
    const auto dot = key.find('.');
    if (dot == std::string::npos) {
      member(v, key) = parse(value);
    } else {
      member(member(v, key.substr(0, dot)), key.substr(dot + 1)) = parse(value);
    }
  });
}

TEST(ProjectMasteringJson, ReadingRules) {
  auto read = [](const std::string& text) { return mastering_from_json(parse(text)); };
  ASSERT_TRUE(read(mastering_serialize_compact(mastering_default())).ok());
  EXPECT_EQ(read(mastering_serialize_compact(mastering_default())).value(), mastering_default());
  EXPECT_EQ(mastering_from_json(mastering_to_value(mastering_default())).value(), mastering_default());

  // Integers where floats are expected, and 1e39 beyond single precision, which is infinite.
  auto freq = read(default_mastering_with("freq", 2, "1000"));
  ASSERT_TRUE(freq.ok());
  EXPECT_EQ(freq->eq[2].freq, 1000.0f);
  // An integer in the input is not remembered as one: it is written back with a fraction.
  EXPECT_NE(mastering_serialize_compact(*freq).find(R"("freq":1000.0)"), std::string::npos);
  auto huge = read(default_mastering_with("width", "1e39"));
  ASSERT_TRUE(huge.ok());
  EXPECT_TRUE(std::isinf(huge->width));
  // Reading and validity are separate steps: the number is accepted by the reader and refused only
  // here.
  EXPECT_FALSE(mastering_validate(*huge));

  // A band in the array form; a kind as a one-member object.
  auto band = read(default_mastering_edited(
      [](JsonValue& v) { member(v, "eq").as_array()[2] = parse(R"([true,"peak",1000,3,1])"); }));
  ASSERT_TRUE(band.ok());
  // The array form of a band goes by position: on, kind, freq, gainDb, q.
  EXPECT_EQ(band->eq[2], (dsp::Band{true, dsp::BandKind::Peak, 1000.0f, 3.0f, 1.0f}));
  EXPECT_EQ(read(default_mastering_with("kind", 0, R"({"highCut":null})")).value().eq[0].kind,
            dsp::BandKind::HighCut);

  // A key given twice keeps the last value; unknown keys are skipped and not written back.
  std::string twice = mastering_serialize_compact(mastering_default());
  // Position 1 is just after the opening brace, so this "on" comes before the chain's own, which
  // is false.
  twice.insert(1, R"("on":true,"sparkle":[1,{}],)");
  // Placed just before the closing brace. The text now has "on" as true, false and true, and the
  // last must win over the false before it.
  twice.insert(twice.size() - 1, R"(,"on":true)");
  auto last = read(twice);
  ASSERT_TRUE(last.ok());
  EXPECT_TRUE(last->on);
  EXPECT_EQ(mastering_serialize_compact(*last).find("sparkle"), std::string::npos);

  // The number of bands is fixed at five, so dropping one must be refused, not filled up with a
  // default.
  const std::string four_bands =
      default_mastering_edited([](JsonValue& v) { member(v, "eq").as_array().pop_back(); });
  // Paths in the messages start at the chain itself, `eq[1].kind`, with no "mastering" in front,
  // since the chain is read here on its own.
  struct Refused {
    std::string text;
    const char* message_start;
  } refused[] = {
      {four_bands, "`eq`: invalid length 4, expected an array of 5 bands"},
      {default_mastering_with("eq", "[]"), "`eq`: invalid length 0"},
      {default_mastering_with("kind", 1, "\"LowShelf\""), "`eq[1].kind`: unknown variant `LowShelf`"},
      {default_mastering_with("kind", 1, "\"notch\""), "`eq[1].kind`: unknown variant `notch`"},
      {default_mastering_with("kind", 1, R"({"peak":true})"), "`eq[1].kind`: invalid type: boolean `true`"},
      {default_mastering_with("limiter.on", "1"),
       "`limiter.on`: invalid type: integer `1`, expected a boolean"},
      {default_mastering_with("reverb", "[false,0.5,0.5]"),
       "`reverb`: invalid length 3, expected struct Reverb"},
      {"null", "invalid type: null, expected struct Mastering"},
      {"[false]", "invalid length 1, expected struct Mastering with 9 elements"},
  };
  for (const auto& c : refused) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
  }
  // A band without q.
  const std::string no_q =
      default_mastering_edited([](JsonValue& v) { member(v, "eq").as_array()[0].as_object().pop_back(); });
  // Removing the last member of the band removes q. The whole message is compared, so it carries
  // no position.
  EXPECT_EQ(read(no_q).error().message, "`eq[0]`: missing field `q`");
}

TEST(ProjectMasteringJson, ValidityIsSanitizingChangingNothing) {
  // The bounds themselves are valid, such as 20 and 20000 for a frequency. The limit is exact:
  // feedback passes at 0.9f and fails at the very next float above it. Negative zero passes, since
  // it compares equal to zero.
  struct Case {
    const char* what;
    std::function<void(dsp::Mastering&)> edit;
    bool valid;
  } cases[] = {
      {"default", [](dsp::Mastering&) {}, true},
      {"freq on the low bound", [](dsp::Mastering& m) { m.eq[0].freq = 20.0f; }, true},
      {"freq on the high bound", [](dsp::Mastering& m) { m.eq[4].freq = 20000.0f; }, true},
      {"q 10", [](dsp::Mastering& m) { m.eq[1].q = 10.0f; }, true},
      {"feedback 0.9", [](dsp::Mastering& m) { m.delay.feedback = 0.9f; }, true},
      {"ceiling 0", [](dsp::Mastering& m) { m.limiter.ceilingDb = 0.0f; }, true},
      {"makeup -0", [](dsp::Mastering& m) { m.compressor.makeupDb = -0.0f; }, true},
      {"all bands highCut",
       [](dsp::Mastering& m) {
         for (auto& b : m.eq) b.kind = dsp::BandKind::HighCut;
       },
       true},
      {"every switch on",
       [](dsp::Mastering& m) {
         // The limiter is switched the other way, so the case also shows that a chain with its
         // limiter off is valid.
         m.on = m.compressor.on = m.saturation.on = m.delay.on = m.reverb.on = true;
         m.limiter.on = false;
       },
       true},
      {"feedback just above 0.9", [](dsp::Mastering& m) { m.delay.feedback = std::nextafter(0.9f, 1.0f); },
       false},
      {"freq 19.99", [](dsp::Mastering& m) { m.eq[2].freq = 19.99f; }, false},
      {"NaN gain", [](dsp::Mastering& m) { m.gainDb = std::nanf(""); }, false},
      {"ratio 0.5", [](dsp::Mastering& m) { m.compressor.ratio = 0.5f; }, false},
      {"width 2.5", [](dsp::Mastering& m) { m.width = 2.5f; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh default chain, so its verdict depends on its own edit alone.
    dsp::Mastering m = mastering_default();
    c.edit(m);
    EXPECT_EQ(mastering_validate(m), c.valid) << c.what;
  }
  // In a document an invalid chain is "mastering".
  Document d = valid_doc(0);
  // With no tracks in the document, the chain's release time is the one thing changed from a valid
  // document.
  d.mastering.limiter.releaseMs = 0.5f;
  EXPECT_EQ(project_validate_document(d).error(), app_error_new("project.invalid", "mastering"));
}

}  // namespace
}  // namespace zv
