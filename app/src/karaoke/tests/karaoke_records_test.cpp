// Karaoke records: which request values, word lists and analysis.json texts read, the defaults, the
// error texts that name the records, and the written forms reading back.
#include <gtest/gtest.h>

#include "app/src/karaoke/karaoke_records.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::karaoke {
namespace {

// A content hash, written "@sha" in the texts below.
const std::string kRecordSha(64, 'a');
// Swaps each "@sha" for the 64-character hash. The search restarts from the front every time, and
// it ends because the hash is made of `a` alone and cannot bring in a new "@sha".
std::string hashed(std::string text) {
  for (std::size_t at; (at = text.find("@sha")) != std::string::npos;) text.replace(at, 4, kRecordSha);
  return text;
}

// A text that does not parse is recorded as a failure, but the function still has to return
// something, so the reader under test then gets a default JsonValue.
JsonValue value_of(const std::string& text) {
  auto v = json_parse(hashed(text));
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JsonValue();
}

struct Case {
  const char* name;
  std::string text;
  bool reads;
  // Left empty, the refusal is still required but its wording is not checked.
  std::string error_part = "";  // a piece of the error text, when refused
};

// Runs `read` on each text after filling in the hash. `read` may be any callable whose result has
// ok() and error().text(), so readers of values and readers of raw text share the loop. Readers
// that go through value_of call hashed() a second time, which finds nothing left to replace.
template <typename F>
void check_cases(const std::vector<Case>& cases, F&& read) {
  for (const auto& c : cases) {
    auto r = read(hashed(c.text));
    EXPECT_EQ(r.ok(), c.reads) << c.name << ": " << c.text;
    if (!r.ok() && !c.error_part.empty()) {
      EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

// Members without braces and without `whisper`, so that a row can close the object early or add
// the rest.
const std::string kAnalyze =
    R"("path":"/a.flac","sha256":"@sha","name":"A","durationMs":183000,"separation":"htdemucs")";

// The duration must be written as an integer: -5 reads, while 183000.0 and 1.83e5 are refused
// although they are whole. With several fields absent the error names `name` before `whisper`. The
// array form needs exactly seven elements, so its language must be given as null, whereas an
// object may leave the key out.
TEST(AnalyzeRequest, WhichValuesRead) {
  check_cases(
      {
          {"without language", "{" + kAnalyze + R"(,"whisper":"small"})", true},
          {"language null", "{" + kAnalyze + R"(,"whisper":"small","language":null})", true},
          {"language fr", "{" + kAnalyze + R"(,"whisper":"small","language":"fr"})", true},
          {"negative duration",
           R"({"path":"","sha256":"@sha","name":"","durationMs":-5,"separation":"","whisper":""})", true},
          {"array of seven", R"(["p","@sha","n",1,"sep","w",null])", true},
          {"without whisper", "{" + kAnalyze + "}", false, "missing field `whisper`"},
          {"without name and whisper", R"({"path":"p","sha256":"@sha","durationMs":1,"separation":"x"})",
           false, "missing field `name`"},
          {"duration 183000.0",
           R"({"path":"p","sha256":"@sha","name":"n","durationMs":183000.0,"separation":"x","whisper":"w"})",
           false},
          {"duration 1.83e5",
           R"({"path":"p","sha256":"@sha","name":"n","durationMs":1.83e5,"separation":"x","whisper":"w"})",
           false},
          {"language a number", "{" + kAnalyze + R"(,"whisper":"small","language":1})", false},
          {"array of six", R"(["p","@sha","n",1,"sep","w"])", false, "struct AnalyzeRequest with 7 elements"},
          {"array of eight", R"(["p","@sha","n",1,"sep","w",null,1])", false},
          {"a string", R"("p")", false, "struct AnalyzeRequest"},
          {"sha256 a path", R"(["p","../../ai-karaoke/x","n",1,"sep","w",null])", false,
           "expected a SHA-256"},
          {"sha256 in capitals", R"(["p",")" + std::string(64, 'A') + R"(","n",1,"sep","w",null])", false,
           "expected a SHA-256"},
      },
      [](const std::string& t) { return analyze_request_from_value(value_of(t)); });
  // The table only tells read from refused; this looks at the values that a null language and an
  // integer duration produce.
  auto r = analyze_request_from_value(value_of("{" + kAnalyze + R"(,"whisper":"small","language":null})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().language, std::nullopt);
  EXPECT_EQ(r.value().duration_ms, 183000);
}

// Holds the required keys only: `sha256`, `tempo` and `vocals` are absent, so rows can add them
// and the defaults can be seen.
const std::string kRender =
    R"("ass":"[Script Info]","out":"/v.mp4","width":1280,"height":720,"c0":"#fff","c1":"red")";

// Leaving an optional key out differs from giving it a bad value: without `sha256` the request
// reads, yet null or "" is refused, and so is a null tempo. Width is an unsigned 32-bit integer:
// 4294967295 reads, and one more is refused rather than wrapping to 0. Arrays hold seven to nine
// elements, since only the last two, tempo and vocals, may be left off.
TEST(RenderRequest, WhichValuesRead) {
  check_cases(
      {
          {"only the required keys", "{" + kRender + "}", true},
          {"tempo the integer 1", "{" + kRender + R"(,"tempo":1})", true},
          {"width at the top of u32", R"({"ass":"","out":"","width":4294967295,"height":0,"c0":"","c1":""})",
           true},
          {"negative tempo", "{" + kRender + R"(,"tempo":-2.5})", true},
          {"unknown key", "{" + kRender + R"(,"fps":{"a":[null]}})", true},
          {"array of seven", R"(["@sha","a","o",1,2,"c","d"])", true},
          {"array of nine", R"(["@sha","a","o",1,2,"c","d",0.5,1])", true},
          {"width 4294967296", R"({"ass":"","out":"","width":4294967296,"height":0,"c0":"","c1":""})", false},
          {"width -1", R"({"ass":"","out":"","width":-1,"height":0,"c0":"","c1":""})", false},
          {"width 1280.5", R"({"ass":"","out":"","width":1280.5,"height":0,"c0":"","c1":""})", false},
          {"width 1920.0", R"({"ass":"","out":"","width":1920.0,"height":0,"c0":"","c1":""})", false},
          {"tempo null", "{" + kRender + R"(,"tempo":null})", false},
          {"sha256 null", "{" + kRender + R"(,"sha256":null})", false},
          {"sha256 a path", "{" + kRender + R"(,"sha256":"../../ai-karaoke/x"})", false,
           "expected a SHA-256"},
          {"sha256 empty", "{" + kRender + R"(,"sha256":""})", false, "expected a SHA-256"},
          {"vocals a string", "{" + kRender + R"(,"vocals":"0"})", false},
          {"missing c1", R"({"ass":"","out":"","width":1,"height":0,"c0":""})", false, "missing field `c1`"},
          {"array of six", R"(["@sha","a","o",1,2,"c"])", false, "struct RenderRequest with 9 elements"},
          {"array of ten", R"(["@sha","a","o",1,2,"c","d",0.5,1,0])", false},
          {"null", "null", false, "struct RenderRequest"},
      },
      [](const std::string& t) { return render_request_from_value(value_of(t)); });

  // The defaults of an object: no hash, normal tempo, vocals at 0.
  auto obj = render_request_from_value(value_of("{" + kRender + "}"));
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj.value().sha256, "");
  EXPECT_EQ(obj.value().tempo, 1.0);
  EXPECT_EQ(obj.value().vocals, 0.0);
  EXPECT_EQ(obj.value().c1, "red");  // colours are the render job's to check
  // In the array form the hash comes first and cannot be skipped, unlike the object's optional
  // key.
  auto arr = render_request_from_value(value_of(R"(["@sha","a","o",1,2,"c","d"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr.value().sha256, kRecordSha);
  EXPECT_EQ(arr.value().tempo, 1.0);
  EXPECT_EQ(arr.value().vocals, 0.0);
  // An eighth element sets tempo alone; vocals keeps its default.
  auto eight = render_request_from_value(value_of(R"(["@sha","a","o",1,2,"c","d",0.75])"));
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight.value().tempo, 0.75);
  EXPECT_EQ(eight.value().vocals, 0.0);
}

// Times are not checked against each other, so a word that ends before it starts still reads. An
// unknown key in an object is dropped, but a fourth array element is refused, because array values
// are told apart by position only.
TEST(Words, WhichValuesRead) {
  check_cases(
      {
          {"objects", R"([{"w":"la","s":0.5,"e":1}])", true},
          {"extra key dropped", R"([{"w":"la","s":0.5,"e":1,"conf":0.9}])", true},
          {"array forms", R"([["la",1,1.5],["li",2,2.5]])", true},
          {"end before start", R"([["la",3,1]])", true},
          {"empty list", "[]", true},
          {"s null", R"([{"w":"la","s":null,"e":1}])", false},
          {"missing e", R"([{"w":"la","s":0}])", false, "missing field `e`"},
          {"word of two values", R"([["la",1]])", false, "struct Word with 3 elements"},
          {"word of four values", R"([["la",1,2,3]])", false},
          {"w a number", R"([[1,1,2]])", false},
          {"null", "null", false},
          {"an object", R"({"w":"la","s":0,"e":1})", false},
      },
      [](const std::string& t) { return words_from_value(value_of(t)); });
  // Both forms may be mixed in one list, key order does not matter, and the integers 1 and 3
  // become 1.0 and 3.0.
  auto w = words_from_value(value_of(R"([["la",1,1.5],{"conf":1,"e":3,"s":2.25,"w":"là"}])"));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value(), (std::vector<Word>{{"la", 1.0, 1.5}, {"là", 2.25, 3.0}}));
}

const std::string kAnalysis =
    R"({"sourceSha256":"@sha","model":"small","language":"fr","words":[{"w":"la","s":0,"e":0.5}],)"
    R"("durationS":183.25,"device":"CPU","createdAt":1700000000000})";

// This reader takes the text itself, so it also answers for what surrounds the object: white space
// may follow, anything else may not, and a repeated key is refused. `durationS` accepts the
// integer 1, while `createdAt` refuses 1.0.
TEST(Analysis, WhichFilesRead) {
  check_cases(
      {
          {"complete", kAnalysis, true},
          {"language null",
           R"({"sourceSha256":"@sha","model":"m","language":null,"words":[],"durationS":1,"device":"d","createdAt":-1})",
           true},
          {"language missing",
           R"({"sourceSha256":"@sha","model":"m","words":[],"durationS":1,"device":"d","createdAt":1})",
           true},
          {"array form with words as arrays", R"(["@sha","m",null,[["x",0,1]],2,"d",3])", true},
          {"white space after", kAnalysis + "\n\t ", true},
          {"a second object after", kAnalysis + "{}", false},
          {"text after", kAnalysis + " x", false},
          {"words null",
           R"({"sourceSha256":"@sha","model":"m","words":null,"durationS":1,"device":"d","createdAt":1})",
           false},
          {"createdAt as a float",
           R"({"sourceSha256":"@sha","model":"m","words":[],"durationS":1,"device":"d","createdAt":1.0})",
           false},
          {"missing device", R"({"sourceSha256":"@sha","model":"m","words":[],"durationS":1,"createdAt":1})",
           false, "missing field `device`"},
          {"repeated key",
           R"({"sourceSha256":"@sha","model":"m","model":"n","words":[],"durationS":1,"device":"d","createdAt":1})",
           false},
          {"array of six", R"(["@sha","m",null,[],2,"d"])", false, "struct Analysis with 7 elements"},
          {"a bad word inside", R"(["@sha","m",null,[["x",0]],2,"d",3])", false,
           "struct Word with 3 elements"},
          {"empty", "", false},
      },
      [](const std::string& t) { return analysis_from_json(t); });
  // Called without check_cases, so the hash has to be filled in here.
  auto empty = analysis_from_json(
      hashed(R"({"sourceSha256":"@sha","model":"m","words":[],"durationS":1,"device":"d","createdAt":1})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().words.empty());
  EXPECT_EQ(empty.value().language, std::nullopt);
}

TEST(Analysis, WrittenFormsReadBackEqual) {
  // Values chosen to strain the writer: a quote inside the model, accented letters, a fraction
  // that needs seventeen digits, a word that is just a line break and ends before it starts, and a
  // negative time.
  Analysis a{
      kRecordSha, "large\"v3", std::nullopt, {{"Là-bas", 0.1, 0.30000000000000004}, {"\n", 2, 1}}, 183.0,
      "CUDA",     -3};
  const std::string pretty = analysis_serialize_pretty(a);
  // 110 characters reach exactly to the closing quote of the model, whose inner quote takes two
  // characters once escaped.
  EXPECT_EQ(pretty.substr(0, 110),
            "{\n  \"sourceSha256\": \"" + kRecordSha + "\",\n  \"model\": \"large\\\"v3\"");
  EXPECT_NE(pretty.find("\n  \"language\": null,\n  \"words\": [\n    {\n      \"w\": \"Là-bas\","),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("0.30000000000000004"), std::string::npos) << pretty;
  const std::string compact = analysis_serialize(a);
  // One word is itself a line break, so this also requires it to be written as an escape.
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(compact.substr(0, 108), R"({"sourceSha256":")" + kRecordSha + R"(","model":"large\"v3","lang)");
  for (const auto& text : {pretty, compact}) {
    auto back = analysis_from_json(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value(), a);
  }
  // The loop covered an unset language; this covers a set one.
  a.language = "fr";
  auto back = analysis_from_json(analysis_serialize(a));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), a);
}

// Both requests are written with their keys in alphabetical order, unlike an analysis, which
// starts with `sourceSha256` and `model`. The unset language is written as null and not left out.
TEST(JobParameters, SortedAndReadBack) {
  AnalyzeRequest q{"/a.flac", kRecordSha, "Été", -5, "htdemucs", "small", std::nullopt};
  EXPECT_EQ(json_write(analyze_request_to_value(q)),
            R"({"durationMs":-5,"language":null,"name":"Été","path":"/a.flac","separation":"htdemucs",)"
            R"("sha256":")" +
                kRecordSha + R"(","whisper":"small"})");
  // Goes through text and back, so number formatting and escaping are covered along with the field
  // mapping.
  auto qb = analyze_request_from_value(value_of(json_write(analyze_request_to_value(q))));
  ASSERT_TRUE(qb.ok());
  EXPECT_EQ(qb.value(), q);

  // The width is the largest unsigned 32-bit value and would come out as -1 if it passed through a
  // signed 32-bit integer on the way.
  RenderRequest r{kRecordSha, "[Events]", "/out.mp4", 4294967295u, 0, "#FFFFFF", "#00FF00", 0.1, 1.0};
  EXPECT_EQ(json_write(render_request_to_value(r)),
            R"({"ass":"[Events]","c0":"#FFFFFF","c1":"#00FF00","height":0,"out":"/out.mp4","sha256":")" +
                kRecordSha +
                R"(",)"
                R"("tempo":0.1,"vocals":1.0,"width":4294967295})");
  auto rb = render_request_from_value(value_of(json_write(render_request_to_value(r))));
  ASSERT_TRUE(rb.ok());
  EXPECT_EQ(rb.value(), r);
}

}  // namespace
}  // namespace zv::karaoke
