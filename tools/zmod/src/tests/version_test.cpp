// Versions and requirements: the parser's reasons, precedence, and Matching.
#include <gtest/gtest.h>

#include "tools/zmod/src/version.h"

namespace zv::zmod {
namespace {

// After a failed parse the caller gets a default version and goes on, with the failure already
// recorded under the offending text.
SemanticVersion v(std::string_view text) {
  auto r = version_parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : SemanticVersion{};
}

TEST(Version, ParsesAndNamesTheFirstFault) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr: parses
  };
  // "while parsing" names the number being read and "after" the part just finished: "1.2" ends
  // while minor is read because no dot follows it, "1.2." while patch is read. The largest number
  // accepted is 2^64 - 1, and one more is refused. A leading zero is refused only in purely
  // numeric pre-release identifiers, so "0a" passes and "01" does not.
  const Case cases[] = {
      {"1.2.3", nullptr},
      {"0.0.0", nullptr},
      {"1.2.3-beta.1+build.5", nullptr},
      {"1.2.3-0a.x-y", nullptr},
      {"1.2.3+001.0", nullptr},  // build numbers may have leading zeros
      {"18446744073709551615.0.0", nullptr},
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+b?", "unexpected character '?' after build metadata"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.a.3", "unexpected character 'a' while parsing minor version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.00.3", "invalid leading zero in minor version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-.a", "empty identifier segment in pre-release identifier"},
  };
  for (const auto& c : cases) {
    auto r = version_parse(c.text);
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.reason) << c.text;
    }
  }
  // The explicit length of 6 keeps the NUL in the view; built from the bare literal, it would end
  // before it and parse as a plain 1.2.3.
  auto nul = version_parse(std::string_view("1.2.3\0", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "unexpected character '\\0' after patch version number");
  auto quote = version_parse("1.2.3'");
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error(), "unexpected character '\\'' after patch version number");
  // The accented letter takes two bytes in UTF-8, yet the reason must show it as one whole
  // character.
  auto accented = version_parse("1.2.é");
  ASSERT_FALSE(accented.ok());
  EXPECT_EQ(accented.error(), "unexpected character 'é' while parsing patch version number");

  const SemanticVersion full = v("1.2.3-beta.1+build.5");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.patch, 3u);
  // Identifiers are split at the dots and kept as text, numeric ones included, so text() can give
  // back the exact input.
  EXPECT_EQ(full.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "5"}));
  EXPECT_EQ(full.text(), "1.2.3-beta.1+build.5");
}

// Numeric identifiers compare by value and stand below alphabetic ones, hence beta.2 before
// beta.11 and alpha.1 before alpha.beta. Build metadata takes part too, unlike in SemVer
// precedence: none comes first, then numbers by value, and at equal value the one with fewer
// leading zeros, as in +1, +01, +2, +10.
TEST(Version, OrdersByPrecedenceThenBuildMetadata) {
  // Each is below the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",          "1.0.0+00",   "1.0.0+1",      "1.0.0+01",
      "1.0.0+2",     "1.0.0+10",      "1.0.0+a",          "1.0.0+a.b",  "1.0.1",        "1.1.0",
      "2.0.0",       "10.0.0",
  };
  // Only neighbours are compared, so a new entry must be inserted at its exact place in the order.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(version_compare(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    // The swapped pair must give the opposite answer, which catches a comparison that is right in
    // one direction only.
    EXPECT_EQ(version_compare(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
  }
  // Equality covers the build metadata as well: 1.0.0 and 1.0.0+0 are different in the list above.
  EXPECT_EQ(version_compare(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x")), std::strong_ordering::equal);
}

TEST(Requirement, ParsesAndNamesTheFirstFault) {
  struct Case {
    std::string text;
    const char* reason;  // nullptr: parses
  };
  // Builds "<=2.0.0 , <=2.0.1 , ..." up to 2.0.31, which is 32 comparators and the most a
  // requirement may hold; c33 adds one more to cross the limit.
  std::string c32;
  for (int i = 0; i < 32; ++i) {
    if (i) c32 += " , ";
    c32 += "<=2.0.";
    c32 += std::to_string(i);
  }
  const std::string c33 = c32 + ", <9";
  // A pre-release may only follow three written numbers, so "1.2-rc" and "1.2.*-rc" stop at the
  // '-'. Spaces around a comparator are skipped but a tab is not. In "=>1" the '=' is taken as the
  // operator, which leaves '>' where a number should start. A trailing comma calls for another
  // comparator, so it ends in the same reason as an empty text.
  const Case cases[] = {
      {"^1.2.3", nullptr},
      {" >= 1.0.0 , < 2 ", nullptr},
      {"=1.2.3-rc.1+build", nullptr},
      {"1.*", nullptr},
      {"1.2.x", nullptr},
      {">=1.*", nullptr},
      {"*", nullptr},
      {"  X  ", nullptr},
      {c32, nullptr},
      {c33, "excessive number of version comparators"},
      {"", "unexpected end of input while parsing major version number"},
      {"* , 1", "wildcard req (*) must be the only comparator in the version req"},
      {"1, x", "wildcard req (x) must be the only comparator in the version req"},
      {"*1", "unexpected character after wildcard in version req"},
      {"1.*.3", "unexpected character after wildcard in version req"},
      {"1.2 3", "expected comma after minor version number, found '3'"},
      {"1.2.3-a b", "expected comma after pre-release identifier, found 'b'"},
      {"1.2-rc", "expected comma after minor version number, found '-'"},
      {"1.2.*-rc", "expected comma after patch version number, found '-'"},
      {">=1.0.0,", "unexpected end of input while parsing major version number"},
      {"\t1", "unexpected character '\\t' while parsing major version number"},
      {"~01", "invalid leading zero in major version number"},
      {"=>1", "unexpected character '>' while parsing major version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
  };
  for (const auto& c : cases) {
    auto r = requirement_parse(c.text);
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.reason) << c.text;
    }
  }
  auto wild = requirement_parse("1.*");
  ASSERT_TRUE(wild.ok());
  ASSERT_EQ(wild.value().comparators.size(), 1u);
  // Without an operator the star sets the Wildcard operator; with one, as in ">=1.*" below, the
  // written operator stays and minor is simply left empty.
  EXPECT_EQ(wild.value().comparators[0].op, VersionOp::Wildcard);
  auto at_least = requirement_parse(">=1.*");
  ASSERT_TRUE(at_least.ok());
  EXPECT_EQ(at_least.value().comparators[0].op, VersionOp::GreaterEq);
  EXPECT_FALSE(at_least.value().comparators[0].minor.has_value());
  // A lone star leaves no comparator at all, so matching has to handle an empty list.
  EXPECT_TRUE(requirement_parse("*").value().comparators.empty());
}

TEST(Requirement, Matching) {
  struct Case {
    const char* req;
    const char* version;
    bool matches;
  };
  // A caret keeps the leftmost non-zero number: ^0.2.3 takes 0.2.9 but not 0.3.0, and ^0.0.3 takes
  // 0.0.3 but not 0.0.4. A number without an operator acts as a caret. A partial version stands
  // for its whole range, so >1.2 refuses 1.2.9 and <=1.2 accepts it. A pre-release needs a
  // comparator with a pre-release on the same three numbers: <1.2.3 refuses 1.2.3-rc.1, while
  // <1.2.3-rc.2 accepts it.
  const Case cases[] = {
      {"^1.2.3", "1.2.3", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.3.0-beta", false},
      {"^1.2.3", "1.2.2", false},
      {"^1.2", "1.2.0", true},
      {"^1.2", "1.1.9", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.7", true},
      {"^0.0", "0.1.0", false},
      {"^1", "1.99.0", true},
      {"^0", "0.9.9", true},
      {"^0", "1.0.0", false},
      {"1.2.3", "1.4.0", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2.3", "1.2.2", false},
      {"~1", "1.9.9", true},
      {"~1.2", "1.3.0", false},
      {"=1.2", "1.2.7", true},
      {"=1.2.3", "1.2.4", false},
      {"=1", "2.0.0", false},
      {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},
      {">1", "1.9.0", false},
      {">1", "2.0.0", true},
      {">1.2.3", "1.2.4", true},
      {">=1.2.3", "1.2.3", true},
      {">=1.0.0, <2.0.0", "1.5.0", true},
      {">=1.0.0, <2.0.0", "2.0.0", false},
      {"<1.2", "1.1.99", true},
      {"<1.2", "1.2.0", false},
      {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},
      {"<=1.2.3", "1.2.3", true},
      {"1.*", "1.5.2", true},
      {"1.*", "2.0.0", false},
      {"1.2.*", "1.2.8", true},
      {"1.2.*", "1.3.0", false},
      {"*", "1.0.0", true},
      {"*", "1.0.0-rc.1", false},
      {"1.2.3-rc.1", "1.2.3-rc.2", true},
      {"1.2.3-rc.1", "1.2.3", true},
      {"1.2.3-rc.2", "1.2.3-rc.1", false},
      {"1.2.3-rc.1", "1.2.4-rc.1", false},
      {">=1.2.3-rc.1", "1.3.0", true},
      {">1.2.3-rc.1", "1.2.3-rc.1", false},
      {"<1.2.3", "1.2.3-rc.1", false},
      {"<1.2.3-rc.2", "1.2.3-rc.1", true},
      {"^1.2.3", "1.2.3+build.9", true},
      {"=1.2.3+a", "1.2.3+b", true},
  };
  for (const auto& c : cases) {
    auto req = requirement_parse(c.req);
    // A requirement that does not parse has no value to match against, so the test ends here and
    // the remaining cases do not run.
    ASSERT_TRUE(req.ok()) << c.req;
    // Build metadata plays no part in matching, although version_compare orders by it: =1.2.3+a
    // accepts 1.2.3+b.
    EXPECT_EQ(version_matches(req.value(), v(c.version)), c.matches) << c.req << " with " << c.version;
  }
}

}  // namespace
}  // namespace zv::zmod
