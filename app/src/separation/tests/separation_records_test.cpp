// Separation records: which stems.json texts and request values read, what the defaults give, the two
// written forms reading back, and the orders of stems and of the list.
#include <gtest/gtest.h>

#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The nine required keys, without the braces. The optional ones are sourcePath, project and level.
const std::string kHead =
    R"("sourceSha256":"@sha","sourceName":"Chanson","model":"htdemucs","stems":["vocals","drums"],)"
    R"("sampleRate":44100,"frames":123456,"device":"CPU","createdAt":1700000000000,"dir":"/d")";

// The extra text has to be empty or start with a comma, because it follows the last member of
// kHead directly.
std::string with(const std::string& extra) {
  return "{" + kHead + extra + "}";
}

// A content hash, written "@sha" in the texts below.
const std::string kRecordSha(64, 'c');
// Replaces each "@sha", searching from the start again every time, so the loop ends only if sha
// does not itself contain "@sha".
std::string hashed(std::string text, const std::string& sha = kRecordSha) {
  for (std::size_t at; (at = text.find("@sha")) != std::string::npos;) text.replace(at, 4, sha);
  return text;
}

// Fills in the valid hash first. A text whose marker was already replaced by something else passes
// through unchanged.
JsonResult<Separation> read_record(const std::string& text) {
  return separation_from_json(hashed(text));
}

// For texts that must be valid JSON: a parse failure fails the test here, so it cannot pass for a
// refusal by the reader under test.
JsonValue value_of(const std::string& text) {
  auto v = json_parse(hashed(text));
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JsonValue();
}

TEST(SeparationRecord, WhichTextsRead) {
  // The array form gives the fields by position: hash, name, path, model, stems, rate, frames,
  // device, creation time and folder, then optionally project and level. The closing bracket is
  // left off so that the cases can append elements.
  const std::string arr10 = R"(["@sha","Chanson","/s","m",["vocals"],48000,10,"CPU",5,"/d")";
  // The refused numbers sit just outside their types: 256 for the 8-bit level and 4294967296 for
  // the 32-bit sampleRate. 48000.0 is refused for being written as a float, although it is whole.
  // A null is refused for level and for sourcePath, even though both keys may be left out.
  const struct {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"all twelve keys", with(R"(,"sourcePath":"/s","project":"p","level":3)"), true},
      {"without the optional keys", with(""), true},
      {"negative createdAt", with("").replace(with("").find("1700000000000"), 13, "-5"), true},
      {"unknown key skipped", with(R"(,"extra":{"x":[1,2]})"), true},
      {"white space around", " \n" + with("") + "\t\n ", true},
      {"unknown stem names kept", with("").replace(with("").find("\"drums\""), 7, "\"Synth\""), true},
      {"array of ten", arr10 + "]", true},
      {"array of eleven", arr10 + ",null]", true},
      {"array of twelve", arr10 + R"(,"p",2])", true},
      {"level 256", with(R"(,"level":256)"), false},
      {"level negative", with(R"(,"level":-1)"), false},
      {"level null", with(R"(,"level":null)"), false},
      {"frames -1", with("").replace(with("").find("123456"), 6, "-1"), false},
      {"sampleRate 48000.0", with("").replace(with("").find("44100"), 5, "48000.0"), false},
      {"sampleRate above u32", with("").replace(with("").find("44100"), 5, "4294967296"), false},
      {"sourcePath null", with(R"(,"sourcePath":null)"), false},
      {"stems holding a number", with("").replace(with("").find("\"drums\""), 7, "3"), false},
      {"missing dir", "{" + kHead.substr(0, kHead.find(",\"dir\"")) + "}", false},
      {"repeated key", with(R"(,"model":"other")"), false},
      {"a second value after it", with("") + " {}", false},
      {"text after it", with("") + "x", false},
      {"array of nine", R"(["@sha","Chanson","/s","m",["vocals"],48000,10,"CPU",5])", false},
      {"array of thirteen", arr10 + R"(,"p",2,0])", false},
      {"a string", R"("stems")", false},
      {"sourceSha256 a path", hashed(with(""), "../../../etc/x"), false},
      {"empty text", "", false},
  };
  // The row whose hash is a path has called hashed() itself, so read_record finds no marker left
  // to replace and the reader sees the path.
  for (const auto& c : cases) EXPECT_EQ(read_record(c.text).ok(), c.reads) << c.name << ": " << c.text;
}

TEST(SeparationRecord, DefaultsAndFieldsInBothForms) {
  auto o = read_record(with(""));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.value().source_path, "");
  EXPECT_EQ(o.value().project, std::nullopt);
  EXPECT_EQ(o.value().level, 1);
  EXPECT_EQ(o.value().stems, (std::vector<std::string>{"vocals", "drums"}));
  EXPECT_EQ(o.value().frames, 123456u);
  EXPECT_EQ(o.value().created_at, 1700000000000);

  // A null project must equal a missing one across the whole record, not just in that field.
  auto null_project = read_record(with(R"(,"project":null)"));
  ASSERT_TRUE(null_project.ok());
  EXPECT_EQ(null_project.value(), o.value());

  const std::string arr10 = R"(["@sha","Chanson","/s","m",["vocals"],48000,10,"CPU",-7,"/d")";
  auto ten = read_record(arr10 + "]");
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(ten.value().source_path, "/s");
  EXPECT_EQ(ten.value().created_at, -7);
  EXPECT_EQ(ten.value().project, std::nullopt);
  EXPECT_EQ(ten.value().level, 1);
  // The eleventh element is the project. Level, the twelfth, is still missing and falls back to 1.
  auto eleven = read_record(arr10 + R"(,"proj"])");
  ASSERT_TRUE(eleven.ok());
  EXPECT_EQ(eleven.value().project, "proj");
  EXPECT_EQ(eleven.value().level, 1);
  // A null holds the project's place so that level can follow it, here with 255, the largest value
  // it takes.
  auto twelve = read_record(arr10 + R"(,null,255])");
  ASSERT_TRUE(twelve.ok());
  EXPECT_EQ(twelve.value().level, 255);
}

TEST(SeparationRecord, ShortArrayNamesTheFullRecord) {
  auto r = read_record(R"(["@sha","Chanson","/s","m",["vocals"],48000,10,"CPU",5])");
  ASSERT_FALSE(r.ok());
  // The message gives both the length found, 9, and the full length of 12, although 10 elements
  // are already enough to read.
  EXPECT_NE(r.error().text().find("invalid length 9"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("struct Separation with 12 elements"), std::string::npos)
      << r.error().text();
}

// The values are picked to break a careless writer: quotes and accents in the name, a stem outside
// the known ones, a negative time and level 0, which differs from the default of 1.
TEST(SeparationRecord, WrittenFormsReadBackEqual) {
  Separation s;
  s.source_sha256 = kRecordSha;
  s.source_name = "Été \"live\"";
  s.model = "htdemucs_6s";
  s.stems = {"vocals", "piano", "Autre"};
  s.sample_rate = 48000;
  // The largest unsigned 64-bit value. It would not survive a trip through a signed integer or a
  // double.
  s.frames = 18446744073709551615u;
  s.device = "CUDA";
  s.created_at = -1;
  s.dir = "/sep/ff00";
  s.level = 0;
  const std::string pretty = separation_serialize_pretty(s);
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the rest of the text.
  EXPECT_EQ(pretty.rfind(hashed("{\n  \"sourceSha256\": \"@sha\",\n  \"sourceName\""), 0), 0u) << pretty;
  // A project that is not set is written as null rather than left out, and level closes the
  // object.
  EXPECT_NE(pretty.find("\n  \"project\": null,\n  \"level\": 0\n}"), std::string::npos) << pretty;
  const std::string compact = separation_serialize(s);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // The 100 counts bytes: 17 up to the hash, 64 of hash, 16 up to the opening quote of the name,
  // then 3 for "Ét", whose É takes two bytes in UTF-8.
  EXPECT_EQ(compact.substr(0, 100), hashed(R"({"sourceSha256":"@sha","sourceName":"Ét)"));
  for (const auto& text : {pretty, compact}) {
    auto back = read_record(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value(), s);
  }
  // The round trips above had no project, so this one covers a project that is set.
  s.project = "Mon projet";
  auto back = read_record(separation_serialize(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);
}

TEST(SeparateRequest, WhichValuesRead) {
  const std::string base = R"("path":"/a.wav","sha256":"@sha","name":"A","durationMs":1000,"model":"m")";
  // The preset column counts only in rows that read; in the refused rows Auto is a filler. A
  // missing preset gives Auto, but a null one is refused. The object form takes exactly one key,
  // with null as its value.
  const struct {
    const char* name;
    std::string text;
    bool reads;
    Preset preset;
  } cases[] = {
      {"no preset", "{" + base + "}", true, Preset::Auto},
      {"preset max", "{" + base + R"(,"preset":"max"})", true, Preset::Max},
      {"preset as a unit object", "{" + base + R"(,"preset":{"fast":null}})", true, Preset::Fast},
      {"preset compatible", "{" + base + R"(,"preset":"compatible"})", true, Preset::Compatible},
      {"negative duration", R"({"path":"p","sha256":"@sha","name":"n","durationMs":-1,"model":"m"})", true,
       Preset::Auto},
      {"array of five", R"(["p","@sha","n",5,"m"])", true, Preset::Auto},
      {"array of six", R"(["p","@sha","n",5,"m","balanced"])", true, Preset::Balanced},
      {"preset in capitals", "{" + base + R"(,"preset":"MAX"})", false, Preset::Auto},
      {"preset unlisted", "{" + base + R"(,"preset":"turbo"})", false, Preset::Auto},
      {"preset null", "{" + base + R"(,"preset":null})", false, Preset::Auto},
      {"preset object with a value", "{" + base + R"(,"preset":{"fast":1}})", false, Preset::Auto},
      {"preset object with two keys", "{" + base + R"(,"preset":{"fast":null,"max":null}})", false,
       Preset::Auto},
      {"preset empty object", "{" + base + R"(,"preset":{}})", false, Preset::Auto},
      {"duration 1.5", R"({"path":"p","sha256":"@sha","name":"n","durationMs":1.5,"model":"m"})", false,
       Preset::Auto},
      {"missing model", R"({"path":"p","sha256":"@sha","name":"n","durationMs":1})", false, Preset::Auto},
      {"array of four", R"(["p","@sha","n",5])", false, Preset::Auto},
      {"array of seven", R"(["p","@sha","n",5,"m","auto",1])", false, Preset::Auto},
      {"a number", "5", false, Preset::Auto},
      {"sha256 a path", R"(["p","../../ai-stems/x","n",5,"m"])", false, Preset::Auto},
      {"sha256 short", R"(["p","ab12","n",5,"m"])", false, Preset::Auto},
  };
  for (const auto& c : cases) {
    auto r = separate_request_from_value(value_of(c.text));
    EXPECT_EQ(r.ok(), c.reads) << c.name;
    // Both conditions are needed: value() may be taken only from a success, and a row that read by
    // mistake has no meaningful preset to compare.
    if (r.ok() && c.reads) {
      EXPECT_EQ(r.value().preset, c.preset) << c.name;
    }
  }
}

TEST(SeparateRequest, ErrorsNameWhatIsAccepted) {
  auto bad = separate_request_from_value(value_of(R"(["p","@sha","n",5,"m","turbo"])"));
  ASSERT_FALSE(bad.ok());
  // The message has to list the five accepted names and also repeat the refused one, "turbo".
  for (const char* name : {"auto", "max", "balanced", "fast", "compatible", "turbo"})
    EXPECT_NE(bad.error().text().find(name), std::string::npos) << bad.error().text();
  auto shorter = separate_request_from_value(value_of(R"(["p","@sha","n",5])"));
  ASSERT_FALSE(shorter.ok());
  // Five elements would read, but the message names the full count of 6.
  EXPECT_NE(shorter.error().text().find("struct SeparateRequest with 6 elements"), std::string::npos)
      << shorter.error().text();
}

TEST(SeparateRequest, StoredParametersAreSortedAndReadBack) {
  SeparateRequest q{"/chansons/été.flac",
                    "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
                    "Été",
                    -20,
                    "htdemucs",
                    Preset::Compatible};
  // The expected text has its keys in alphabetical order, with durationMs first and sha256 last,
  // which is not the order of the struct's fields.
  const JsonValue v = separate_request_to_value(q);
  EXPECT_EQ(
      json_write(v),
      R"({"durationMs":-20,"model":"htdemucs","name":"Été","path":"/chansons/été.flac",)"
      R"("preset":"compatible","sha256":"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"})");
  // Goes through text and the parser again, as stored parameters do, instead of handing v straight
  // back to the reader.
  auto back = separate_request_from_value(value_of(json_write(v)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), q);
}

// Both a null pointer and a JSON null mean that no preset was given. This differs from the preset
// inside a request, where null is an error.
TEST(Preset, OptionalArgument) {
  const JsonValue null_value;
  auto none = preset_optional_from_value(&null_value);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), std::nullopt);
  auto absent = preset_optional_from_value(nullptr);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value(), std::nullopt);
  const JsonValue fast = value_of(R"("fast")");
  auto some = preset_optional_from_value(&fast);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some.value(), Preset::Fast);
  // A value that is present but wrong is an error and does not turn into "none given". Case
  // matters here too.
  const JsonValue bad = value_of(R"("Fast")");
  EXPECT_FALSE(preset_optional_from_value(&bad).ok());
}

TEST(Stems, CanonicalPositionAndProjectOrder) {
  const struct {
    const char* name;
    // The six known names have the positions 0 to 5. Any other text gets 6, including a known name
    // with a capital letter or a trailing space.
    std::uint8_t pos;
  } positions[] = {{"vocals", 0}, {"drums", 1},  {"bass", 2},  {"other", 3}, {"guitar", 4},
                   {"piano", 5},  {"Vocals", 6}, {"synth", 6}, {"", 6},      {"vocals ", 6}};
  for (const auto& p : positions) EXPECT_EQ(stem_parse(p.name), p.pos) << p.name;

  const struct {
    std::vector<std::string> in, out;
  } orders[] = {
      {{"other", "vocals", "bass", "drums"}, {"vocals", "drums", "bass", "other"}},
      {{"piano", "synth", "guitar", "vocals"}, {"vocals", "guitar", "piano", "synth"}},
      {{"zeta", "Vocals", "alpha", "drums"}, {"drums", "zeta", "Vocals", "alpha"}},
  };
  // Taken by value because the sort works in place and the table is const. The last row shows that
  // the sort is stable: zeta, Vocals and alpha all have position 6 and keep their given order
  // behind drums.
  for (auto o : orders) {
    stems_sort_for_project(o.in);
    EXPECT_EQ(o.in, o.out);
  }
}

TEST(Separations, NewestFirstAndTiesKeepReadOrder) {
  std::vector<Separation> list(5);
  // The two entries at 30 come first as d1, d3, then the two at 10 as d0, d2, and the negative
  // time comes last. Within a tie the earlier index stays ahead.
  const std::int64_t times[] = {10, 30, 10, 30, -4};
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].created_at = times[i];
    list[i].dir = "d" + std::to_string(i);
  }
  separations_collect_sorted(list);
  std::vector<std::string> dirs;
  for (const auto& s : list) dirs.push_back(s.dir);
  EXPECT_EQ(dirs, (std::vector<std::string>{"d1", "d3", "d0", "d2", "d4"}));
}

}  // namespace
}  // namespace zv
