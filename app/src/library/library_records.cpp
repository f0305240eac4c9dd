/*
 * Builds JSON values from library files and from plays of them. Each list function calls its
 * single-record function once per element, in the order of the vector, so an empty vector gives an
 * empty array. Absent optional fields go through JsonValue::opt instead of being skipped, so the
 * set of keys is the same for every record. Nothing is shared between calls, and the arguments are
 * only read.
 */
#include "app/src/library/library_records.h"

#include <cmath>

namespace zv {

namespace {

JsonValue strings(const std::vector<std::string>& v) {
  JsonValue a = JsonValue::array();
  for (const auto& s : v) a.push(JsonValue(s));
  return a;
}

}  // namespace

JsonValue library_file_to_json(const LibraryFile& f) {
  JsonValue o = JsonValue::object();
  o.set("id", f.id);
  o.set("path", f.path);
  o.set("name", f.name);
  o.set("format", f.format);
  o.set("durationMs", f.duration_ms);
  o.set("sampleRate", f.sample_rate);
  o.set("channels", f.channels);
  o.set("title", JsonValue::opt(f.title));
  o.set("artist", JsonValue::opt(f.artist));
  o.set("album", JsonValue::opt(f.album));
  o.set("genre", JsonValue::opt(f.genre));
  o.set("year", JsonValue::opt(f.year));
  o.set("track", JsonValue::opt(f.track));
  o.set("rating", JsonValue::opt(f.rating));
  o.set("tags", strings(f.tags));
  o.set("plays", f.plays);
  o.set("size", f.size);
  o.set("edited", strings(f.edited));
  o.set("cover", JsonValue::opt(f.cover));
  o.set("customCover", f.custom_cover);
  o.set("missing", f.missing);
  o.set("duplicate", f.duplicate);
  o.set("addedAt", f.added_at);
  o.set("lastUsedAt", JsonValue::opt(f.last_used_at));
  o.set("sha256", f.sha256);
  // JSON has no form for NaN or infinity, so a tempo that is not finite is written like an absent
  // one. The presence test comes first because the dereference needs a value.
  o.set("bpm", f.bpm && std::isfinite(*f.bpm) ? JsonValue(*f.bpm) : JsonValue());
  o.set("key", JsonValue::opt(f.key));
  o.set("analyzed", f.analyzed);
  return o;
}

JsonValue library_files_to_json(const std::vector<LibraryFile>& files) {
  JsonValue a = JsonValue::array();
  for (const auto& f : files) a.push(library_file_to_json(f));
  return a;
}

JsonValue play_to_json(const Play& p) {
  JsonValue o = JsonValue::object();
  o.set("fileId", p.file_id);
  o.set("at", p.at);
  return o;
}

JsonValue plays_to_json(const std::vector<Play>& plays) {
  JsonValue a = JsonValue::array();
  for (const auto& p : plays) a.push(play_to_json(p));
  return a;
}

}  // namespace zv
