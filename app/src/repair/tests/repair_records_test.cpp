// The repair records: their readers' texts for each refusal, the three written forms and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/src/repair/repair_records.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Checks the readers and writers of the repair settings, result and request. The settings tests
// start from this one accepted text: settings_with swaps in a faulty or unusual member, and
// settings_from parses the text and hands the value to the reader. The result and request tests
// start from sample_result, write it as indented text, compact text or a value with sorted keys,
// and read it back for equality. Settings and requests are read from an already parsed value,
// results straight from text, whose errors also carry a line.
const char* kSettings =
    R"({"clicks":{"on":true,"sensitivity":0.3},"crackle":{"on":false,"sensitivity":0.5},)"
    R"("hum":{"on":false,"mains":"auto","harmonics":4},"rumble":{"on":false,"cutoffHz":80},)"
    R"("noise":{"on":false,"reductionDb":12,"sensitivity":0.5},)"
    R"("hiss":{"on":false,"reductionDb":6,"fromHz":6000},"noiseSample":null})";

// The settings text with one member replaced (or added) at the top level.
std::string settings_with(const std::string& key, const std::string& value) {
  JsonValue v = json_parse(kSettings).value();
  v.set(key, json_parse(value).value());
  return json_write(v);
}

// The inner value() requires text that parses, so cases passed here must be well-formed JSON; the
// result then holds only what the settings reader says.
JsonResult<RepairSettings> settings_from(const std::string& text) {
  return repair_settings_from_value(json_parse(text).value());
}

TEST(RepairRecords, SettingsFromAValueAcceptOrRefuseWithTheReadersText) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // A record may come as an object read by name or as an array read by position, so both shapes
  // appear here. Numbers convert one way only: an integer is fine for a float, but 12.0 is refused
  // for the u8 harmonics, and 300 is refused because a u8 ends at 255. An unknown member such as
  // preset is ignored.
  const Case cases[] = {
      {kSettings, ""},
      {settings_with("clicks", "[true]"), "invalid length 1, expected struct Detector with 2 elements"},
      {settings_with("clicks", "[true, 0.5, 1]"), "invalid length 3, expected fewer elements in array"},
      {settings_with("clicks", "true"), "invalid type: boolean `true`, expected struct Detector"},
      {settings_with("clicks", R"({"on":1,"sensitivity":0.5})"),
       "invalid type: integer `1`, expected a boolean"},
      {settings_with("hum", R"({"on":true,"mains":"HZ50","harmonics":4})"),
       "unknown variant `HZ50`, expected one of `auto`, `hz50`, `hz60`"},
      {settings_with("hum", R"({"on":true,"mains":{"hz50":null},"harmonics":4})"), ""},
      {settings_with("hum", R"({"on":true,"mains":{"hz50":null,"hz60":null},"harmonics":4})"),
       "invalid value: map, expected map with a single key"},
      {settings_with("hum", R"({"on":true,"mains":5,"harmonics":4})"),
       "invalid type: integer `5`, expected string or map"},
      {settings_with("hum", R"({"on":true,"mains":"auto","harmonics":12.0})"),
       "invalid type: floating point `12.0`, expected u8"},
      {settings_with("hum", R"({"on":true,"mains":"auto","harmonics":300})"),
       "invalid value: integer `300`, expected u8"},
      {settings_with("hum", R"([true, "hz60", 3])"), ""},
      {settings_with("hum", R"({"on":true,"mains":"auto"})"), "missing field `harmonics`"},
      {settings_with("noiseSample", R"({"start":1,"end":2})"),
       "invalid type: map, expected a tuple of size 2"},
      {settings_with("noiseSample", "[1]"), "invalid length 1, expected a tuple of size 2"},
      {settings_with("noiseSample", R"(["1","2"])"), "invalid type: string \"1\", expected f64"},
      {settings_with("noiseSample", "[1, 2]"), ""},
      {settings_with("preset", R"({"anything":[1,2]})"), ""},
      {R"([{"on":true,"sensitivity":0.3},{"on":false,"sensitivity":0.5},[false,"auto",4],[false,80],)"
       R"([false,12,0.5],[false,6,6000]])",
       "invalid length 6, expected struct RepairSettings with 7 elements"},
      {R"([{"on":true,"sensitivity":0.3},{"on":false,"sensitivity":0.5},[false,"auto",4],[false,80],)"
       R"([false,12,0.5],[false,6,6000],null])",
       ""},
      {"[]", "invalid length 0, expected struct RepairSettings with 7 elements"},
      {R"("auto")", "invalid type: string \"auto\", expected struct RepairSettings"},
  };
  for (const auto& c : cases) {
    auto r = settings_from(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error().message);
    } else {
      // ASSERT rather than EXPECT, so that error() is not asked of a result that holds a value.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(RepairRecords, SettingsValuesReadAsMeant) {
  auto s = settings_from(kSettings).value();
  // Exact equality holds because 0.3 is narrowed to the nearest f32, the same value as the literal
  // 0.3f.
  EXPECT_EQ(s.clicks.sensitivity, 0.3f);
  EXPECT_FALSE(s.noise_sample);
  // An integer is a float's value; a key given twice in the parsed text keeps its last value; a
  // missing noiseSample is no sample, like null.
  auto t = settings_from(R"({"clicks":{"on":true,"sensitivity":1,"sensitivity":0.25},"crackle":[false,0.5],)"
                         R"("hum":{"on":true,"mains":{"hz60":null},"harmonics":12},"rumble":[true,20],)"
                         R"("noise":[false,0,1],"hiss":[true,30,12000],"noiseSample":[-0.0,0.5]})")
               .value();
  EXPECT_EQ(t.clicks.sensitivity, 0.25f);
  EXPECT_EQ(t.hum.mains, Mains::Hz60);
  EXPECT_EQ(t.hum.harmonics, 12);
  ASSERT_TRUE(t.noise_sample);
  // -0.0 == 0.0 is true, so an equality check would miss a lost sign; signbit sees it.
  EXPECT_TRUE(std::signbit(t.noise_sample->first));
  EXPECT_EQ(t.noise_sample->second, 0.5);
  JsonValue no_sample = json_parse(kSettings).value();
  // noiseSample is the last member of kSettings and members keep the order of the text, so
  // pop_back removes exactly that one. A member added after it in kSettings would break this step.
  no_sample.as_object().pop_back();
  EXPECT_FALSE(repair_settings_from_value(no_sample).value().noise_sample);
}

// The shared record. Its name holds quotes to exercise escaping, 0.3f has no exact binary form,
// and removed_db is empty to give a null. Crackle, rumble, noise, hiss and dir keep their
// defaults, so changing a default changes the expected text below.
RepairResult sample_result() {
  RepairResult r;
  r.source_sha256 = std::string(64, 'a');
  r.source_name = "Prise \"1\"";
  r.source_path = "/musique/prise 1.wav";
  r.settings.clicks = {true, 0.3f};
  r.settings.hum = {true, Mains::Hz60, 3};
  r.settings.noise_sample = std::pair{1.5, 2.0};
  r.stats = {12, 0, 60.0f, false, -61.25f, std::nullopt};
  r.sample_rate = 48000;
  r.frames = 480000;
  r.created_at = 1700000000123;
  return r;
}

TEST(RepairRecords, PrettyTextIsIndentedByTwoWithoutAFinalNewline) {
  const std::string text = repair_result_serialize_pretty(sample_result());
  const std::string expected = R"({
  "sourceSha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "sourceName": "Prise \"1\"",
  "sourcePath": "/musique/prise 1.wav",
  "settings": {
    "clicks": {
      "on": true,
      "sensitivity": 0.3
    },
    "crackle": {
      "on": false,
      "sensitivity": 0.5
    },
    "hum": {
      "on": true,
      "mains": "hz60",
      "harmonics": 3
    },
    "rumble": {
      "on": false,
      "cutoffHz": 80.0
    },
    "noise": {
      "on": false,
      "reductionDb": 12.0,
      "sensitivity": 0.5
    },
    "hiss": {
      "on": false,
      "reductionDb": 6.0,
      "fromHz": 6000.0
    },
    "noiseSample": [
      1.5,
      2.0
    ]
  },
  "stats": {
    "clicks": 12,
    "crackle": 0,
    "mains": 60.0,
    "noHum": false,
    "noiseDb": -61.25,
    "removedDb": null
  },
  "sampleRate": 48000,
  "frames": 480000,
  "createdAt": 1700000000123,
  "dir": ""
})";
  // The whole text is compared, which fixes member order, indentation, the ".0" on whole floats
  // and the missing final newline. The f32 0.3 must appear as 0.3, not with the digits of its
  // widened value.
  EXPECT_EQ(text, expected);
  EXPECT_EQ(repair_result_from_json(text).value(), sample_result());
  const std::string compact = repair_result_serialize(sample_result());
  // The search for the capitalised Prise finds the name and not the path, and the word has five
  // letters, so the first space or newline must come right after it. Indented text would fail
  // here, with a newline just after the opening brace.
  EXPECT_EQ(compact.find_first_of(" \n"), compact.find("Prise") + 5);  // the only space is the name's
  EXPECT_EQ(repair_result_from_json(compact).value(), sample_result());
}

TEST(RepairRecords, NonFiniteFloatsAreWrittenAsNull) {
  RepairResult r = sample_result();
  // JSON has no number for infinity or NaN, so both optional fields hold a value here yet must
  // come back empty: this is the one round trip that loses something.
  r.stats.removed_db = std::numeric_limits<float>::infinity();
  r.stats.noise_db = std::nanf("");
  const std::string text = repair_result_serialize(r);
  EXPECT_NE(text.find(R"("noiseDb":null,"removedDb":null)"), std::string::npos) << text;
  auto back = repair_result_from_json(text).value();
  EXPECT_FALSE(back.stats.removed_db);
  EXPECT_FALSE(back.stats.noise_db);
}

TEST(RepairRecords, ResultTextsRefusedOrReadWithTheReadersText) {
  const std::string good = repair_result_serialize(sample_result());
  JsonValue v = json_parse(good).value();
  // Copies the members of v one by one, leaving out the named keys, so the rest keep their order.
  auto without = [&](std::initializer_list<const char*> keys) {
    JsonValue c = JsonValue::object();
    for (const auto& m : v.as_object()) {
      bool drop = false;
      for (const char* k : keys) drop = drop || m.key == k;
      if (!drop) c.append_member(m.key, m.value);
    }
    return json_write(c);
  };
  // Lists the member values without their keys, in written order, to build the positional form of
  // the same record.
  std::string as_array = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) as_array += ",";
    as_array += json_write(v.as_object()[i].value);
  }
  as_array += "]";
  // dir is the last element and is an empty string, so the last comma is the separator before it;
  // cutting there drops dir alone.
  const std::string eight = as_array.substr(0, as_array.rfind(',')) + "]";
  const std::string ten = as_array.substr(0, as_array.size() - 1) + ",\"x\"]";
  std::string twice = good;
  // Replacing zero characters inserts. The brace in the searched text matters: it picks the clicks
  // of settings, not the click count in stats. The duplicate has to be made in the text, since a
  // parsed value would keep only the last one.
  twice.replace(twice.find(R"("clicks":{)"), 0, R"("clicks":{"on":true,"sensitivity":1},)");

  struct Case {
    std::string what, text;
    std::string error;  // the message, before the position; empty: accepted
  };
  // dir may be absent, by name or as the ninth element, but may not be null. With two fields
  // missing, the error names sourceName, the earlier one. Only white space may follow the closing
  // brace.
  const Case cases[] = {
      {"missing fields", without({"sourceName", "frames"}), "missing field `sourceName`"},
      {"no dir", without({"dir"}), ""},
      {"null dir", good.substr(0, good.rfind("\"\"")) + "null}", "invalid type: null, expected a string"},
      {"two clicks", twice, "duplicate field `clicks`"},
      {"text after the object", good + " x", "trailing characters"},
      {"white space after it", good + " \n\t", ""},
      {"nine elements", as_array, ""},
      {"eight elements", eight, ""},
      {"ten elements", ten, "trailing characters"},
      {"short", "[\"a\"]", "invalid length 1, expected struct RepairResult with 9 elements"},
      {"stats without noHum",
       good.substr(0, good.find(R"("noHum")")) + good.substr(good.find(R"("noiseDb")")),
       "missing field `noHum`"},
  };
  for (const auto& c : cases) {
    auto r = repair_result_from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << " " << c.text << ": " << r.error().text();
      // Accepted texts either give dir as an empty string or leave it out, and both must read the
      // same.
      EXPECT_EQ(r.value().dir, "") << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message, c.error) << c.what << " " << c.text;
      EXPECT_GT(r.error().line, 0u) << c.what;  // texts from a file say where reading stopped
    }
  }
}

// Unlike the result text, the request value has its keys in alphabetical order at each level and
// its f32 fields as f64, so 0.3f is written 0.30000001192092896.
TEST(RepairRecords, RequestParametersAreSortedAndWidened) {
  RepairRequest req;
  req.path = "/m/a.wav";
  req.sha256 = std::string(64, 'b');
  req.name = "a";
  req.settings = sample_result().settings;
  // Clears the sample taken from sample_result, so that the null form of noiseSample is checked
  // below.
  req.settings.noise_sample.reset();
  const std::string text = json_write(repair_request_to_value(req));
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this.
  EXPECT_EQ(text.rfind(R"({"name":"a","path":"/m/a.wav","settings":{"clicks":{"on":true,)"
                       R"("sensitivity":0.30000001192092896},"crackle")",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("hiss":{"fromHz":6000.0,"on":false,"reductionDb":6.0},)"
                      R"("hum":{"harmonics":3,"mains":"hz60","on":true},"noise")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("noiseSample":null,"rumble":)"), std::string::npos) << text;
  // 76 is 10 characters for the key, colon and opening quote, 64 for the hash and 2 for the
  // closing quote and brace. sha256 sorts last, after settings.
  EXPECT_EQ(text.substr(text.size() - 76), R"("sha256":")" + std::string(64, 'b') + "\"}");
  // Stored as text, read back as a value: the same request, f32 fields to the bit.
  EXPECT_EQ(repair_request_from_value(json_parse(text).value()).value(), req);

  auto missing = repair_request_from_value(
      json_parse(R"({"path":"/a","sha256":")" + std::string(64, 'b') + R"(","settings":{}})").value());
  // settings is an empty object in this text and the next, yet the errors expected concern the
  // name and the hash, so those must be reported first.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `name`");
  // A hash names the run's folder: a path in its place is refused as it is read.
  auto path = repair_request_from_value(
      json_parse(R"({"path":"/a","sha256":"../../x","name":"a","settings":{}})").value());
  ASSERT_FALSE(path.ok());
  // Only the start of the message is compared; its remaining wording may change freely.
  EXPECT_EQ(path.error().message.rfind("invalid value: string \"../../x\", expected a SHA-256", 0), 0u)
      << path.error().message;
}

}  // namespace
}  // namespace zv
