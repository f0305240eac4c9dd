/*
 * Converts separation requests and results between structs and JSON, and puts stems and results in
 * order. Both readers open their value through open_with_trailing_defaults, then take the fields
 * by name and return the first error met. The field lists they pass also give the positions of the
 * array form, so reordering one changes what a stored array means. The writers produce objects
 * only, each with its own key order.
 */
#include "app/src/separation/separation_records.h"

#include <algorithm>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Indexed by the value of Preset, in both directions: the order here must follow the enum.
constexpr std::string_view kPresetNames[] = {"auto", "max", "balanced", "fast", "compatible"};
// The position in this table is the sort rank, so inserting a name shifts those after it.
constexpr std::string_view kStemOrder[] = {"vocals", "drums", "bass", "other", "guitar", "piano"};

// An array may stop early, but a short one is reported against the record's full length, as the
// record is named everywhere else.
JsonResult<JsonRecord> open_with_trailing_defaults(const JsonValue& v, JsonSource source,
                                                   std::string_view name, std::size_t least,
                                                   std::initializer_list<std::string_view> fields) {
  // For a separation, 10 of its 12 fields are needed: an array of 9 is refused with a message that
  // speaks of 12 elements.
  if (v.is_array() && v.size() < least) {
    return zv::Err{json_invalid_length(
        v.size(), std::string(name) + " with " + std::to_string(fields.size()) + " elements", v)};
  }
  // The error for a long array depends on the source: text points at the first extra element, a
  // value already parsed gets its whole length reported.
  if (v.is_array() && v.size() > fields.size()) {
    if (source == JsonSource::Text)
      return zv::Err{json_error_at(v.as_array()[fields.size()], "trailing characters")};
    return zv::Err{json_invalid_length(v.size(), "fewer elements in array", v)};
  }
  JsonRecordOptions options;
  // Lets an array between the least and the full length open, its absent tail being left to the
  // callers' defaults.
  options.min_elements = least;
  options.last_value_wins = source == JsonSource::Value;
  return JsonRecord::open(v, name, fields, options);
}

}  // namespace

const char* preset_name(Preset p) {
  // The pointer ends in a zero byte because each view spans a whole string literal. A value
  // outside the enum would index past the table.
  return kPresetNames[static_cast<std::size_t>(p)].data();
}

JsonResult<Preset> preset_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kPresetNames));
  return static_cast<Preset>(i);
}

JsonResult<std::optional<Preset>> preset_optional_from_value(const JsonValue* v) {
  return json_optional<Preset>(v, preset_from_value);
}

JsonResult<SeparateRequest> separate_request_from_value(const JsonValue& v) {
  // Five of the six fields are needed, so only the preset, the last one, may be left off an array.
  ZV_TRY_ASSIGN(auto r,
                open_with_trailing_defaults(v, JsonSource::Value, "struct SeparateRequest", 5,
                                            {"path", "sha256", "name", "durationMs", "model", "preset"}));
  SeparateRequest q;
  ZV_TRY_ASSIGN(q.path, r.required("path", json_string));
  ZV_TRY_ASSIGN(q.sha256, r.required("sha256", json_sha256));
  ZV_TRY_ASSIGN(q.name, r.required("name", json_string));
  ZV_TRY_ASSIGN(q.duration_ms, r.required("durationMs", json_i64));
  ZV_TRY_ASSIGN(q.model, r.required("model", json_string));
  // Missing means "auto"; null is a value of the wrong type, not an absence.
  if (const JsonValue* p = r.get("preset")) {
    ZV_TRY_ASSIGN(q.preset, preset_from_value(*p));
  }
  return q;
}

JsonValue separate_request_to_value(const SeparateRequest& r) {
  JsonValue o = JsonValue::object();
  o.set("durationMs", r.duration_ms);
  o.set("model", r.model);
  o.set("name", r.name);
  o.set("path", r.path);
  // Written even when it is Auto, so the stored parameters do not lean on the reader's default.
  o.set("preset", preset_name(r.preset));
  o.set("sha256", r.sha256);
  return o;
}

JsonResult<Separation> separation_from_json(std::string_view bytes) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(bytes));
  ZV_TRY_ASSIGN(auto r, open_with_trailing_defaults(
                            v, JsonSource::Text, "struct Separation", 10,
                            {"sourceSha256", "sourceName", "sourcePath", "model", "stems", "sampleRate",
                             "frames", "device", "createdAt", "dir", "project", "level"}));
  Separation s;
  ZV_TRY_ASSIGN(s.source_sha256, r.required("sourceSha256", json_sha256));
  ZV_TRY_ASSIGN(s.source_name, r.required("sourceName", json_string));
  // Read with get, so an object without the key keeps the empty string. An array cannot leave it
  // out, as it sits before fields that are required.
  if (const JsonValue* p = r.get("sourcePath")) {
    ZV_TRY_ASSIGN(s.source_path, json_string(*p));
  }
  ZV_TRY_ASSIGN(s.model, r.required("model", json_string));
  ZV_TRY_ASSIGN(s.stems, r.required("stems", [](const JsonValue& a) {
    return json_array_of<std::string>(a, json_string);
  }));
  ZV_TRY_ASSIGN(s.sample_rate, r.required("sampleRate", json_u32));
  ZV_TRY_ASSIGN(s.frames, r.required("frames", json_u64));
  ZV_TRY_ASSIGN(s.device, r.required("device", json_string));
  ZV_TRY_ASSIGN(s.created_at, r.required("createdAt", json_i64));
  ZV_TRY_ASSIGN(s.dir, r.required("dir", json_string));
  ZV_TRY_ASSIGN(s.project, r.optional<std::string>("project", json_string));
  // A missing level keeps the struct's default of 1, while a value that json_u8 refuses fails the
  // whole record.
  if (const JsonValue* l = r.get("level")) {
    ZV_TRY_ASSIGN(s.level, json_u8(*l));
  }
  return s;
}

JsonValue separation_to_value(const Separation& s) {
  JsonValue o = JsonValue::object();
  o.set("sourceSha256", s.source_sha256);
  o.set("sourceName", s.source_name);
  o.set("sourcePath", s.source_path);
  o.set("model", s.model);
  JsonValue stems = JsonValue::array();
  for (const auto& n : s.stems) stems.push(n);
  o.set("stems", std::move(stems));
  o.set("sampleRate", s.sample_rate);
  o.set("frames", s.frames);
  o.set("device", s.device);
  o.set("createdAt", s.created_at);
  o.set("dir", s.dir);
  // The key stays present without a project, so the written object has the same keys each time.
  o.set("project", JsonValue::opt(s.project));
  o.set("level", s.level);
  return o;
}

std::string separation_serialize_pretty(const Separation& s) {
  return json_write_pretty(separation_to_value(s), 2);
}

std::string separation_serialize(const Separation& s) {
  return json_write(separation_to_value(s));
}

std::uint8_t stem_parse(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStemOrder); ++i) {
    if (kStemOrder[i] == name) return static_cast<std::uint8_t>(i);
  }
  // One past the last known rank, which puts unknown names behind the known ones.
  return static_cast<std::uint8_t>(std::size(kStemOrder));
}

void stems_sort_for_project(std::vector<std::string>& stems) {
  // Stems "piano", "x", "vocals" rank 5, 6 and 0 and come out as "vocals", "piano", "x". Stability
  // matters for unknown names, which share one rank.
  std::stable_sort(stems.begin(), stems.end(),
                   [](const std::string& a, const std::string& b) { return stem_parse(a) < stem_parse(b); });
}

void separations_collect_sorted(std::vector<Separation>& list) {
  // Times 5, 9, 5 become 9, 5, 5 with the two fives in their former order. The comparison must
  // stay strict: with >= equal times would break the ordering std::stable_sort requires.
  std::stable_sort(list.begin(), list.end(),
                   [](const Separation& a, const Separation& b) { return a.created_at > b.created_at; });
}

}  // namespace zv
