// The runtime's records: which runtime.json texts give a record, the file's pretty form, the view's
// compact form, and the health answers that are refused.
#include <gtest/gtest.h>

#include "app/src/ai/runtime_records.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv {
namespace {

// A valid health object with its seven keys, the optional ones null; the base for the cases below.
const std::string kHealth =
    R"({"protocol":1,"python":"3.12.16","torch":"2.9.1","cudaBuild":null,"cuda":false,"device":null,"cudaError":null})";

// The parts are pasted in as raw JSON, so a string has to bring its own quotes. That lets a case
// pass null, an object or an out-of-range number where a plain value belongs.
std::string info_text(const std::string& variant, const std::string& health, const std::string& installed,
                      const std::string& size) {
  return R"({"variant":)" + variant + R"(,"health":)" + health + R"(,"installedAt":)" + installed +
         R"(,"sizeBytes":)" + size + "}";
}

TEST(RuntimeInfo, WhichFilesGiveARecord) {
  // The substr(1) cases drop the opening brace of a full record and put a new first key before the
  // rest: an unknown key is accepted, a second sizeBytes is refused. Arrays are read by position
  // and need their full length, four for the record and seven for health. 9223372036854775808 is
  // one more than a signed 64-bit integer can hold.
  const struct {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"valid", info_text(R"("cpu")", kHealth, "5", "7"), true},
      {"extra key", R"({"extra":[1,{"x":null}],)" + info_text(R"("cpu")", kHealth, "5", "7").substr(1), true},
      {"array form", "[\"cuda\"," + kHealth + ",5,7]", true},
      {"variant as a unit object", info_text(R"({"cuda":null})", kHealth, "5", "7"), true},
      {"health as an array of seven",
       info_text(R"("cpu")", R"([1,"3.12","2.9",null,false,null,null])", "5", "7"), true},
      {"health without the optional keys",
       info_text(R"("cpu")", R"({"protocol":1,"python":"3","torch":"2","cuda":true})", "5", "7"), true},
      {"white space after", info_text(R"("cpu")", kHealth, "5", "7") + " \n\t", true},
      {"no sizeBytes", R"({"variant":"cpu","health":)" + kHealth + R"(,"installedAt":5})", false},
      {"variant gpu", info_text(R"("gpu")", kHealth, "5", "7"), false},
      {"variant in capitals", info_text(R"("CUDA")", kHealth, "5", "7"), false},
      {"variant object with a value", info_text(R"({"cuda":1})", kHealth, "5", "7"), false},
      {"variant object with two keys", info_text(R"({"cuda":null,"cpu":null})", kHealth, "5", "7"), false},
      {"variant null", info_text("null", kHealth, "5", "7"), false},
      {"negative sizeBytes", info_text(R"("cpu")", kHealth, "5", "-1"), false},
      {"installedAt above the signed range", info_text(R"("cpu")", kHealth, "9223372036854775808", "7"),
       false},
      {"installedAt as a float", info_text(R"("cpu")", kHealth, "5.0", "7"), false},
      {"text after the value", info_text(R"("cpu")", kHealth, "5", "7") + "x", false},
      {"repeated key", R"({"sizeBytes":1,)" + info_text(R"("cpu")", kHealth, "5", "7").substr(1), false},
      {"health as an array of six", info_text(R"("cpu")", R"([1,"3.12","2.9",null,false,null])", "5", "7"),
       false},
      {"health protocol negative",
       info_text(R"("cpu")", R"({"protocol":-1,"python":"3","torch":"2","cuda":true})", "5", "7"), false},
      {"array of three", "[\"cpu\"," + kHealth + ",5]", false},
      {"a string", R"("cpu")", false},
  };
  // The case name goes into the failure message, since the texts are too alike to tell apart.
  for (const auto& c : cases) EXPECT_EQ(runtime_info_from_json(c.text).ok(), c.reads) << c.name;
}

TEST(RuntimeInfo, FileFormIsPrettyAndViewIsCompact) {
  RuntimeInfo info;
  info.variant = Variant::Cuda;
  // The values follow the field order of the record: protocol, python, torch, cudaBuild, cuda,
  // device, cudaError. The quotes in the device name test escaping, and the empty last field has
  // to be written as null, not left out.
  info.health = Health{1, "3.12.16", "2.9.1+cu130", "13.0", true, "NVIDIA \"RTX\"", std::nullopt};
  // A negative time checks that this field is signed, unlike the size.
  info.installed_at = -3;
  // The largest unsigned 64-bit value. Passing through a double would round it to
  // 18446744073709551616 and lose the exact digits.
  info.size_bytes = 18446744073709551615ull;
  // The pretty form has two spaces per level and no line feed at the end.
  const std::string pretty = runtime_info_serialize_pretty(info);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"variant\": \"cuda\",\n"
            "  \"health\": {\n"
            "    \"protocol\": 1,\n"
            "    \"python\": \"3.12.16\",\n"
            "    \"torch\": \"2.9.1+cu130\",\n"
            "    \"cudaBuild\": \"13.0\",\n"
            "    \"cuda\": true,\n"
            "    \"device\": \"NVIDIA \\\"RTX\\\"\",\n"
            "    \"cudaError\": null\n"
            "  },\n"
            "  \"installedAt\": -3,\n"
            "  \"sizeBytes\": 18446744073709551615\n"
            "}");
  // Reading the text back has to give an equal record, so the two edge numbers must survive both
  // directions.
  auto back = runtime_info_from_json(pretty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), info);

  // The view wraps the same record in compact form, with the keys in a fixed order and a missing
  // reason as null.
  RuntimeView view{info, true, "/d/ai-runtime", std::nullopt};
  EXPECT_EQ(ai_runtime_view_serialize(view),
            R"({"info":{"variant":"cuda","health":{"protocol":1,"python":"3.12.16","torch":"2.9.1+cu130",)"
            R"("cudaBuild":"13.0","cuda":true,"device":"NVIDIA \"RTX\"","cudaError":null},"installedAt":-3,)"
            R"("sizeBytes":18446744073709551615},"present":true,"dir":"/d/ai-runtime","unavailable":null})");
  EXPECT_EQ(
      ai_runtime_view_serialize(RuntimeView{std::nullopt, false, "/x", app_error_new("modules.noDigest")}),
      R"({"info":null,"present":false,"dir":"/x","unavailable":{"code":"modules.noDigest","params":{}}})");
}

TEST(Health, RefusalsNameWhatIsWrong) {
  // The message is compared word for word, so a change of wording in the reader breaks this test.
  // Note the difference between a wrong type and a wrong value: 1.5 is not an integer at all,
  // while 4294967296 is one, but one above the largest u32, 4294967295.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"protocol":1,"python":"3","cuda":false})", "missing field `torch`"},
      {R"({"protocol":1.5,"python":"3","torch":"2","cuda":false})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"protocol":4294967296,"python":"3","torch":"2","cuda":false})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([1,"3","2",null,false,null])", "invalid length 6, expected struct Health with 7 elements"},
      {R"({"protocol":1,"protocol":1,"python":"3","torch":"2","cuda":false})", "duplicate field `protocol`"},
      {R"({"protocol":1,"python":"3","torch":"2","cuda":null})", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct Health"},
  };
  for (const auto& c : cases) {
    // Each text is valid JSON, so the refusal has to come from health_from_value and not from the
    // parser. The repeated protocol key must therefore survive parsing for the reader to name it.
    auto v = json_parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    auto h = health_from_value(v.value());
    ASSERT_FALSE(h.ok()) << c.text;
    EXPECT_EQ(h.error().message, c.message) << c.text;
  }
  // Null and a missing key read alike; a key the record does not know is skipped.
  auto with_nulls = health_from_value(json_parse(kHealth).value());
  // Leaves out the three optional keys that kHealth sets to null and adds an unknown one with a
  // nested value; the required fields are the same in both.
  auto without = health_from_value(
      json_parse(R"({"new":{"a":[]},"protocol":1,"python":"3.12.16","torch":"2.9.1","cuda":false})").value());
  ASSERT_TRUE(with_nulls.ok() && without.ok());
  EXPECT_EQ(with_nulls.value(), without.value());
  // Equality alone would also hold if both had the same wrong default, so the three optional
  // fields are checked to be empty.
  EXPECT_FALSE(without.value().cuda_build || without.value().device || without.value().cuda_error);
}

}  // namespace
}  // namespace zv
