/*
 * Pins the exact texts, kinds and positions expected from the JSON writer, reader and decoders.
 * Tests that need a parsed value get it from parse_ok; the tables then run each input through the
 * function under test and compare the result with the text beside it. Many error messages are
 * compared word for word, so rewording one breaks tests here. Expected columns count bytes from 1
 * and, for scalars, name the last byte of the token.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/number_text.h"

namespace zv {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// parse the caller gets null, so the failure is recorded and the test goes on.
JsonValue parse_ok(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : JsonValue();
}

// Several cases sit in pairs around the switch between positional and exponent layout. Doubles
// switch between 1e15 and 1e16 and between 1e-5 and 1e-6; singles between 1e12 and 1e13 and
// between 1e-6 and 1e-7.
TEST(JsonWrite, FloatTextsAtTheirOwnPrecision) {
  struct Case {
    double v;
    bool single;
    const char* text;
  } cases[] = {
      {0.1, true, "0.1"},
      {0.1f, false, "0.10000000149011612"},
      {0.1, false, "0.1"},
      {2.0, false, "2.0"},
      {-0.0, false, "-0.0"},
      {0.0, true, "0.0"},
      {0.1 + 0.2, false, "0.30000000000000004"},
      {1e21, false, "1e21"},
      {1e15, false, "1000000000000000.0"},
      {1e16, false, "1e16"},
      {1e-5, false, "0.00001"},
      {1e-6, false, "1e-6"},
      {1.5e-7, false, "1.5e-7"},
      {123456789012345678.0, false, "1.2345678901234568e17"},
      {-440.25, true, "-440.25"},
      {1e13, true, "1e13"},
      {1e12, true, "1000000000000.0"},
      {1e-6, true, "0.000001"},
      {1e-7, true, "1e-7"},
      {3.4028234663852886e38, true, "3.4028235e38"},
      {5e-324, false, "5e-324"},
  };
  for (const auto& c : cases) {
    // The table stores doubles, and `single` narrows before formatting. The precision decides the
    // digits: 0.1f prints as 0.1 at single precision, but as 0.10000000149011612 once widened to a
    // double.
    const std::string t = c.single ? json_f32_text(static_cast<float>(c.v)) : json_f64_text(c.v);
    EXPECT_EQ(t, c.text) << c.text;
    // The text reads back to the same value at the field's precision.
    const double back = std::strtod(t.c_str(), nullptr);
    if (c.single) {
      EXPECT_EQ(static_cast<float>(back), static_cast<float>(c.v)) << t;
    } else {
      // This comparison takes -0.0 and 0.0 as equal; the sign of zero is covered by the text
      // comparison above.
      EXPECT_EQ(back, c.v) << t;
    }
  }
  // Any finite bit pattern, in whichever layout it falls, reads back to itself.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike random reals from a range, spread over the exponents and so reach very
    // small and very large magnitudes. The fixed seed repeats the same values on each run. The low
    // 32 bits double as the float sample.
    const std::uint64_t bits = rng();
    const double d = std::bit_cast<double>(bits);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    // Infinities and NaN are skipped: they have no JSON number to read back.
    if (std::isfinite(d)) {
      const std::string t = json_f64_text(d);
      // Comparing bits also tells -0.0 from 0.0.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(t.c_str(), nullptr)), bits) << t;
    }
    if (std::isfinite(f)) {
      const std::string t = json_f32_text(f);
      // Reading with strtof rounds once; strtod followed by a narrowing cast would round twice.
      // Since == ignores the sign of zero, the next line checks it separately.
      ASSERT_EQ(std::strtof(t.c_str(), nullptr), f) << t;
      ASSERT_EQ(std::signbit(std::strtof(t.c_str(), nullptr)), std::signbit(f)) << t;
    }
  }
}

TEST(JsonWrite, CompactOrderedAndNonFiniteAsNull) {
  JsonValue v = JsonValue::object();
  v.set("zeta", 1).set("alpha", JsonValue::array()).set("gain", 0.1f).set("nan", std::nan(""));
  // The slash ends the \x1f escape, as it is no hex digit, and shows that the writer leaves
  // slashes unescaped.
  v.set("inf", -std::numeric_limits<float>::infinity()).set("s", "a\"b\\c\n\x1f/é");
  v.set("zeta", -7);  // replaces in place
  // Index 1 is still "alpha" because replacing "zeta" kept its place. The last element is the
  // largest 64-bit unsigned value, which a detour through a signed integer or a double would not
  // preserve.
  v.as_object()[1].value.push(true).push(nullptr).push(std::uint64_t{18446744073709551615u});
  EXPECT_EQ(json_write(v),
            R"({"zeta":-7,"alpha":[true,null,18446744073709551615],"gain":0.1,"nan":null,"inf":null,)"
            R"("s":"a\"b\\c\n\u001f/é"})");
  EXPECT_EQ(json_write(JsonValue::opt(std::optional<int>{})), "null");
  EXPECT_EQ(json_write(JsonValue(std::string("bad\xff"))), "\"bad\xEF\xBF\xBD\"");
}

TEST(JsonParse, KeepsOrderDuplicatesKindsAndPositions) {
  JsonValue v = parse_ok("{\"b\": [1, -2, 2.5, \"x\"],\n \"a\": null, \"b\": 3.0}");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.as_object()[0].key, "b");
  EXPECT_EQ(v.as_object()[1].key, "a");
  const JsonValue& arr = v.as_object()[0].value;
  // The sign picks the integer kind: 1 is stored as UInt and -2 as Int. The decimal point makes
  // 2.5 a float.
  EXPECT_EQ(arr.as_array()[0].kind(), JsonValue::Kind::UInt);
  EXPECT_EQ(arr.as_array()[1].kind(), JsonValue::Kind::Int);
  EXPECT_EQ(arr.as_array()[2].kind(), JsonValue::Kind::F64);
  EXPECT_EQ(v.find("b")->kind(), JsonValue::Kind::F64);  // the later duplicate
  // Scalars are placed at their last byte, containers at their opening byte.
  EXPECT_EQ(arr.pos().line, 1u);
  EXPECT_EQ(arr.pos().column, 7u);
  EXPECT_EQ(arr.as_array()[0].pos().column, 8u);
  // 2.5 fills columns 15 to 17. The tokenizer has by then also read the comma at 18, which the
  // parser must step back over. The string below needs no such step, as its closing quote at 22
  // ends it.
  EXPECT_EQ(arr.as_array()[2].pos().column, 17u);
  EXPECT_EQ(arr.as_array()[3].pos().column, 22u);
  EXPECT_EQ(v.find("a")->pos().line, 2u);
  EXPECT_EQ(v.find("a")->pos().column, 10u);
  EXPECT_EQ(v.end_pos().line, 2u);
  EXPECT_EQ(v.end_pos().column, 21u);
}

TEST(JsonParse, NumbersAtTheEdges) {
  // No integer kind can hold the sign of -0, so it has to arrive as a double.
  JsonValue neg_zero = parse_ok("-0");
  ASSERT_EQ(neg_zero.kind(), JsonValue::Kind::F64);
  EXPECT_TRUE(std::signbit(neg_zero.as_double()));
  // 2^63 is one more than the signed maximum and so needs UInt; the next line takes the lowest
  // signed value.
  EXPECT_EQ(parse_ok("9223372036854775808").as_uint(), 9223372036854775808u);
  EXPECT_EQ(parse_ok("-9223372036854775808").as_int(), std::numeric_limits<std::int64_t>::min());
  // 2^64 fits neither integer kind and falls back to a double. In the line below, the exponent
  // alone makes a float, although 1e2 is a whole number.
  EXPECT_EQ(parse_ok("18446744073709551616").kind(), JsonValue::Kind::F64);
  EXPECT_EQ(parse_ok("1e2").kind(), JsonValue::Kind::F64);
  EXPECT_EQ(parse_ok(" \"\\u00e9\\ud83c\\udfb5\" ").as_string(), "é🎵");
}

TEST(JsonParse, Refusals) {
  struct Case {
    std::string text;
    const char* message;  // expected message start, with its position
  } cases[] = {
      {"", "at line 1 column 0"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"/*c*/1", "at line 1 column "},
      {"[1,]", "at line 1 column 4"},
      {"{'a':1}", "at line 1 column 2"},
      {"\"a\xff\"", "at line 1 column "},
      {"\"\\ud800\"", "at line 1 column "},
      {"nul", "at line 1 column 3"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto r = json_parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    const std::string t = r.error().text();
    const std::string want = c.message;
    // An expectation that begins with "at line" checks the position alone, since the words before
    // it come from the tokenizer. The others are messages the parser sets itself and must match in
    // full.
    if (want.rfind("at line", 0) == 0) {
      EXPECT_NE(t.find(want), std::string::npos) << c.text << " -> " << t;
    } else {
      EXPECT_EQ(t, want) << c.text;
    }
    EXPECT_GT(r.error().line, 0u) << c.text;
  }
  // The other side of the depth limit: 128 open brackets pass, while in the table above the 129th
  // is refused at its own column, 129.
  EXPECT_TRUE(json_parse(std::string(128, '[') + std::string(128, ']')).ok());
}

TEST(JsonDecode, ScalarMismatchTexts) {
  using Reader = std::function<std::optional<std::string>(const JsonValue&)>;
  // The decoders return different result types. Wrapping reduces each to one signature, with
  // nullopt for success and the message without its position for failure, so that one table can
  // hold them together.
  auto wrap = [](auto f) -> Reader {
    return [f](const JsonValue& v) -> std::optional<std::string> {
      auto r = f(v);
      if (r.ok()) return std::nullopt;
      return r.error().message;
    };
  };
  const Reader i64 = wrap(json_i64), u8 = wrap(json_u8), u32 = wrap(json_u32), b = wrap(json_bool),
               s = wrap(json_string), f64 = wrap(json_f64), f32 = wrap(json_f32);
  // An integer outside the target's range gives "invalid value", another JSON type gives "invalid
  // type". Floats are refused for integers even when whole: 3.0 fails, and 1e3 is reported as
  // 1000.0. The reverse is allowed, so f64 takes -2.
  struct Case {
    const Reader* read;
    const char* json;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {&i64, "3", nullptr},
      {&i64, "-9223372036854775808", nullptr},
      {&i64, "9223372036854775807", nullptr},
      {&i64, "3.0", "invalid type: floating point `3.0`, expected i64"},
      {&i64, "7.5", "invalid type: floating point `7.5`, expected i64"},
      {&i64, "1e3", "invalid type: floating point `1000.0`, expected i64"},
      {&i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {&i64, "\"7\"", "invalid type: string \"7\", expected i64"},
      {&i64, "null", "invalid type: null, expected i64"},
      {&u8, "255", nullptr},
      {&u8, "256", "invalid value: integer `256`, expected u8"},
      {&u8, "-1", "invalid value: integer `-1`, expected u8"},
      {&u8, "50.5", "invalid type: floating point `50.5`, expected u8"},
      {&u32, "4294967295", nullptr},
      {&u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {&b, "1", "invalid type: integer `1`, expected a boolean"},
      {&b, "false", nullptr},
      {&s, "[1]", "invalid type: sequence, expected a string"},
      {&s, "\"q\\\"\\n\"", nullptr},
      {&s, "true", "invalid type: boolean `true`, expected a string"},
      {&f64, "{}", "invalid type: map, expected f64"},
      {&f64, "-2", nullptr},
      {&f32, "\"1\"", "invalid type: string \"1\", expected f32"},
  };
  for (const auto& c : cases) {
    const JsonValue v = parse_ok(c.json);
    const auto err = (*c.read)(v);
    if (c.error) {
      // If a bad input is accepted, the placeholder shows up in the failure text.
      EXPECT_EQ(err.value_or("<accepted>"), c.error) << c.json;
    } else {
      // gtest evaluates the streamed part only on failure, which is exactly when err holds a
      // message to dereference.
      EXPECT_FALSE(err.has_value()) << c.json << ": " << *err;
    }
  }
  EXPECT_EQ(json_f32(parse_ok("0.1")).value(), 0.1f);
  EXPECT_EQ(json_string(parse_ok("\"q\\\"\\n\"")).value(), "q\"\n");
  EXPECT_EQ(json_invalid_type(JsonValue("a\"b\n"), "u8").message,
            R"(invalid type: string "a\"b\n", expected u8)");
}

TEST(JsonDecode, ErrorsCarryThePositionOfTheirValue) {
  const JsonValue v = parse_ok("{\"id\": 3.0,\n  \"n\": \"x\"}");
  // 3.0 fills columns 8 to 10 of its line, and the error names the last.
  EXPECT_EQ(json_i64(*v.find("id")).error().text(),
            "invalid type: floating point `3.0`, expected i64 at line 1 column 10");
  EXPECT_EQ(json_u8(*v.find("n")).error().text(),
            "invalid type: string \"x\", expected u8 at line 2 column 10");
  // Values built in code have no position.
  EXPECT_EQ(json_u8(JsonValue(300)).error().text(), "invalid value: integer `300`, expected u8");
}

TEST(JsonDecode, Enumerations) {
  // The deduced type is std::initializer_list, whose backing array lives as long as `variants`
  // itself. A successful decode gives an index into this list: "cuda" is 1.
  const auto variants = {std::string_view("cpu"), std::string_view("cuda")};
  EXPECT_EQ(json_enum(parse_ok("\"cuda\""), variants).value(), 1u);
  // A name may also come as the single key of an object, provided its value is null. The cases
  // below refuse a value of 1 and an object with two keys, even though both names are known.
  EXPECT_EQ(json_enum(parse_ok("{\"cpu\":null}"), variants).value(), 0u);
  EXPECT_EQ(json_enum(parse_ok("\"gpu\""), variants).error().message,
            "unknown variant `gpu`, expected `cpu` or `cuda`");
  // With three names the message changes from "expected `a` or `b`" to "expected one of" and a
  // list.
  EXPECT_EQ(json_enum(parse_ok("\"x\""), {"off", "countIn", "always"}).error().message,
            "unknown variant `x`, expected one of `off`, `countIn`, `always`");
  EXPECT_EQ(json_enum(parse_ok("5"), variants).error().message,
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(json_enum(parse_ok("{\"cpu\":1}"), variants).error().message,
            "invalid type: integer `1`, expected unit variant");
  EXPECT_EQ(json_enum(parse_ok("{\"cpu\":null,\"cuda\":null}"), variants).error().message,
            "invalid value: map, expected map with a single key");
  // Matching is case-sensitive.
  EXPECT_EQ(json_enum(parse_ok("\"CPU\""), variants).error().message.rfind("unknown variant `CPU`", 0), 0u);
}

struct Pt {
  std::int64_t x = 0;
  std::optional<std::string> label;
};

// The order of the names given to open matters, because it also sets the array positions: [5,null]
// reads x as 5 and leaves label empty. Unknown object members, like "other" in the test below, are
// ignored.
JsonResult<Pt> read_pt(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto rec, JsonRecord::open(v, "struct Pt", {"x", "label"}));
  Pt p;
  ZV_TRY_ASSIGN(p.x, rec.required("x", json_i64));
  ZV_TRY_ASSIGN(p.label, rec.optional<std::string>("label", json_string));
  return p;
}

TEST(JsonDecode, RecordsFromObjectsOrArrays) {
  auto a = read_pt(parse_ok(R"({"label":"a","x":4,"other":[{}]})"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->x, 4);
  EXPECT_EQ(a->label, "a");
  auto b = read_pt(parse_ok(R"([5,null])"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->x, 5);
  EXPECT_FALSE(b->label);
  // The position depends on the error. A missing field or a wrong length points at the closing
  // bracket, as in column 13 for {"label":"a"}. A duplicate points at the second value, here
  // column 12, and a type mismatch at the value itself.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"label":"a"})", "missing field `x` at line 1 column 13"},
      {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 12"},
      {R"({"x":1,"label":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"([1])", "invalid length 1, expected struct Pt with 2 elements at line 1 column 3"},
      {R"([1,null,3])", "invalid length 3, expected fewer elements in array at line 1 column 10"},
      {R"("pt")", "invalid type: string \"pt\", expected struct Pt at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = read_pt(parse_ok(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Member by member in document order: the first member that does not fit fails, even before a later
// repeat or a missing field; a repeat fails at its second occurrence before it is read; a missing field
// is found once the object ends, the first in field order.
TEST(JsonDecode, RecordReadInDocumentOrder) {
  // A field's place in this table is the index handed to the callback, and the flag marks it as
  // required. Static storage lets the lambda below use the table without capturing it.
  static constexpr JsonField kFields[] = {{"name", true}, {"size", true}, {"note", false}};
  struct Seen {
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::size_t> order;
  };
  auto read = [](JsonValue& v, Seen& out) {
    return json_record_read(v, "struct File", kFields, [&](std::size_t i, JsonValue& m) -> JsonResult<void> {
      // Recorded before any check, so a member that then fails still counts in members_read. Index
      // 2, "note", matches neither branch and is accepted with any value.
      out.order.push_back(i);
      if (i == 0) {
        if (!m.is_string()) return zv::Err{json_invalid_type(m, "a string")};
        out.name = std::move(m.as_string());
      } else if (i == 1) {
        ZV_TRY_ASSIGN(out.size, json_u64(m));
      }
      return {};
    });
  };
  JsonValue ok = parse_ok(R"({"size":3,"other":{"name":1},"name":"a.js"})");
  Seen seen;
  ASSERT_TRUE(read(ok, seen).ok());
  EXPECT_EQ(seen.name, "a.js");
  EXPECT_EQ(seen.size, 3u);
  // The callback ran for "size" first, as the document has it, and not at all for the unknown
  // "other".
  EXPECT_EQ(seen.order, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(ok.find("name")->as_string(), "");  // moved out of the tree

  struct Case {
    const char* json;
    const char* error;
    std::size_t members_read;
  } cases[] = {
      {R"({"name":5,"name":"a","size":1})", "invalid type: integer `5`, expected a string at line 1 column 9",
       1},
      {R"({"name":"a","size":1,"name":5})", "duplicate field `name` at line 1 column 29", 2},
      {R"({"note":1,"note":2})", "duplicate field `note` at line 1 column 18", 1},
      {R"({"note":1})", "missing field `name` at line 1 column 10", 1},
      {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21", 2},
      {R"({"name":"a"})", "missing field `size` at line 1 column 12", 1},
      {R"(["a",1])", "invalid type: sequence, expected struct File at line 1 column 1", 0},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case and not const, since the callback may move strings out of the
    // tree.
    JsonValue v = parse_ok(c.json);
    Seen s;
    auto r = read(v, s);
    ASSERT_FALSE(r.ok()) << c.json;
    // In the second case the repeated "name" holds 5, yet the error is the duplicate and not the
    // type, which shows that the repeat is not read. The last case is refused before the callback
    // runs, because an array is no record here.
    EXPECT_EQ(r.error().text(), c.error) << c.json;
    EXPECT_EQ(s.order.size(), c.members_read) << c.json;
  }
}

TEST(JsonDecode, ContainersAndOptionals) {
  auto ids = json_array_of<std::int64_t>(parse_ok("[1,-2,3]"), json_i64);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, -2, 3}));
  EXPECT_EQ(json_array_of<std::uint8_t>(parse_ok("[1,256]"), json_u8).error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json_array_of<std::uint8_t>(parse_ok("{}"), json_u8).error().message,
            "invalid type: map, expected a sequence");
  auto m = json_string_map(parse_ok(R"({"k":"1","k":"2"})"));
  ASSERT_TRUE(m.ok());
  // In a string map the later duplicate wins, whereas read_pt refuses a repeated field.
  EXPECT_EQ(m->at("k"), "2");
  const JsonValue null;
  // A JSON null and a null pointer, which is what find returns for an absent member, both decode
  // to an empty optional.
  EXPECT_FALSE(json_optional<double>(&null, json_f64).value().has_value());
  EXPECT_FALSE(json_optional<double>(nullptr, json_f64).value().has_value());
  // The cast to a const reference makes it possible to take the temporary's address; the temporary
  // lasts until the full expression ends. The integer 2 decodes as 2.0.
  EXPECT_EQ(json_optional<double>(&static_cast<const JsonValue&>(JsonValue(2)), json_f64).value(), 2.0);
}

TEST(JsonRoundTrip, WriterOutputParsesBack) {
  JsonValue v = JsonValue::object();
  v.set("s", "line\nbreak \"q\" \x01").set("f", 0.30000000000000004).set("g", 1.5e-7f).set("i", -3);
  // push and set return references to the temporaries they are called on, and the value is copied
  // out before those end. Keeping such a reference past the statement would leave it dangling.
  v.set("nested", JsonValue::array().push(JsonValue::object().set("k", std::uint64_t{7})));
  const std::string text = json_write(v);
  JsonValue back = parse_ok(text);
  EXPECT_EQ(json_write(back).size(), text.size());
  EXPECT_EQ(back.find("s")->as_string(), "line\nbreak \"q\" \x01");
  EXPECT_EQ(back.find("f")->as_double(), 0.30000000000000004);
  // The text carries no precision, so the single comes back as a double and must be narrowed
  // before comparing.
  EXPECT_EQ(static_cast<float>(back.find("g")->as_double()), 1.5e-7f);
  // The parsed 7 is UInt and the literal 7 is Int; they match because integers compare by value,
  // also inside containers.
  EXPECT_EQ(back.find("nested")->as_array()[0], JsonValue::object().set("k", 7));
}

TEST(NumberText, DisplayTextIsPositional) {
  // A 1 and 300 zeros, with no exponent and no ".0". Unlike the JSON text, which writes 2.0, this
  // form leaves whole numbers bare, as -14 below shows.
  EXPECT_EQ(f64_display_text(1e300).size(), 301u);
  EXPECT_EQ(f64_display_text(5e-324).substr(0, 6), "0.0000");
  EXPECT_EQ(f64_display_text(123.456), "123.456");
  // Single precision keeps its own shortest digits.
  EXPECT_EQ(f32_display_text(5.3f), "5.3");
  EXPECT_EQ(f32_display_text(-14.0f), "-14");
  EXPECT_EQ(f32_display_text(-0.0f), "-0");
  EXPECT_EQ(f32_display_text(1e-7f), "0.0000001");
  EXPECT_EQ(f32_display_text(3.4028235e38f).size(), 39u);
}

TEST(JsonWrite, PrettyLayout) {
  JsonValue v = JsonValue::object();
  v.set("name", "a").set("empty", JsonValue::array()).set("none", JsonValue::object());
  v.set("loop", JsonValue::array().push(0.0).push(JsonValue::array().push(1)));
  v.set("inner", JsonValue::object().set("gain", 0.1f).set("on", true));
  v.set("q\"\x01", "Été\xff");  // escaped, and ill-formed UTF-8 replaced, as in the compact text
  // Depth times indent gives each line's spaces: the inner array's 1 sits three levels down, so 3
  // * 2 = 6. Empty containers stay on the line of their key.
  EXPECT_EQ(json_write_pretty(v),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"loop\": [\n"
            "    0.0,\n"
            "    [\n"
            "      1\n"
            "    ]\n"
            "  ],\n"
            "  \"inner\": {\n"
            "    \"gain\": 0.1,\n"
            "    \"on\": true\n"
            "  },\n"
            "  \"q\\\"\\u0001\": \"Été\xEF\xBF\xBD\"\n"
            "}");
  // A scalar at the top has no lines to indent, so the indent of 4 leaves no trace.
  EXPECT_EQ(json_write_pretty(JsonValue("x\n"), 4), "\"x\\n\"");
  // The same value whatever the layout.
  EXPECT_EQ(parse_ok(json_write_pretty(v, 3)), parse_ok(json_write(v)));
}

TEST(JsonDecode, RecordOptionsLastValueAndShortArrays) {
  // With min_elements at 1, the trailing label may be left out of an array: [7] passes and [] does
  // not. The upper bound stays at the two fields, so three elements are still refused.
  const JsonRecordOptions loose{.last_value_wins = true, .min_elements = 1};
  auto read = [&](std::string_view text) -> JsonResult<Pt> {
    const JsonValue v = parse_ok(text);
    ZV_TRY_ASSIGN(auto rec, JsonRecord::open(v, "struct Pt", {"x", "label"}, loose));
    Pt p;
    ZV_TRY_ASSIGN(p.x, rec.required("x", json_i64));
    ZV_TRY_ASSIGN(p.label, rec.optional<std::string>("label", json_string));
    return p;
  };
  auto dup = read(R"({"x":1,"label":"a","x":2})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->x, 2);
  auto shorter = read("[7]");
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(shorter->x, 7);
  EXPECT_FALSE(shorter->label);
  EXPECT_EQ(read("[]").error().text(),
            "invalid length 0, expected struct Pt with 1 to 2 elements at line 1 column 2");
  EXPECT_EQ(read(R"([1,"a",3])").error().message, "invalid length 3, expected fewer elements in array");
}

// The same input can end differently by source. For Text a repeated field is an error and a
// surplus array element reads as "trailing characters"; for Value the last repeat wins and the
// surplus is reported as a wrong length.
TEST(JsonDecode, RecordOpenedFromTextOrFromAValue) {
  struct Case {
    std::string_view text;
    JsonSource source;
    std::string_view answer;  // the value of x, or the error message
  };
  const Case cases[] = {
      {R"({"x":1,"x":2})", JsonSource::Text, "duplicate field `x`"},
      {R"({"x":1,"x":2})", JsonSource::Value, "2"},
      {R"([1,"a",3])", JsonSource::Text, "trailing characters"},
      {R"([1,"a",3])", JsonSource::Value, "invalid length 3, expected fewer elements in array"},
      {R"([1])", JsonSource::Text, "invalid length 1, expected struct Pt with 2 elements"},
      {R"([4,null])", JsonSource::Text, "4"},
      {R"("x")", JsonSource::Value, "invalid type: string \"x\", expected struct Pt"},
  };
  for (const auto& c : cases) {
    const JsonValue v = parse_ok(c.text);
    auto rec = json_record_open(v, c.source, "struct Pt", {"x", "label"});
    // A successful open is turned into the text of x, so one column of the table can hold either
    // outcome.
    const std::string got =
        rec.ok() ? std::to_string(rec->required("x", json_i64).value()) : rec.error().message;
    EXPECT_EQ(got, c.answer) << c.text;
  }
}

}  // namespace
}  // namespace zv
