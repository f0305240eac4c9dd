/*
 * Turns any text into a file or folder name, then looks for a free project folder path with it.
 * sanitize_file_name makes the text valid UTF-8, cuts it, replaces characters and trims, and only
 * then tests for device names and emptiness, since trimming can leave either. unique_child_path
 * adds the number and the extension after the cut, so they are never cut off.
 */
#include "app/src/project/file_names.h"

#include <array>
#include <string_view>

#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

constexpr std::size_t kMaxChars = 80;
// With " (NN).zorvane" after it a folder name stays well inside NAME_MAX (255 bytes).
constexpr std::size_t kMaxBytes = 200;

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

bool forbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Control characters (U+0080..U+009F are two bytes) and the nine reserved ASCII characters become "_".
std::string replace_forbidden(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(forbidden(b0) ? '_' : s[i]);
      ++i;
      continue;
    }
    // Takes the lead byte with its continuation bytes, so that a character is copied or replaced
    // whole.
    std::size_t n = 1;
    while (i + n < s.size() && continuation(static_cast<unsigned char>(s[i + n]))) ++n;
    // U+0085 is C2 85 and becomes one "_"; U+00A0 is C2 A0 and is copied.
    const bool c1 = b0 == 0xC2 && n == 2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c1) {
      out.push_back('_');
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kDevices = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  // "nul.txt" has the stem "nul" and counts as reserved; "nullable" does not.
  const std::string_view stem = name.substr(0, name.find('.'));
  for (auto d : kDevices) {
    if (ascii_iequal(stem, d)) return true;
  }
  return false;
}

}  // namespace

std::string_view utf8_cut(std::string_view s, std::size_t chars, std::size_t bytes) {
  std::size_t end = 0, count = 0;
  while (end < s.size() && count < chars) {
    std::size_t next = end + 1;
    while (next < s.size() && continuation(static_cast<unsigned char>(s[next]))) ++next;
    // A character that would cross the byte limit is left out whole: "éé" (4 bytes) cut at 3 bytes
    // gives "é" (2 bytes).
    if (next > bytes) break;
    end = next;
    ++count;
  }
  return s.substr(0, end);
}

std::string sanitize_file_name(const std::string& name) {
  const std::string text = utf8_lossy(name);
  // Replacing comes before trimming: a leading tab is already "_" by then and stays, while a
  // leading space goes.
  std::string s = replace_forbidden(utf8_cut(text, kMaxChars, kMaxBytes));
  s = std::string(utf8_trim(s));  // Unicode White_Space at both ends
  while (!s.empty() && s.back() == '.') s.pop_back();
  // Removing dots can expose white space: "a ." becomes "a " and then "a".
  s = std::string(utf8_trim(s));
  if (reserved(s)) s.push_back('_');
  if (s.empty()) s = "Projet";
  return s;
}

std::filesystem::path unique_child_path(const std::filesystem::path& folder, const std::string& name) {
  const std::string base = sanitize_file_name(name);
  // A name held by a link (even a dangling one) is not free either.
  std::filesystem::path candidate = folder / (base + ".zorvane");
  // The plain name is tried first, so the first numbered one is " (2)".
  for (std::uint64_t n = 2; name_taken(candidate); ++n) {
    candidate = folder / (base + " (" + std::to_string(n) + ").zorvane");
  }
  return candidate;
}

}  // namespace zv
