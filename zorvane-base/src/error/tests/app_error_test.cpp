/*
 * Checks an error record made of a code and text parameters, from building it to reading it back.
 * The first tests pin how numbers, exit statuses and paths become parameter text, then how errors
 * of other sources become a code with a "detail". Two writers, one direct and one through a JSON
 * value, are held to the same bytes. The last tests feed text to the readers and check what is
 * accepted, which error text comes back, and that written text reads back as an equal record.
 */
#include "zorvane-base/src/error/app_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Doubles are expected as the shortest digits that read back to the same value, and without an
// exponent: 0.1 + 0.2 keeps its 17 digits, while 1e21 and 1e-7 are written out with their zeros.
// The sign of negative zero is kept.
TEST(AppError, NumberTexts) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {0.25, "0.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-1.5, "-1.5"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {-0.0, "-0"},
      {0.0, "0"},
  };
  for (const auto& c : cases) {
    // A fresh error for each case, so that "v" holds only this case's text.
    auto e = apperror_add_param_f64(app_error_new("x.y"), "v", c.v);
    EXPECT_EQ(e.params.at("v"), c.text) << c.text;
  }
}

TEST(AppError, IntegerAndStatusTexts) {
  auto e = app_error_new("a.b");
  e = apperror_add_param_i32(std::move(e), "neg", -5);
  // The largest and smallest 64-bit values show that neither passes through a double or a type of
  // the wrong sign.
  e = apperror_add_param_u64(std::move(e), "max", std::numeric_limits<std::uint64_t>::max());
  e = apperror_add_param_i64(std::move(e), "min", std::numeric_limits<std::int64_t>::min());
  e = apperror_add_param_u8(std::move(e), "byte", 255);
  e = apperror_add_param_exit_status(std::move(e), "one", ExitStatus::exited(1));
  // 3221225477 is 0xC0000005, which becomes negative as an int. The text must show the unsigned
  // bits in hexadecimal, unlike the decimal form of a small code such as 1.
  e = apperror_add_param_exit_status(std::move(e), "hex", ExitStatus::exited(static_cast<int>(3221225477u)));
  // This takes a raw wait status, not an exit code: a low byte of 9 means ended by signal 9. An
  // exit code sits one byte higher, so 3 << 8 below reads as exit code 3.
  e = apperror_add_param_exit_status(std::move(e), "sig", ExitStatus::from_wait_status(9));
  EXPECT_EQ(e.params.at("neg"), "-5");
  EXPECT_EQ(e.params.at("max"), "18446744073709551615");
  EXPECT_EQ(e.params.at("min"), "-9223372036854775808");
  EXPECT_EQ(e.params.at("byte"), "255");
  EXPECT_EQ(e.params.at("one"), "exit code: 1");
  EXPECT_EQ(e.params.at("hex"), "exit code: 0xc0000005");
  EXPECT_EQ(e.params.at("sig"), "signal: 9");
  EXPECT_EQ(ExitStatus::from_wait_status(3 << 8).text(), "exit code: 3");
}

// Six additions leave five parameters, since the second "detail" replaces the first. Keys come out
// in byte order whatever the order of insertion, and "max" precedes "maxFile" because a prefix
// sorts first.
TEST(AppError, ParamsSortedAndReplacedInPlace) {
  auto e = app_error_new("project.invalid");
  e = apperror_add_param_str(std::move(e), "path", "/p");
  e = apperror_add_param_str(std::move(e), "maxFile", "m");
  e = apperror_add_param_str(std::move(e), "count", "3");
  e = apperror_add_param_str(std::move(e), "detail", "first");
  e = apperror_add_param_string(std::move(e), "detail", "second");
  e = apperror_add_param_str(std::move(e), "max", "9");
  EXPECT_EQ(
      job_error_serialize(e),
      R"({"code":"project.invalid","params":{"count":"3","detail":"second","max":"9","maxFile":"m","path":"/p"}})");
  EXPECT_EQ(e.params.size(), 5u);
}

TEST(AppError, CompactFormsAreByteExact) {
  EXPECT_EQ(job_error_serialize(app_error_new("jobs.cancelled")), R"({"code":"jobs.cancelled","params":{}})");
  EXPECT_EQ(json_write(apperror_to_json_value(app_error_new("jobs.cancelled"))),
            R"({"code":"jobs.cancelled","params":{}})");
  auto e = app_error_new("io.error", "quote \" back \\ nl \n tab \t bell \x07 é");
  const char* want =
      R"({"code":"io.error","params":{"detail":"quote \" back \\ nl \n tab \t bell \u0007 é"}})";
  EXPECT_EQ(job_error_serialize(e), want);
  EXPECT_EQ(json_write(apperror_to_json_value(e)), want);
}

TEST(AppError, Conversions) {
  std::ifstream missing("/nonexistent-zorvane-dir/x.wav");
  // errno is copied at once, before another library call can change it.
  const int err = errno;
  ASSERT_EQ(err, ENOENT);
  auto io = apperror_from_errno(err);
  EXPECT_EQ(io.code, "io.error");
  // The system text is taken from strerror rather than written out, so the check doesn't depend on
  // the C library's wording; only the suffix is fixed.
  EXPECT_EQ(io.params.at("detail"), std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(apperror_from_io(std::make_error_code(std::errc::no_such_file_or_directory)).params.at("detail"),
            io.params.at("detail"));
  EXPECT_EQ(
      apperror_from_io(IoError::with_message(IoErrorKind::InvalidData, "bad header")).params.at("detail"),
      "bad header");
  EXPECT_EQ(apperror_from_io(IoError::of_kind(IoErrorKind::UnexpectedEof)).params.at("detail"),
            "unexpected end of file");

  EXPECT_EQ(apperror_from_json(JsonError{"expected value", 3, 7}).params.at("detail"),
            "expected value at line 3 column 7");
  EXPECT_EQ(apperror_from_json(JsonError{"key must be a string", 0, 0}).params.at("detail"),
            "key must be a string");

  auto db = apperror_from_sqlite("Query returned no rows");
  EXPECT_EQ(db.code, "store.error");
  EXPECT_EQ(db.params.at("detail"), "Query returned no rows");

  auto shell = apperror_from_shell("unknown path");
  EXPECT_EQ(apperror_display(shell), R"(io.error {"detail": "unknown path"})");
}

TEST(AppError, PathTextReplacesIllFormedUtf8) {
  // The byte 0xFF never occurs in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The valid é and
  // the backslash, an ordinary character in a Linux path, pass unchanged.
  auto e = apperror_add_param_path(app_error_new("a.b"), "path", std::filesystem::path("/m\xffx/a\\b é.wav"));
  EXPECT_EQ(e.params.at("path"), "/m\xEF\xBF\xBDx/a\\b é.wav");
}

TEST(AppError, DisplayAndDebugTexts) {
  auto e = app_error_new("io.error", "unknown path");
  EXPECT_EQ(apperror_display(e), R"(io.error {"detail": "unknown path"})");
  EXPECT_EQ(apperror_debug(e), R"(AppError { code: "io.error", params: {"detail": "unknown path"} })");
  // "b" is added before "a", yet the text lists "a" first; the quote inside a value is escaped.
  auto two = apperror_add_param_str(apperror_add_param_str(app_error_new("a.b"), "b", "x\"y"), "a", "1");
  EXPECT_EQ(apperror_display(two), R"(a.b {"a": "1", "b": "x\"y"})");
  EXPECT_EQ(apperror_display(app_error_new("a.b")), "a.b {}");
}

TEST(AppError, ReaderAcceptsAndRefuses) {
  // An object may have its fields in either order, with unknown ones ignored, and an array must
  // hold exactly the code and the parameters. Missing, repeated or wrongly typed fields are
  // refused, as is anything but white space after the value.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"code":"a.b","params":{},"extra":[1,2]})", true},
      {R"(  {"params":{"n":"1"},"code":"a.b"}  )", true},
      {R"(["a.b",{"n":"1"}])", true},
      {R"({"code":"a.b"})", false},
      {R"({"params":{}})", false},
      {R"({"code":"a.b","params":{"n":1}})", false},
      {R"({"code":"a.b","params":{}} x)", false},
      {R"({"code":"a.b","params":{}},)", false},
      {R"({"code":"a.b","code":"c.d","params":{}})", false},
      {R"({"code":"a.b","params":{},"params":{}})", false},
      {R"({"code":5,"params":{}})", false},
      {R"(["a.b"])", false},
      {R"(["a.b",{},1])", false},
      {R"("a.b")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = app_error_from_json(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
  }
  auto r = app_error_from_json(R"({"code":"a.b","params":{"n":"1"},"extra":{"deep":[null]}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->code, "a.b");
  EXPECT_EQ(r->params.at("n"), "1");
}

TEST(AppError, ReaderErrorTexts) {
  // Columns count from 1: the 14th character is the closing brace, where the missing field becomes
  // certain.
  EXPECT_EQ(app_error_from_json(R"({"code":"a.b"})").error().text(),
            "missing field `params` at line 1 column 14");
  // Column 29 is the digit 1 itself.
  EXPECT_EQ(app_error_from_json(R"({"code":"a.b","params":{"n":1}})").error().text(),
            "invalid type: integer `1`, expected a string at line 1 column 29");
  EXPECT_EQ(app_error_from_json("{\"code\":\"a\",\n\"code\":\"b\",\"params\":{}}").error().text(),
            "duplicate field `code` at line 2 column 10");
  EXPECT_EQ(app_error_from_json(R"({"code":"a.b","params":{}} x)").error().text(),
            "trailing characters at line 1 column 28");
}

TEST(AppError, RoundTripThroughCompactText) {
  auto e = apperror_add_param_str(apperror_add_param_str(app_error_new("library.notFound"), "id", "42"),
                                  "detail", "é \"q\" \x01");
  // The quotes and the control byte must survive both escaping and unescaping for the records to
  // compare equal.
  auto back = app_error_from_json(job_error_serialize(e));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
}

// A key repeated in a bare parameter map is accepted and its last value wins, whereas a repeated
// field of the error object is refused. Values must still be strings, and text after the map is an
// error.
TEST(AppError, ParamsMapReader) {
  auto r = params_map_from_json(R"({"a":"1","a":"2","b":"x"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("a"), "2");
  EXPECT_EQ(r->size(), 2u);
  EXPECT_FALSE(params_map_from_json(R"({"a":1})").ok());
  EXPECT_FALSE(params_map_from_json(R"({"a":"1"} {})").ok());
  EXPECT_FALSE(params_map_from_json(R"(["a"])").ok());
  EXPECT_TRUE(params_map_from_json(" {} \n").ok());
}

}  // namespace
}  // namespace zv
