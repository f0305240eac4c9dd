/*
 * Turns JSON values into documents and documents into JSON values or text. Reading has one
 * function per record, which opens it with its list of field names and then takes the fields by
 * name; the first error ends the whole read. For stored documents document_from_json puts the
 * version check before this and project_validate_document after it. Writing builds one value tree
 * in the form the caller picks, and both text renderings print that tree. A field added to a
 * record has to be added to its reader and its writer.
 */
#include "app/src/project/document_json.h"

#include <array>

#include "app/src/project/mastering_json.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The fields a Document array must hold: schemaVersion to tracks; the four after them have defaults.
constexpr std::size_t kDocumentRequiredElements = 9;

// The name list gives the array form its positions: the second element is read as sha256.
// Reordering the names would make existing arrays read into the wrong fields.
JsonResult<TrackSource> read_source(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct TrackSource",
                                    {"path", "sha256", "durationMs", "sampleRate", "channels"}));
  TrackSource s;
  ZV_TRY_ASSIGN(s.path, record_field(r, "path", json_path_text));
  ZV_TRY_ASSIGN(s.sha256, record_field(r, "sha256", json_sha256));
  ZV_TRY_ASSIGN(s.durationMs, record_field(r, "durationMs", json_i64));
  ZV_TRY_ASSIGN(s.sampleRate, record_field(r, "sampleRate", json_i64));
  ZV_TRY_ASSIGN(s.channels, record_field(r, "channels", json_i64));
  return s;
}

JsonResult<Track> read_track(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r,
                record_open(v, "struct Track", {"id", "name", "source", "gainDb", "pan", "mute", "solo"}));
  Track t;
  ZV_TRY_ASSIGN(t.id, record_field(r, "id", json_string));
  ZV_TRY_ASSIGN(t.name, record_field(r, "name", json_string));
  // The nested value is opened by read_source on its own, so a track and its source need not be in
  // the same form.
  ZV_TRY_ASSIGN(t.source, record_field(r, "source", read_source));
  ZV_TRY_ASSIGN(t.gainDb, record_field(r, "gainDb", json_f32));
  ZV_TRY_ASSIGN(t.pan, record_field(r, "pan", json_f32));
  ZV_TRY_ASSIGN(t.mute, record_field(r, "mute", json_bool));
  ZV_TRY_ASSIGN(t.solo, record_field(r, "solo", json_bool));
  return t;
}

// Null, or exactly [start, end]; an object with start and end members is refused.
JsonResult<std::optional<std::pair<double, double>>> read_looped(const JsonValue& v) {
  using Loop = std::optional<std::pair<double, double>>;
  if (v.is_null()) return Loop{};
  if (!v.is_array()) return zv::Err{json_invalid_type(v, "null or a sequence of 2 numbers")};
  // Checked before the elements are taken by index: on an array of one, the second access below
  // would run past the end.
  if (v.size() != 2) return zv::Err{json_invalid_length(v.size(), "a sequence of 2 numbers", v)};
  ZV_TRY_ASSIGN(double start, json_f64(v.as_array()[0]));
  ZV_TRY_ASSIGN(double end, json_f64(v.as_array()[1]));
  // The ends are not compared here. A pair such as (5, 2) decodes, and project_validate_document
  // refuses it.
  return Loop{std::pair{start, end}};
}

JsonResult<std::vector<Track>> read_tracks(const JsonValue& v) {
  return record_array<Track>(v, read_track);
}

JsonResult<std::optional<std::string>> read_origin(const JsonValue& v) {
  // A null gives the same result as a missing field: no origin.
  if (v.is_null()) return std::optional<std::string>{};
  ZV_TRY_ASSIGN(std::string s, json_string(v));
  return std::optional<std::string>{std::move(s)};
}

// An optional field: absent (a missing key, or an array form that stops before it) keeps the default.
template <typename T, typename F>
JsonResult<void> read_defaulted(const JsonRecord& r, std::string_view field, T& out, F&& read) {
  // `out` keeps the value it came with, here the default of a fresh Document. A field that is
  // present has to read: a wrong type is an error and does not fall back to the default.
  if (r.get(field) == nullptr) return Ok{};
  ZV_TRY_ASSIGN(out, record_field(r, field, std::forward<F>(read)));
  return Ok{};
}

JsonValue source_json(const TrackSource& s, JsonForm form) {
  // The number passed matches the five fields put below; change the two together.
  RecordWriter w(form, 5);
  w.put("path", s.path).put("sha256", s.sha256).put("durationMs", s.durationMs);
  w.put("sampleRate", s.sampleRate).put("channels", s.channels);
  return std::move(w).done();
}

JsonValue track_json(const Track& t, JsonForm form) {
  RecordWriter w(form, 7);
  // The source is built in the same form as the track, so one tree never mixes forms.
  w.put("id", t.id).put("name", t.name).put("source", source_json(t.source, form));
  w.f32("gainDb", t.gainDb).f32("pan", t.pan).put("mute", t.mute).put("solo", t.solo);
  return std::move(w).done();
}

}  // namespace

// Checks types, not ranges: a negative playhead or 100 tracks decode without error. The five
// fields read through read_defaulted may be missing from an object. An array must still hold an
// element for looped, as it stands before tracks.
JsonResult<Document> document_decode(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r,
                record_open(v, "struct Document",
                            {"schemaVersion", "id", "name", "createdAt", "modifiedAt", "masterDb", "playhead",
                             "looped", "tracks", "speed", "semitones", "origin", "mastering"},
                            kDocumentRequiredElements));
  Document d;
  ZV_TRY_ASSIGN(d.schemaVersion, record_field(r, "schemaVersion", json_u32));
  ZV_TRY_ASSIGN(d.id, record_field(r, "id", json_string));
  ZV_TRY_ASSIGN(d.name, record_field(r, "name", json_string));
  ZV_TRY_ASSIGN(d.createdAt, record_field(r, "createdAt", json_i64));
  ZV_TRY_ASSIGN(d.modifiedAt, record_field(r, "modifiedAt", json_i64));
  ZV_TRY_ASSIGN(d.masterDb, record_field(r, "masterDb", json_f32));
  ZV_TRY_ASSIGN(d.playhead, record_field(r, "playhead", json_f64));
  ZV_TRY(read_defaulted(r, "looped", d.looped, read_looped));
  ZV_TRY_ASSIGN(d.tracks, record_field(r, "tracks", read_tracks));
  ZV_TRY(read_defaulted(r, "speed", d.speed, json_f64));
  ZV_TRY(read_defaulted(r, "semitones", d.semitones, json_f64));
  ZV_TRY(read_defaulted(r, "origin", d.origin, read_origin));
  ZV_TRY(read_defaulted(r, "mastering", d.mastering, mastering_from_json));
  return d;
}

AppResult<Document> document_from_json(const JsonValue& v) {
  // The version decides how the rest reads, so it is looked at before anything else is decoded.
  const JsonValue* version = v.is_object() ? v.find("schemaVersion") : nullptr;
  if (version == nullptr) return Err{document_invalid("schemaVersion")};
  // Stays 0 for anything but a positive integer, so a string, 0 and -3 all end in the same
  // "schemaVersion" error below.
  std::uint64_t n = 0;
  if (version->kind() == JsonValue::Kind::UInt) {
    n = version->as_uint();
  } else if (version->kind() == JsonValue::Kind::Int && version->as_int() > 0) {
    n = static_cast<std::uint64_t>(version->as_int());
  }
  if (n == 0) return Err{document_invalid("schemaVersion")};
  // A document of version 2 is reported as newer even when the rest of it would not decode.
  if (n > kDocumentSchemaVersion) {
    return Err{apperror_add_param_str(app_error_new("project.newerSchema"), "version", std::to_string(n))};
  }
  auto doc = document_decode(v);
  if (!doc.ok()) return Err{document_invalid(doc.error().text())};
  // Runs on the decoded values, and its error goes to the caller unchanged, unlike a decoding
  // error, whose text is wrapped as the detail.
  ZV_TRY(project_validate_document(doc.value()));
  return std::move(doc).value();
}

JsonValue document_json(const Document& doc, JsonForm form) {
  // Thirteen fields at most; a document without an origin puts twelve.
  RecordWriter w(form, 13);
  // Put below with or without a loop, so the looped member is present either way. With a loop it
  // is the two-element array read_looped expects.
  JsonValue looped;
  if (doc.looped) {
    looped = JsonValue::array();
    looped.push(w.number64(doc.looped->first)).push(w.number64(doc.looped->second));
  }
  JsonValue tracks = JsonValue::array();
  tracks.as_array().reserve(doc.tracks.size());
  for (const auto& t : doc.tracks) tracks.push(track_json(t, form));

  w.put("schemaVersion", doc.schemaVersion).put("id", doc.id).put("name", doc.name);
  w.put("createdAt", doc.createdAt).put("modifiedAt", doc.modifiedAt).f32("masterDb", doc.masterDb);
  w.f64("playhead", doc.playhead).put("looped", std::move(looped)).put("tracks", std::move(tracks));
  w.f64("speed", doc.speed).f64("semitones", doc.semitones);
  // The one member that is left out when it has no value; read_origin's caller then keeps the
  // default, so the document reads back the same.
  if (doc.origin) w.put("origin", *doc.origin);
  w.put("mastering", mastering_json(doc.mastering, form));
  return std::move(w).done();
}

std::string document_serialize_pretty(const Document& doc) {
  return json_write_pretty(document_json(doc, JsonForm::FieldOrder), 2);
}

std::string document_serialize_compact(const Document& doc) {
  return json_write(document_json(doc, JsonForm::FieldOrder));
}

JsonResult<audio::ExportFormat> export_format_from_json(const JsonValue& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"pcm16", "pcm24", "float32"};
  // Gives the index of the matched name, so "pcm24" yields 1. The format then comes from the
  // engine's lookup by name, and the order of the list does not have to follow the engine's enum.
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kNames));
  const auto f = audio::export_format_from_name(kNames[i]);
  if (!f) return zv::Err{json_unknown_variant(kNames[i], kNames, v)};  // the names above are the engine's
  return *f;
}

}  // namespace zv
