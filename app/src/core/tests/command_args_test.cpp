/*
 * Feeds small JSON texts to the command argument decoders and checks both the decoded values and
 * the exact error texts. Each case parses its JSON first and hands CommandArgs a pointer to it,
 * together with the command name that the errors repeat. Wording is compared in full, so any
 * change to a message, even its punctuation, fails here.
 */
#include "app/src/core/command_args.h"

#include <gtest/gtest.h>

#include "zorvane-base/src/json/json_parse.h"

namespace zv {
namespace {

JsonValue parse(std::string_view text) {
  return json_parse(text).value();
}

// The integer must be written as one: 7.0 is refused although it is whole. 9223372036854775808 is
// one past the largest int64, and an array as the root reads as a missing key. Unknown keys are
// ignored.
TEST(CommandArgs, RequiredIntegerTexts) {
  const std::string prefix = "invalid args `id` for command `library_remove`: ";
  struct Case {
    const char* args;
    const char* detail;  // nullptr: accepted
  } cases[] = {
      {R"({})", "command library_remove missing required key id"},
      {R"({"id":"7"})", "invalid type: string \"7\", expected i64"},
      {R"({"id":7.5})", "invalid type: floating point `7.5`, expected i64"},
      {R"({"id":7.0})", "invalid type: floating point `7.0`, expected i64"},
      {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":null})", "invalid type: null, expected i64"},
      {R"([7])", "command library_remove missing required key id"},
      {R"({"id":-3,"unknown":{"x":1}})", nullptr},
  };
  for (const auto& c : cases) {
    // Named rather than passed inline because CommandArgs takes its address; the parsed value has
    // to be alive while the decoder reads it.
    const JsonValue args = parse(c.args);
    auto r = arg_i64(CommandArgs{"library_remove", &args}, "id");
    if (c.detail) {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), prefix + c.detail);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // The expected id is fixed, so another accepted row in the table must also carry -3 or bring
      // its own expected value.
      EXPECT_EQ(r.value(), -3);
    }
  }
}

TEST(CommandArgs, OptionalNullIsAbsent) {
  const JsonValue with_null = parse(R"({"stem":null,"bpm":null})");
  const JsonValue without = parse(R"({})");
  const JsonValue not_object = parse(R"("x")");
  // Three ways to be absent: an explicit null, a missing key, and a root that is not an object at
  // all.
  for (const JsonValue* a : {&with_null, &without, &not_object}) {
    CommandArgs c{"library_peaks", a};
    ASSERT_TRUE(arg_opt_string(c, "stem").ok());
    EXPECT_FALSE(arg_opt_string(c, "stem").value().has_value());
    EXPECT_FALSE(arg_opt_f64(c, "bpm").value().has_value());
  }
  // Absent and wrong are kept apart: a present value of another type is an error even for an
  // optional argument.
  const JsonValue bad = parse(R"({"stem":5})");
  EXPECT_EQ(arg_opt_string(CommandArgs{"library_peaks", &bad}, "stem").error(),
            "invalid args `stem` for command `library_peaks`: invalid type: integer `5`, expected a string");
  const JsonValue given = parse(R"({"stem":"vocals","image":"/a/b.png"})");
  EXPECT_EQ(arg_opt_string(CommandArgs{"library_peaks", &given}, "stem").value(), "vocals");
  EXPECT_EQ(arg_opt_path(CommandArgs{"x", &given}, "image").value(), std::filesystem::path("/a/b.png"));
}

TEST(CommandArgs, BytesPayloadIsRefused) {
  // No JSON value exists here, only the flag for a bytes payload, and that flag decides the error.
  CommandArgs c{"file_save_midi", nullptr, true};
  EXPECT_EQ(
      arg_bytes(c, "bytes").error(),
      "invalid args `bytes` for command `file_save_midi`: command file_save_midi expected a value for key "
      "bytes but the IPC call used a bytes payload");
  // Even an optional argument fails in this case instead of reading as absent.
  EXPECT_FALSE(arg_opt_string(c, "stem").ok());
}

TEST(CommandArgs, ListsMapsAndFloats) {
  const JsonValue a = parse(
      R"({"bytes":[0,77,255],"big":[1,256],"ids":[3,-1],"names":{"a":"x"},"gainDb":0.1,"paths":["/m/a.wav"],"on":true})");
  CommandArgs c{"cmd", &a};
  // 0 and 255 are the ends of the u8 range. In the list below, 1 passes and the error names 256,
  // the element that does not fit.
  EXPECT_EQ(arg_bytes(c, "bytes").value(), (std::vector<std::uint8_t>{0, 77, 255}));
  EXPECT_EQ(arg_bytes(c, "big").error(),
            "invalid args `big` for command `cmd`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(arg_file_ids(c, "ids").value(), (std::vector<std::int64_t>{3, -1}));
  EXPECT_EQ(arg_file_ids(c, "names").error(),
            "invalid args `names` for command `cmd`: invalid type: map, expected a sequence");
  EXPECT_EQ(arg_string_map(c, "names").value().at("a"), "x");
  // The same JSON number is read at both precisions. 0.1f and 0.1 differ once widened to double,
  // so an f64 decoder that went through float would fail the next check.
  EXPECT_EQ(arg_f32(c, "gainDb").value(), 0.1f);
  EXPECT_EQ(arg_f64(c, "gainDb").value(), 0.1);
  EXPECT_EQ(arg_paths(c, "paths").value().at(0), std::filesystem::path("/m/a.wav"));
  EXPECT_EQ(arg_path(c, "on").error(),
            "invalid args `on` for command `cmd`: invalid type: boolean `true`, expected path string");
  EXPECT_TRUE(arg_bool(c, "on").value());
  EXPECT_EQ(arg_u8(c, "gainDb").error(),
            "invalid args `gainDb` for command `cmd`: invalid type: floating point `0.1`, expected u8");
}

TEST(CommandArgs, EnumerationThroughTheGenericDecoder) {
  const JsonValue a = parse(R"({"variant":"gpu"})");
  // The decoder's own message comes out behind the usual argument and command prefix, so a custom
  // decoder has to describe only the value it refused.
  auto variant = [](const JsonValue& v) { return json_enum(v, {"cpu", "cuda"}); };
  auto r = arg_required<std::size_t>(CommandArgs{"ai_runtime_install", &a}, "variant", variant);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `variant` for command `ai_runtime_install`: unknown variant `gpu`, expected `cpu` "
            "or `cuda`");
}

}  // namespace
}  // namespace zv
