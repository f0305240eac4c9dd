/*
 * Applies the user's changes to the library and builds the listing that shows them. Edits, tags
 * and custom covers are requested by row id but kept by content hash, so library_sha256s_of_ids
 * translates first, and rows with the same bytes share the result. library_list_files then lays
 * the edits over the stored fields and adds tags, plays, missing flags and covers. New values are
 * checked before the database is written, and the notifier runs after the write.
 */
#include "app/src/library/library_edits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>
#include <thread>

#include "app/src/store/library_content.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Both the edit command and the listing filter by these names. A field added here also needs its
// branch in library_list_files, or it would be marked as edited without its value being shown.
constexpr const char* kEditable[] = {"album", "artist", "genre", "rating", "title", "year"};

bool is_editable(std::string_view f) {
  return std::find(std::begin(kEditable), std::end(kEditable), f) != std::end(kEditable);
}

bool has_line_break(std::string_view s) {
  return s.find('\n') != s.npos || s.find('\r') != s.npos;
}

AppError invalid_value(const std::string& field, const std::string& value) {
  return apperror_add_param_str(apperror_add_param_str(app_error_new("library.invalidValue"), "field", field),
                                "value", value);
}

}  // namespace

// Takes one optional sign, then digits only: "+7" gives 7, while an empty text, a lone sign, a
// space or a number outside 64 bits gives nothing.
std::optional<std::int64_t> library_parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum fits.
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests whether the next digit fits before the multiplication, since signed overflow is
    // undefined. With v at -922337203685477580, a digit 8 lands exactly on the minimum and passes;
    // for a 9 the bound becomes -922337203685477579 and the number is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart: 9223372036854775808 is accepted with a minus sign
    // and refused without one.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// Rows of the same content give one hash, and the result is in hash order, not in the order of
// `ids`. A failed lookup ends the call, so callers write nothing for a partial selection.
AppResult<std::vector<std::string>> library_sha256s_of_ids(const LibraryService& lib,
                                                           const std::vector<std::int64_t>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto id : ids) {
    ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
    out.push_back(std::move(sha));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void library_check_missing(std::vector<LibraryFile>& files) {
  unsigned hw = std::thread::hardware_concurrency();
  const std::size_t threads = hw == 0 ? 4 : std::min(hw, 8u);
  const std::size_t rows = files.size();
  // Rounded up so that the chunks cover all rows, with at least 256 rows each so that short lists
  // don't start needless threads. With 1000 rows and 8 threads, 125 is raised to 256 and four
  // threads run.
  const std::size_t chunk = std::max<std::size_t>((rows + threads - 1) / threads, 256);
  auto check = [&files](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) files[i].missing = !regular_file_exists(files[i].path);
  };
  if (rows <= chunk) return check(0, rows);
  // The threads write to separate ranges, so no lock is needed. The pool's destructor joins them,
  // so the flags are all set when this returns.
  std::vector<std::jthread> pool;
  for (std::size_t from = 0; from < rows; from += chunk)
    pool.emplace_back(check, from, std::min(rows, from + chunk));
}

AppResult<std::vector<LibraryFile>> library_list_files(const LibraryService& lib) {
  ZV_TRY_ASSIGN(LibraryListing listing, db_library_list(*lib.db));
  std::vector<LibraryFile>& files = listing.files;
  for (auto& f : files) {
    if (auto e = listing.edits.find(f.sha256); e != listing.edits.end()) {
      auto edits = e->second;
      // Sorted so that `edited` lists the field names in a stable order.
      std::sort(edits.begin(), edits.end());
      for (const auto& [field, value] : edits) {
        if (!is_editable(field)) continue;
        // An empty text still replaces the file's own value. For a year it parses to nothing,
        // which blanks the year in the listing.
        std::optional<std::string> text = value;
        if (field == "title")
          f.title = text;
        else if (field == "artist")
          f.artist = text;
        else if (field == "album")
          f.album = text;
        else if (field == "genre")
          f.genre = text;
        else if (field == "year")
          f.year = library_parse_i64(value);
        else if (field == "rating")
          f.rating = library_parse_i64(value);
        f.edited.push_back(field);
      }
    }
    if (auto t = listing.tags.find(f.sha256); t != listing.tags.end()) {
      f.tags = t->second;
      std::sort(f.tags.begin(), f.tags.end());
    }
    if (auto p = listing.plays.find(f.sha256); p != listing.plays.end()) f.plays = p->second;
  }

  // One listing of the covers folder instead of a probe per row.
  std::map<std::string, std::string> index;
  std::error_code ec;
  for (fs::directory_iterator it(lib.covers, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* ext : {".jpg", ".png", ".gif", ".webp"}) {
      if (name.size() > std::string_view(ext).size() && name.ends_with(ext)) {
        // The key is the name without its extension, "custom-" included, so custom and embedded
        // covers stay apart. If the folder can't be read, the index stays empty and the rows are
        // listed without covers.
        index[name.substr(0, name.rfind('.'))] = path_text(it->path());
        break;
      }
    }
  }

  library_check_missing(files);

  for (auto& f : files) {
    if (f.sha256.empty()) continue;
    // A custom cover hides the embedded one, which is looked up only when the row says it has one.
    if (auto c = index.find("custom-" + f.sha256); c != index.end()) {
      f.cover = c->second;
      f.custom_cover = true;
    } else if (f.has_cover) {
      if (auto e = index.find(f.sha256); e != index.end()) f.cover = e->second;
    }
  }
  // `files` is a reference into the listing, so without the move the whole vector would be copied.
  return std::move(files);
}

// The row goes first, and the cached files follow only when the store gives back a hash. Errors in
// removing them are dropped: a leftover file doesn't make the call fail once the row is gone.
AppResult<void> library_remove_file_and_cache(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(std::optional<std::string> gone, library_remove_file(*lib.db, id));
  if (gone && !gone->empty()) {
    const std::string& sha = *gone;
    (void)cover_delete_all(lib.covers, sha);
    (void)cover_delete_all(lib.covers, "custom-" + sha);
    std::error_code ec;
    fs::remove(lib.peaks / (sha + ".pk"), ec);
    fs::remove(lib.proxies / (sha + ".flac"), ec);
    fs::remove(library_cache_json_path(lib.chords, sha), ec);
    fs::remove(library_cache_json_path(lib.music, sha), ec);
    const std::string prefix = sha + ".";
    for (fs::directory_iterator it(lib.notes, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) {
        // Kept apart from `ec`, which the loop condition tests: one file that can't be removed
        // must not end the walk.
        std::error_code rm;
        fs::remove(it->path(), rm);
      }
    }
  }
  lib.notifier();
  return Ok{};
}

AppResult<void> library_tag_files(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                  const std::string& tag, bool add) {
  const std::string t(utf8_trim(tag));
  // The limit counts characters, not bytes: sixty "é" take 120 bytes and still pass.
  const std::size_t n = utf8_scalar_count(t);
  if (n < 1 || n > 60 || has_line_break(t))
    return Err{apperror_add_param_str(app_error_new("library.invalidTag"), "tag", t)};
  ZV_TRY_ASSIGN(auto hashes, library_sha256s_of_ids(lib, ids));
  ZV_TRY(library_set_tag(*lib.db, hashes, add ? TagAction::Add : TagAction::Remove, t));
  lib.notifier();
  return Ok{};
}

AppResult<void> library_edit_files(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                   const std::string& field, const std::optional<std::string>& value) {
  if (!is_editable(field))
    return Err{apperror_add_param_str(app_error_new("library.invalidField"), "field", field)};
  // Stays without a value when none is given or when a rating is blank. A blank in another field
  // is stored as an empty text, which hides the file's own value.
  std::optional<std::string> stored;
  if (value) {
    std::string v(utf8_trim(*value));
    if (v.empty()) {
      if (field != "rating") stored = std::string();
    } else if (field == "rating" || field == "year") {
      auto n = library_parse_i64(v);
      const std::int64_t hi = field == "rating" ? 5 : 9999;
      // Ratings run from 1 to 5 and years from 1 to 9999, so "0" is refused for both. The text is
      // stored as typed after trimming and parsed again by the listing.
      if (!n || *n < 1 || *n > hi) return Err{invalid_value(field, v)};
      stored = v;
    } else {
      if (utf8_scalar_count(v) > 500 || has_line_break(v)) return Err{invalid_value(field, v)};
      stored = v;
    }
  }
  ZV_TRY_ASSIGN(auto hashes, library_sha256s_of_ids(lib, ids));
  ZV_TRY(library_set_edit(*lib.db, hashes, field, stored));
  lib.notifier();
  return Ok{};
}

AppResult<void> library_set_bpm_value(const LibraryService& lib, std::int64_t id, std::optional<double> bpm) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // No value skips the check and is passed on to the store.
  if (bpm && !(*bpm >= 20.0 && *bpm <= 300.0))
    return Err{apperror_add_param_f64(app_error_new("library.invalidBpm"), "value", *bpm)};
  ZV_TRY(db_library_set_bpm(*lib.db, id, bpm));
  lib.notifier();
  return Ok{};
}

namespace {

// The picture's bytes and type. Opened without blocking and checked as a regular file before reading,
// and never read past the limit, so a FIFO or a device cannot hang or exhaust the command.
AppResult<std::pair<std::vector<std::uint8_t>, std::string>> read_cover(const fs::path& path) {
  auto invalid = [&] {
    return Err{apperror_add_param_path(app_error_new("library.invalidCover"), "path", path)};
  };
  auto file = user_file_open(path);
  if (!file.ok() || file.value().size() > kCoverMaxBytes) return invalid();
  ZV_TRY_ASSIGN(std::optional<std::vector<std::uint8_t>> bytes,
                user_file_read_all(file.value(), kCoverMaxBytes));
  if (!bytes) return invalid();  // grew past the limit since it was opened
  auto ext = image_extension_of(*bytes);
  if (!ext) return invalid();
  return std::make_pair(std::move(*bytes), *ext);
}

}  // namespace

// The picture is read and checked once, before any cover is touched, then written for each
// content. Without an image, the custom covers of the selection are removed.
AppResult<void> library_set_cover_image(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                        const std::optional<fs::path>& image) {
  std::optional<std::pair<std::vector<std::uint8_t>, std::string>> picture;
  if (image) {
    ZV_TRY_ASSIGN(auto read, read_cover(*image));
    picture = std::move(read);
  }
  ZV_TRY_ASSIGN(auto hashes, library_sha256s_of_ids(lib, ids));
  bool changed = false;
  // A failure partway leaves the earlier contents changed, so the notifier must run on the error
  // paths as well.
  auto finish = [&](AppResult<void> r) {
    if (changed) lib.notifier();
    return r;
  };
  for (const auto& sha : hashes) {
    const std::string stem = "custom-" + sha;
    std::string keep;
    if (picture) {
      std::error_code ec;
      fs::create_directories(lib.covers, ec);
      if (ec) return finish(Err{apperror_from_io(ec)});
      keep = stem + "." + picture->second;
      // The new cover is in place before the old ones go, so a failure never leaves the content bare.
      if (auto w = library_write_file_atomic(lib.covers / keep, picture->first); !w.ok()) return finish(w);
      changed = true;
    }
    for (const char* ext : {"jpg", "png", "webp", "gif"}) {
      const std::string name = stem + "." + ext;
      // With a new png, the jpg, webp and gif of the same stem are deleted. Without a picture
      // `keep` is empty and matches no name, so all four go.
      if (name == keep) continue;
      std::error_code ec;
      const bool removed = fs::remove(lib.covers / name, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) return finish(Err{apperror_from_io(ec)});
      changed = changed || removed;
    }
  }
  changed = true;
  return finish(Ok{});
}

}  // namespace zv
