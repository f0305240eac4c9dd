// The request and encoding records as they are stored with their jobs and read back on a retry.
#include <gtest/gtest.h>

#include "app/src/convert/convert_request.h"
#include "app/src/convert/encode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Checks how an Encode and a ConvertRequest are read from JSON values and written back to them.
// The tests share one options object, wrapped as a member of an object or an element of an array,
// so both accepted shapes are read from the same content. Its members are not in alphabetical
// order, so the sorted text expected after writing cannot be a mere echo of the input.
constexpr const char* kOptions =
    R"({"codec":"mp3","bitrate":192,"sampleRate":null,"depth":"s16","channels":"keep","compression":5})";

TEST(ConvertRecords, EncodeReadsAnObjectOrAPairOnly) {
  const std::string opts = kOptions;
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"ffmpeg":"/usr/bin/ffmpeg","options":)" + opts + R"(,"extra":[1]})", true},
      {R"(["/usr/bin/ffmpeg",)" + opts + "]", true},
      {R"({"ffmpeg":"/usr/bin/ffmpeg"})", false},
      {R"({"ffmpeg":7,"options":)" + opts + "}", false},
      {R"(["/usr/bin/ffmpeg",)" + opts + ",1]", false},
      {R"(["/usr/bin/ffmpeg"])", false},
      {"null", false},
      {R"("/usr/bin/ffmpeg")", false},
  };
  for (const Case& c : cases) {
    // Every text in the table is valid JSON, so a refusal comes from encode_from_value: a missing
    // member, a number as path, a third array element or a bare value.
    auto r = encode_from_value(json_parse(c.text).value());
    EXPECT_EQ(r.ok(), c.reads) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r.value().ffmpeg, "/usr/bin/ffmpeg");
    }
  }
}

TEST(ConvertRecords, StoredFormsAreSortedAndReadBack) {
  auto options = encode_from_value(json_parse(std::string(R"(["/x/ffmpeg",)") + kOptions + "]").value());
  ASSERT_TRUE(options.ok());
  const auto written = encode_to_value(options.value());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(
      json_write(written.value()),
      R"({"ffmpeg":"/x/ffmpeg","options":{"bitrate":192,"channels":"keep","codec":"mp3","compression":5,)"
      R"("depth":"s16","sampleRate":null}})");
  // The byte 0xff occurs in no UTF-8 text, so a path holding it has no JSON string and the write
  // must fail.
  EXPECT_FALSE(encode_to_value(Encode{std::string("/x/\xff/ffmpeg"), options.value().options}).ok());

  ConvertRequest req{{"/a.wav", "/b c.flac"}, options.value().options, std::nullopt};
  const JsonValue stored = convert_request_to_value(req);
  // The first 40 characters end inside the second file name, which is enough to show dest sorted
  // before files.
  EXPECT_EQ(json_write(stored).substr(0, 40), R"({"dest":null,"files":["/a.wav","/b c.fla)");
  auto back = convert_request_from_value(stored);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), req);
  // The array form needs every member, the optional one included.
  EXPECT_FALSE(
      convert_request_from_value(json_parse(std::string(R"([["/a.wav"],)") + kOptions + "]").value()).ok());
  EXPECT_TRUE(
      convert_request_from_value(json_parse(std::string(R"([["/a.wav"],)") + kOptions + ",null]").value())
          .ok());
}

}  // namespace
}  // namespace zv
