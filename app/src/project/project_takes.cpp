/*
 * Finds takes by comparing the files in the media folder with the track sources of the listed
 * documents and the time of the last save. The name parser doubles as the filter of the scan: a
 * file it can't turn into a track name is passed over. Sources are resolved before the scan
 * starts, because each remaining candidate is compared with them. Nothing is kept between calls,
 * so a new call sees the disk as it then is.
 */
#include "app/src/project/project_takes.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "app/src/project/project_view.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTakeMark = " - prise ";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// " (<k>)" at the end of `stem`, as the recorder numbers a name already taken: its length, else 0.
std::size_t sibling_suffix(std::string_view stem) {
  // The shortest suffix, " (1)", has four characters. For "a (12)" `open` is 1, the digits are the
  // 6 - 1 - 3 = 2 characters from 3, and the result is 5. Since the stem ends in ")", that
  // subtraction can't wrap.
  if (stem.size() < 4 || stem.back() != ')') return 0;
  const std::size_t open = stem.rfind(" (");
  if (open == std::string_view::npos || !all_digits(stem.substr(open + 2, stem.size() - open - 3))) return 0;
  return stem.size() - open;
}

}  // namespace

std::optional<std::string> project_take_track_name(std::string_view file_name) {
  constexpr std::string_view kExt = ".wav";
  if (file_name.size() <= kExt.size() || !file_name.ends_with(kExt)) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - kExt.size());
  stem.remove_suffix(sibling_suffix(stem));
  // The last mark counts, so a base may itself contain one. "Voix - prise 3 (2).wav" has lost its
  // " (2)" by now and gives "Voix (prise 3)". The number stays text: leading zeros survive and no
  // length overflows.
  const std::size_t mark = stem.rfind(kTakeMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view number = stem.substr(mark + kTakeMark.size());
  if (!all_digits(number)) return std::nullopt;
  return std::string(stem.substr(0, mark)) + " (prise " + std::string(number) + ")";
}

std::vector<std::string> project_unlisted_takes(const fs::path& folder,
                                                const std::vector<const Document*>& listed,
                                                const fs::path& saved_file) {
  const auto saved = regular_file_stamp(saved_file);
  // With no stamp for the saved file the limit is 0, so takes aren't held back by an unknown save
  // time.
  const std::int64_t saved_at = saved ? saved->modified_ns : 0;

  std::vector<fs::path> sources;
  for (const Document* doc : listed) {
    if (doc == nullptr) continue;
    for (const auto& t : doc->tracks)
      if (auto p = project_resolve_source(folder, t.source.path)) sources.push_back(std::move(*p));
  }

  struct Found {
    std::int64_t written;
    std::string name;
  };
  std::vector<Found> found;
  std::error_code ec;
  const fs::path media = folder / "media";
  // The error-code forms don't throw: a media folder that can't be opened gives an empty list, and
  // an error midway ends the scan with what was found so far.
  for (fs::directory_iterator it(media, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    if (!project_take_track_name(name)) continue;
    const auto st = regular_file_stamp(entry, Links::NoFollow);
    if (!st || st->modified_ns <= saved_at) continue;
    const bool is_listed =
        std::any_of(sources.begin(), sources.end(), [&](const fs::path& s) { return path_eq(s, entry); });
    if (!is_listed) found.push_back(Found{st->modified_ns, name});
  }
  // Directory order is unspecified; the name settles equal times so that the result is repeatable.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.written, a.name) < std::tie(b.written, b.name);
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back("media/" + std::move(f.name));
  return out;
}

}  // namespace zv
