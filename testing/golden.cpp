/*
 * Compares a test's output with a stored file and, when they differ, leaves both on disk and puts
 * the change in the assertion message. golden_compare reads the stored bytes, then either clears
 * old copies or writes new ones and passes both texts, or their hex dumps, to unified_diff. That
 * function splits each side into lines, has edits_of merge them into one list of edits, and cuts
 * the list into hunks. The lines are views into the texts, which must stay alive until the diff is
 * built.
 */
#include "testing/golden.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kContext = 3;
// Beyond this many line pairs the table of common lengths is too large for a test: the diff then shows
// the first difference only.
constexpr std::size_t kMaxCells = 16u << 20;

// A final newline closes the last line and opens no empty one: "a\nb\n" gives two lines, an empty
// text none. The views borrow from s.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(s);
      break;
    }
    out.push_back(s.substr(0, nl));
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Bytes from 0x80 up pass, so UTF-8 counts as text; the unsigned cast keeps them from comparing as
// negative. An empty text passes too.
bool is_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0 || (u < 0x20 && c != '\n' && c != '\t' && c != '\r');
  });
}

struct Edit {
  char op;           // ' ', '-', '+'
  // The other side's index is its next unused line, so a hunk's first edit gives both start
  // positions.
  std::size_t a, b;  // line indices in a and b (the one of the side the line comes from)
};

std::vector<Edit> edits_of(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Longest common subsequence from the ends, then a walk from the start.
  const std::size_t n = a.size(), m = b.size();
  // Cell (i, j) is the common length of a from i and b from j. The extra row and column stay 0 for
  // a side used up, so i + 1 and j + 1 need no bounds test here.
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<Edit> out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    // For {1, 2} against {2, 3}, at(1, 0) is 1 and at(0, 1) is 0, so 1 is removed, then 2 is kept
    // and 3 is added.
    if (i < n && j < m && a[i] == b[j]) {
      out.push_back({' ', i++, j++});
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      out.push_back({'-', i++, j});  // removals before additions, as diff -u writes them
    } else {
      out.push_back({'+', i, j++});
    }
  }
  return out;
}

std::string read_file(const fs::path& p, bool& found) {
  std::ifstream in(p, std::ios::binary);
  // A missing file and an empty one both read as "", so found tells them apart.
  found = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A hunk's side as diff -u writes it: "start,count", the count left out when it is 1; an empty side
// starts at the line before.
std::string range(std::size_t first_index, std::size_t count) {
  // range(8, 4) is "9,4", range(0, 1) is "1" and range(0, 0) is "0,0".
  const std::string start = std::to_string(first_index + (count ? 1 : 0));
  return count == 1 ? start : start + "," + std::to_string(count);
}

}  // namespace

std::string hex_dump(std::string_view bytes) {
  std::string out;
  char buf[32];  // room for the widest offset
  for (std::size_t off = 0; off < bytes.size(); off += 16) {
    std::snprintf(buf, sizeof buf, "%08zx ", off);
    out += buf;
    const std::size_t end = std::min(bytes.size(), off + 16);
    for (std::size_t i = off; i < off + 16; ++i) {
      if (i < end) {
        // Without the cast a negative char would be widened and print as ffffffxx.
        std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(bytes[i]));
        out += buf;
      } else {
        out += "   ";
      }
    }
    out += "  ";
    for (std::size_t i = off; i < end; ++i) {
      const auto u = static_cast<unsigned char>(bytes[i]);
      out.push_back(u >= 0x20 && u < 0x7f ? static_cast<char>(u) : '.');
    }
    out.push_back('\n');
  }
  return out;
}

std::string unified_diff(std::string_view a_text, std::string_view b_text, std::string_view a_name,
                         std::string_view b_name) {
  if (a_text == b_text) return {};
  const auto a = lines_of(a_text);
  const auto b = lines_of(b_text);
  std::ostringstream out;
  out << "--- " << a_name << "\n+++ " << b_name << "\n";
  // The limit counts the extra row and column too: 4095 lines on each side make 4096 x 4096 cells,
  // exactly the limit, and still get the full diff.
  if ((a.size() + 1) * (b.size() + 1) > kMaxCells) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    out << "@@ first difference at line " << k + 1 << " @@\n";
    if (k < a.size()) out << '-' << a[k] << '\n';
    if (k < b.size()) out << '+' << b[k] << '\n';
    return out.str();
  }
  const std::vector<Edit> edits = edits_of(a, b);
  std::size_t e = 0;
  while (e < edits.size()) {
    while (e < edits.size() && edits[e].op == ' ') ++e;
    if (e == edits.size()) break;
    // One hunk: from kContext lines before this change to kContext lines after the last change that
    // lies within 2 x kContext unchanged lines of the one before it.
    const std::size_t start = e >= kContext ? e - kContext : 0;
    std::size_t last = e;
    // With changes at 3 and 10, k = 9 gives 6, not over 6, so 10 joins the hunk; with the second
    // at 11, k = 10 gives 7 and the hunk ends.
    for (std::size_t k = e; k < edits.size(); ++k) {
      if (edits[k].op != ' ') {
        last = k;
      } else if (k - last > 2 * kContext) {
        break;
      }
    }
    const std::size_t end = std::min(edits.size(), last + 1 + kContext);
    std::size_t a_count = 0, b_count = 0;
    for (std::size_t k = start; k < end; ++k) {
      if (edits[k].op != '+') ++a_count;
      if (edits[k].op != '-') ++b_count;
    }
    out << "@@ -" << range(edits[start].a, a_count) << " +" << range(edits[start].b, b_count) << " @@\n";
    for (std::size_t k = start; k < end; ++k)
      out << edits[k].op << (edits[k].op == '+' ? b[edits[k].b] : a[edits[k].a]) << '\n';
    // The next change is at last + 8 or later, so its context starts no earlier than last + 5 and
    // cannot overlap this hunk, whose final line is at most last + 3.
    e = end;
  }
  return out.str();
}

::testing::AssertionResult golden_compare(const fs::path& golden, const fs::path& evidence_dir,
                                          std::string_view actual) {
  bool found = false;
  const std::string expected = read_file(golden, found);
  const fs::path copy = evidence_dir / golden.filename();
  const fs::path actual_copy = evidence_dir / (golden.filename().string() + ".actual");
  std::error_code ec;
  // Without found, a missing golden file would match an empty output.
  if (found && expected == actual) {
    fs::remove(copy, ec);
    fs::remove(actual_copy, ec);
    return ::testing::AssertionSuccess();
  }
  fs::create_directories(evidence_dir, ec);
  if (found) write_file(copy, expected);
  write_file(actual_copy, actual);
  auto failure = ::testing::AssertionFailure();
  if (!found) return failure << "no golden file " << golden << "; the output is in " << actual_copy;
  failure << golden.filename() << " differs; the expectation and the output are " << copy << " and "
          << actual_copy << "\n";
  if (is_text(expected) && is_text(actual)) {
    failure << unified_diff(expected, actual, copy.string(), actual_copy.string());
  } else {
    failure << "(hexadecimal dumps)\n"
            << unified_diff(hex_dump(expected), hex_dump(actual), copy.string(), actual_copy.string());
  }
  return failure;
}

}  // namespace zv
