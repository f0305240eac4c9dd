#include "app/src/separation/results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/src/core/dir_walk.h"
#include "app/src/core/write_failure.h"
#include "zorvane-base/src/file/fd_copy.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/open_folder.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

bool stem_name_safe(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::string> read_file(const fs::path& p) {
  auto bytes = user_file_read_small(p, 1 << 20);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// The stem `from` written whole under a temporary name in `dest` (the folder held since the export
// began), then given the first name of "<base>.wav", "<base> (2).wav", ... that is free there by then, by
// a placement that never replaces (a name taken meanwhile, by anyone, moves on to the next number). The
// path the stem took. The temporary is made, placed and removed through the folder, so that a folder
// renamed under the copy keeps nothing of it and nothing is placed once its path leads elsewhere. Its
// name goes to `notes.note` before it exists and to `notes.forget` once it is gone, so that the next
// start removes what a kill left; a failure removes it at once.
AppResult<fs::path> export_stem(const fs::path& from, const OpenFolder& dest, const std::string& base,
                                const ExportNotes& notes) {
  // The stem is opened as a file someone else may have replaced: a FIFO or a device there is refused at
  // once, never waited on or read for ever, and before anything is written.
  ZV_TRY_ASSIGN(const UserFile in, user_file_open(from));
  const auto candidate = [&](unsigned k) {
    return fs::path(k == 1 ? base + ".wav" : base + " (" + std::to_string(k) + ").wav");
  };
  // As name_taken: a name that cannot be examined (too long, say) reads as free, and its placement says why.
  const auto taken = [&](const fs::path& name) {
    struct stat st {};
    return dest.stat_of(name, st) == 0;
  };
  unsigned n = 1;
  while (taken(candidate(n))) ++n;
  const fs::path shown = dest.path_of(candidate(n--));  // the name it should take, which a failure names
  const auto next = [&] {
    for (;;)
      if (fs::path c = candidate(++n); !taken(c)) return dest.path_of(c);
  };
  auto made = dest.create_temporary(shown.filename(), ".part", 0644, notes.note);
  if (!made.ok()) return Err{write_failure(made.error(), shown)};
  const TemporaryFile part = std::move(made).value();
  const fs::path part_name = part.path.filename();
  const auto drop = [&](const AppError& failed) {
    dest.remove(part_name);
    if (notes.forget) notes.forget(part.path);
    return write_failure(failed, shown);
  };
  auto copied = fd_copy_to_end(in.fd(), part.fd, CopySync::ToDisk);
  const int closed = ::close(part.fd) == 0 || errno == EINTR ? 0 : errno;
  if (!copied.ok()) return Err{drop(copied.error())};
  if (closed != 0) return Err{drop(apperror_from_errno(closed))};
  auto placed = place_under_free_name(dest, part_name, next);
  if (!placed.ok()) return Err{drop(placed.error())};
  if (notes.forget) notes.forget(part.path);
  return placed;
}

}  // namespace

fs::path separation_dir(const AiState& state, const std::string& sha256, const std::string& model,
                        std::uint8_t level) {
  std::string name = sha256.substr(0, 16) + "-" + model;
  if (level != 1) name += "-q" + std::to_string(level);
  return ai_data_root(state.runtime) / "ai-stems" / name;
}

void separation_sweep_unfinished(const AiState& state) {
  const fs::path root = ai_data_root(state.runtime) / "ai-stems";
  dir_remove_leftovers(root, [](std::string_view name) {
    return name.ends_with(".work") || name.find(".old-") != std::string_view::npos;
  });
  auto names = dir_sorted_names(root);
  if (!names) return;
  for (const fs::path& name : *names) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root / name, ec))) continue;  // never through a link
    dir_remove_leftovers(root / name, {}, [](std::string_view n) { return n.ends_with(".tmp"); });
  }
}

std::optional<Separation> separation_read_stems_json(const fs::path& folder) {
  const auto bytes = read_file(folder / "stems.json");
  if (!bytes) return std::nullopt;
  auto parsed = separation_from_json(*bytes);
  if (!parsed.ok()) return std::nullopt;
  Separation s = std::move(parsed).value();
  s.dir = path_text(folder);
  for (const std::string& stem : s.stems) {
    if (!stem_name_safe(stem)) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(folder / (stem + ".wav"), ec)) return std::nullopt;
  }
  return s;
}

std::vector<Separation> separations_list(const AiState& state) {
  std::vector<Separation> out;
  const fs::path root = ai_data_root(state.runtime) / "ai-stems";
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto s = separation_read_stems_json(it->path())) out.push_back(std::move(*s));
  }
  separations_collect_sorted(out);
  return out;
}

AppResult<Separation> separation_find(const AiState& state, const std::string& dir) {
  for (Separation& s : separations_list(state))
    if (s.dir == dir) return std::move(s);
  return Err{app_error_new("ai.separationMissing")};
}

AppResult<void> separation_set_project(const AiState& state, const std::string& dir,
                                       const fs::path& project) {
  ZV_TRY_ASSIGN(Separation s, separation_find(state, dir));
  s.project = path_text(project);
  ZV_TRY(file_write_atomic(fs::path(dir) / "stems.json", separation_serialize_pretty(s)));
  state.runtime.notifier();
  return Ok{};
}

std::string separation_export_base(const std::string& source_name, const std::string& label) {
  std::string base = source_name + " - " + label;
  for (char& c : base) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view(":<>\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  return base;
}

AppResult<std::vector<std::string>> separation_export_stems(const AiState& state, const std::string& dir,
                                                            const fs::path& dest,
                                                            const std::map<std::string, std::string>& names,
                                                            const ExportNotes& notes) {
  ZV_TRY_ASSIGN(Separation s, separation_find(state, dir));
  const auto invalid_dir = [&] {
    return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", path_text(dest))};
  };
  std::error_code ec;
  if (!fs::is_directory(dest, ec)) return invalid_dir();  // an empty path too, never taken for "."
  auto opened = OpenFolder::open(dest);
  if (!opened.ok()) return invalid_dir();
  const OpenFolder folder = std::move(opened).value();
  std::vector<std::string> written;
  for (const std::string& stem : s.stems) {
    const auto named = names.find(stem);
    const std::string base =
        separation_export_base(s.source_name, named == names.end() ? stem : named->second);
    ZV_TRY_ASSIGN(const fs::path target, export_stem(fs::path(s.dir) / (stem + ".wav"), folder, base, notes));
    written.push_back(path_text(target));
  }
  folder.sync();
  return written;
}

std::vector<std::pair<std::string, fs::path>> separation_stems_for_content(const AiState& state,
                                                                           const std::string& sha256) {
  std::vector<Separation> same;
  for (Separation& s : separations_list(state))
    if (s.source_sha256 == sha256) same.push_back(std::move(s));
  std::stable_sort(same.begin(), same.end(),
                   [](const Separation& a, const Separation& b) { return a.level > b.level; });
  std::vector<std::pair<std::string, fs::path>> out;
  if (same.empty()) return out;
  for (const std::string& stem : same.front().stems) {
    const fs::path p = fs::path(same.front().dir) / (stem + ".wav");
    std::error_code ec;
    if (fs::exists(p, ec)) out.emplace_back(stem, p);
  }
  return out;
}

std::optional<Separation> separation_find_existing(const AiState& state, const std::string& sha256,
                                                   const std::string& model, std::uint8_t level) {
  for (int l = 2; l >= static_cast<int>(level); --l)
    if (auto s =
            separation_read_stems_json(separation_dir(state, sha256, model, static_cast<std::uint8_t>(l))))
      return s;
  return std::nullopt;
}

}  // namespace zv
