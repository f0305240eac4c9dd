/*
 * Parses semantic versions and version requirements, orders versions and decides whether a version
 * meets a requirement. Both parsers read left to right through a string_view that the small
 * helpers shorten as they consume text, and the first fault ends the parse with a readable reason.
 * A requirement becomes a list of comparators that must all hold; an empty list stands for a lone
 * wildcard. Matching tests each comparator first and then applies a separate rule for
 * pre-releases. The reason texts are compared word for word by the tool's tests, so changing the
 * wording or the order of checks changes visible behaviour.
 */
#include "tools/zmod/src/version.h"

#include <cstdio>

namespace zv::zmod {
namespace {

// The part of a version being read. It serves the wording of reasons and, in identifiers(), the
// stricter rule for pre-release numbers.
enum class Pos { Major, Minor, Patch, Pre, Build };

const char* pos_text(Pos p) {
  switch (p) {
    case Pos::Major:
      return "major version number";
    case Pos::Minor:
      return "minor version number";
    case Pos::Patch:
      return "patch version number";
    case Pos::Pre:
      return "pre-release identifier";
    case Pos::Build:
      return "build metadata";
  }
  return "";
}

// The first character of a non-empty text, quoted the way the reasons show it: 'x', '\'', '\0', and
// control characters as '\u{1b}'. A byte that starts no well-formed sequence shows as U+FFFD.
std::string quoted_first_char(std::string_view s) {
  // Reads s[0] unchecked, so callers must test for empty text first.
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The lead byte gives the sequence length, with 0 for a stray continuation byte. For é (C3 A9)
  // the length is 2 and the bits combine to (3 << 6) | 0x29 = 0xE9.
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // C0 and C1 could only start overlong two-byte forms, and F5 upwards would exceed U+10FFFF. A
  // sequence cut off by the end of the text is invalid too.
  bool valid = len != 0 && len <= s.size() && !(b0 >= 0xC0 && b0 < 0xC2) && b0 < 0xF5;
  for (std::size_t k = 1; valid && k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) valid = false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses what the lead byte alone cannot show: overlong three- and four-byte forms, surrogates,
  // and values above U+10FFFF.
  if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
    valid = false;
  if (!valid) return "'\xEF\xBF\xBD'";
  switch (cp) {
    case 0:
      return "'\\0'";
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", static_cast<unsigned>(cp));
    return buf;
  }
  std::string out = "'";
  out.append(s.substr(0, len));
  out.push_back('\'');
  return out;
}

std::string unexpected_end(Pos p) {
  return std::string("unexpected end of input while parsing ") + pos_text(p);
}
std::string unexpected_char(Pos p, std::string_view at) {
  return "unexpected character " + quoted_first_char(at) + " while parsing " + pos_text(p);
}
// For text that follows a part already read; unexpected_char is for a part that has not begun.
std::string unexpected_char_after(Pos p, std::string_view at) {
  return "unexpected character " + quoted_first_char(at) + " after " + pos_text(p);
}
std::string empty_segment(Pos p) {
  return std::string("empty identifier segment in ") + pos_text(p);
}

using Fail = zv::Err<std::string>;

// A number without leading zero that fits 64 bits; `s` moves past it.
zv::Result<std::uint64_t, std::string> numeric(std::string_view& s, Pos p) {
  std::size_t len = 0;
  std::uint64_t value = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') {
    // A value of 0 after at least one digit means that the first digit was 0, so "01" fails at its
    // second digit while "0" passes.
    if (value == 0 && len > 0) return Fail{std::string("invalid leading zero in ") + pos_text(p)};
    const auto digit = static_cast<std::uint64_t>(s[len] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return Fail{std::string("value of ") + pos_text(p) + " exceeds u64::MAX"};
    value = value * 10 + digit;
    ++len;
  }
  if (len == 0) return Fail{s.empty() ? unexpected_end(p) : unexpected_char(p, s)};
  s.remove_prefix(len);
  return value;
}

// Requires the dot after part `p`. For "1.2" the text ends here, and the reason reads as an
// unexpected end while parsing the minor number.
zv::Result<void, std::string> dot(std::string_view& s, Pos p) {
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    return {};
  }
  return Fail{s.empty() ? unexpected_end(p) : unexpected_char_after(p, s)};
}

bool strip(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Skips the space character only; a tab stays and is reported as unexpected.
void trim_spaces(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
}

// Dot-separated identifiers of [0-9A-Za-z-]; pre-release numbers without leading zero. Gives none when
// no identifier starts here (the caller reports the empty segment).
zv::Result<std::vector<std::string>, std::string> identifiers(std::string_view& s, Pos p) {
  // `s` moves only when the whole list is accepted; until then `i` scans ahead.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    bool nondigit = false;
    while (i < s.size()) {
      const char c = s[i];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
        nondigit = true;
      } else if (!(c >= '0' && c <= '9')) {
        break;
      }
      ++i;
    }
    const std::size_t seg = i - start;
    const bool dot_follows = i < s.size() && s[i] == '.';
    if (seg == 0) {
      // Nothing at all, as after "1.2.3-", gives an empty list; "a..b", "a." and ".a" fail here.
      if (out.empty() && !dot_follows) return out;
      return Fail{empty_segment(p)};
    }
    // In a pre-release "01" is refused, but "0" and "01a" pass. Build metadata may contain "01".
    if (p == Pos::Pre && seg > 1 && !nondigit && s[start] == '0')
      return Fail{std::string("invalid leading zero in ") + pos_text(p)};
    out.emplace_back(s.substr(start, seg));
    if (!dot_follows) {
      s.remove_prefix(i);
      return out;
    }
    ++i;
  }
}

// Consumes the wildcard and sets `which` only on a match; otherwise both stay as they were.
bool is_wildcard(std::string_view& s, char* which) {
  if (!s.empty() && (s[0] == '*' || s[0] == 'x' || s[0] == 'X')) {
    *which = s[0];
    s.remove_prefix(1);
    return true;
  }
  return false;
}

std::string wildcard_not_alone(char c) {
  return std::string("wildcard req (") + c + ") must be the only comparator in the version req";
}
const char* kAfterWildcard = "unexpected character after wildcard in version req";

// `pos` is the last part reached, which requirement_parse names when a comma is missing.
struct Parsed {
  Comparator cmp;
  Pos pos;
};

// Reads one comparator up to a comma or other leftover text, which the caller judges. On failure
// `s` may already have moved.
zv::Result<Parsed, std::string> comparator(std::string_view& s) {
  Comparator c;
  const std::size_t before = s.size();
  if (strip(s, '=')) {
    c.op = VersionOp::Exact;
  } else if (strip(s, '>')) {
    c.op = strip(s, '=') ? VersionOp::GreaterEq : VersionOp::Greater;
  } else if (strip(s, '<')) {
    c.op = strip(s, '=') ? VersionOp::LessEq : VersionOp::Less;
  } else if (strip(s, '~')) {
    c.op = VersionOp::Tilde;
  } else if (strip(s, '^')) {
    c.op = VersionOp::Caret;
  }
  // An unchanged length means no operator was written. This must be measured before the blanks are
  // skipped, or a leading blank would count as an operator.
  const bool default_op = s.size() == before;
  trim_spaces(s);

  Pos pos = Pos::Major;
  auto major = numeric(s, pos);
  if (!major.ok()) return Fail{std::move(major).error()};
  c.major = major.value();

  bool wildcard = false;
  char w = 0;
  if (strip(s, '.')) {
    pos = Pos::Minor;
    if (is_wildcard(s, &w)) {
      wildcard = true;
      // Only a bare "1.*" becomes a Wildcard; ">1.*" keeps its operator and merely has no minor
      // number.
      if (default_op) c.op = VersionOp::Wildcard;
    } else {
      auto minor = numeric(s, pos);
      if (!minor.ok()) return Fail{std::move(minor).error()};
      c.minor = minor.value();
    }
  }
  // After a wildcard minor only another wildcard may follow: "1.*.*" passes and "1.*.3" fails. If
  // the first dot was missing, this test fails as well, since `s` has not moved.
  if (strip(s, '.')) {
    pos = Pos::Patch;
    if (is_wildcard(s, &w)) {
      if (default_op) c.op = VersionOp::Wildcard;
    } else if (wildcard) {
      return Fail{kAfterWildcard};
    } else {
      auto patch = numeric(s, pos);
      if (!patch.ok()) return Fail{std::move(patch).error()};
      c.patch = patch.value();
    }
  }
  // A pre-release needs a numeric patch. In "1.2-rc" the "-rc" is left over, and the caller
  // reports a missing comma.
  if (c.patch && !s.empty() && s[0] == '-') {
    pos = Pos::Pre;
    s.remove_prefix(1);
    auto pre = identifiers(s, pos);
    if (!pre.ok()) return Fail{std::move(pre).error()};
    if (pre.value().empty()) return Fail{empty_segment(pos)};
    c.pre = std::move(pre).value();
  }
  // Build metadata is checked for form and then dropped, so it has no influence on matching.
  if (c.patch && !s.empty() && s[0] == '+') {
    pos = Pos::Build;
    s.remove_prefix(1);
    auto build = identifiers(s, pos);
    if (!build.ok()) return Fail{std::move(build).error()};
    if (build.value().empty()) return Fail{empty_segment(pos)};
  }
  trim_spaces(s);
  return Parsed{std::move(c), pos};
}

constexpr std::size_t kMaxComparators = 32;

// Pre-release identifiers: numbers by value (no leading zeros, so by length first), below words, which
// compare in ASCII order; a longer list ranks higher when all else is equal.
std::strong_ordering identifiers_compare(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         bool build) {
  auto all_digits = [](const std::string& s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    // All earlier identifiers were equal, so the longer list ranks higher: "rc.1" is above "rc".
    if (i >= b.size()) return std::strong_ordering::greater;
    const std::string& x = a[i];
    const std::string& y = b[i];
    const bool dx = all_digits(x), dy = all_digits(y);
    std::strong_ordering o = std::strong_ordering::equal;
    if (dx && dy) {
      if (build) {
        // Build numbers may have leading zeros: by value, then fewer zeros first.
        const std::string_view vx = std::string_view(x).substr(std::min(x.find_first_not_of('0'), x.size()));
        const std::string_view vy = std::string_view(y).substr(std::min(y.find_first_not_of('0'), y.size()));
        o = vx.size() <=> vy.size();
        if (o == 0) o = vx.compare(vy) <=> 0;
        if (o == 0) o = x.size() <=> y.size();
      } else {
        o = x.size() <=> y.size();
        if (o == 0) o = x.compare(y) <=> 0;
      }
    } else if (dx) {
      return std::strong_ordering::less;
    } else if (dy) {
      return std::strong_ordering::greater;
    } else {
      o = x.compare(y) <=> 0;
    }
    if (o != 0) return o;
  }
  return a.size() == b.size() ? std::strong_ordering::equal : std::strong_ordering::less;
}

// A version without a pre-release ranks above one with it: 1.0.0 is above 1.0.0-rc.1.
std::strong_ordering pre_compare(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return std::strong_ordering::equal;
  if (a.empty()) return std::strong_ordering::greater;
  if (b.empty()) return std::strong_ordering::less;
  return identifiers_compare(a, b, false);
}

// Parts missing from the comparator are not compared, but the pre-release must always be equal:
// "=1.2" accepts 1.2.9 and refuses 1.2.0-beta.
bool matches_exact(const Comparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  return v.pre == c.pre;
}

// A missing part covers its whole range, and nothing inside that range is greater: ">1.2" refuses
// 1.2.9 and accepts 1.3.0.
bool matches_greater(const Comparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return v.major > c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor > *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch > *c.patch;
  return pre_compare(v.pre, c.pre) > 0;
}

// The mirror of matches_greater: "<1.2" refuses 1.2.0 and accepts 1.1.9.
bool matches_less(const Comparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return v.major < c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor < *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch < *c.patch;
  return pre_compare(v.pre, c.pre) < 0;
}

// Only the patch may grow when a minor is given: "~1.2.3" accepts 1.2.4 and refuses 1.3.0. "~1"
// leaves the minor free.
bool matches_tilde(const Comparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  return pre_compare(v.pre, c.pre) >= 0;
}

bool matches_caret(const Comparator& c, const SemanticVersion& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  const std::uint64_t minor = *c.minor;
  if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
  const std::uint64_t patch = *c.patch;
  if (c.major > 0) {
    if (v.minor != minor) return v.minor > minor;
    if (v.patch != patch) return v.patch > patch;
  } else if (minor > 0) {
    if (v.minor != minor) return false;
    if (v.patch != patch) return v.patch > patch;
  } else if (v.minor != minor || v.patch != patch) {
    return false;
  }
  return pre_compare(v.pre, c.pre) >= 0;
}

bool matches_one(const Comparator& c, const SemanticVersion& v) {
  switch (c.op) {
    case VersionOp::Exact:
    case VersionOp::Wildcard:
      return matches_exact(c, v);
    case VersionOp::Greater:
      return matches_greater(c, v);
    // The "or equal" forms add matches_exact, so with a missing part they take in the whole range:
    // "<=1.2" accepts 1.2.9 and refuses 1.3.0.
    case VersionOp::GreaterEq:
      return matches_exact(c, v) || matches_greater(c, v);
    case VersionOp::Less:
      return matches_less(c, v);
    case VersionOp::LessEq:
      return matches_exact(c, v) || matches_less(c, v);
    case VersionOp::Tilde:
      return matches_tilde(c, v);
    case VersionOp::Caret:
      return matches_caret(c, v);
  }
  return false;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back('.');
    out += ids[i];
  }
  return out;
}

}  // namespace

// Gives back the text that version_parse accepted, since numbers have no leading zeros and
// identifiers are kept as text.
std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) {
    out.push_back('-');
    out += join(pre);
  }
  if (!build.empty()) {
    out.push_back('+');
    out += join(build);
  }
  return out;
}

// Build metadata takes part in this order, though not in version_matches, so versions that differ
// only there do not compare equal.
std::strong_ordering version_compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = pre_compare(a.pre, b.pre); o != 0) return o;
  // Comparing the two flags puts a version without build metadata below one that has it; two
  // without are equal.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return identifiers_compare(a.build, b.build, true);
}

// All three numbers are required, and blanks are not skipped anywhere.
zv::Result<SemanticVersion, std::string> version_parse(std::string_view text) {
  if (text.empty()) return Fail{"empty string, expected a semver version"};
  std::string_view s = text;
  SemanticVersion v;
  Pos pos = Pos::Major;
  auto major = numeric(s, pos);
  if (!major.ok()) return Fail{std::move(major).error()};
  if (auto r = dot(s, pos); !r.ok()) return Fail{std::move(r).error()};
  pos = Pos::Minor;
  auto minor = numeric(s, pos);
  if (!minor.ok()) return Fail{std::move(minor).error()};
  if (auto r = dot(s, pos); !r.ok()) return Fail{std::move(r).error()};
  pos = Pos::Patch;
  auto patch = numeric(s, pos);
  if (!patch.ok()) return Fail{std::move(patch).error()};
  v.major = major.value();
  v.minor = minor.value();
  v.patch = patch.value();
  // The pre-release comes before the build metadata. After a plus sign a hyphen is an ordinary
  // identifier character, so "1.0.0+a-b" has the build "a-b" and no pre-release.
  if (strip(s, '-')) {
    pos = Pos::Pre;
    auto pre = identifiers(s, pos);
    if (!pre.ok()) return Fail{std::move(pre).error()};
    if (pre.value().empty()) return Fail{empty_segment(pos)};
    v.pre = std::move(pre).value();
  }
  if (strip(s, '+')) {
    pos = Pos::Build;
    auto build = identifiers(s, pos);
    if (!build.ok()) return Fail{std::move(build).error()};
    if (build.value().empty()) return Fail{empty_segment(pos)};
    v.build = std::move(build).value();
  }
  if (!s.empty()) return Fail{unexpected_char_after(pos, s)};
  return v;
}

zv::Result<VersionRequirement, std::string> requirement_parse(std::string_view text) {
  std::string_view s = text;
  trim_spaces(s);
  {
    // Looks ahead on a copy. "*" alone gives an empty list, "*, 1" fails because the wildcard is
    // not alone, and "*.1" fails for the text after it.
    std::string_view rest = s;
    char w = 0;
    if (is_wildcard(rest, &w)) {
      trim_spaces(rest);
      if (rest.empty()) return VersionRequirement{};
      if (rest[0] == ',') return Fail{wildcard_not_alone(w)};
      return Fail{kAfterWildcard};
    }
  }
  VersionRequirement req;
  while (true) {
    // Kept because comparator() moves `s` even when it fails. In ">=1, *" the second comparator
    // fails as a number, and the saved start lets the wildcard be recognised.
    const std::string_view start = s;
    auto parsed = comparator(s);
    if (!parsed.ok()) {
      // A wildcard comparator among others is its own fault.
      std::string_view rest = start;
      char w = 0;
      if (is_wildcard(rest, &w)) {
        trim_spaces(rest);
        if (rest.empty() || rest[0] == ',') return Fail{wildcard_not_alone(w)};
      }
      return Fail{std::move(parsed).error()};
    }
    req.comparators.push_back(std::move(parsed.value().cmp));
    if (s.empty()) return req;
    if (s[0] != ',') {
      return Fail{std::string("expected comma after ") + pos_text(parsed.value().pos) + ", found " +
                  quoted_first_char(s)};
    }
    s.remove_prefix(1);
    trim_spaces(s);
    // Tested after a comma, so 32 comparators pass, and the comma after the 32nd fails before the
    // next one is read.
    if (req.comparators.size() == kMaxComparators) return Fail{"excessive number of version comparators"};
  }
}

bool version_matches(const VersionRequirement& req, const SemanticVersion& version) {
  for (const auto& c : req.comparators)
    if (!matches_one(c, version)) return false;
  if (version.pre.empty()) return true;
  // A pre-release must be asked for: some comparator has to name a pre-release of the same three
  // numbers. "^1.2.3" refuses 1.3.0-beta and "1.2.3-rc.1" accepts 1.2.3-rc.2. A missing minor or
  // patch never equals a number, so "*" and "^1" accept no pre-release.
  for (const auto& c : req.comparators) {
    if (c.major == version.major && c.minor == version.minor && c.patch == version.patch && !c.pre.empty())
      return true;
  }
  return false;
}

}  // namespace zv::zmod
