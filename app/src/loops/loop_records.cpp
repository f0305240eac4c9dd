/*
 * Converts the loop tool's records to and from JSON and sorts slices for the export pass. Each
 * reader opens its record with the list of its keys, then takes field after field, and the first
 * failure ends it. Reports travel as text through loop_report_write and loop_report_from_json;
 * export requests travel as JSON values, so that a job's stored parameters can be read back on a
 * retry. Writer and reader spell the keys separately, so a renamed field has to change in both.
 */
#include "app/src/loops/loop_records.h"

#include <algorithm>
#include <numeric>

#include "app/src/project/document_json.h"
#include "app/src/project/record_json.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv {
namespace {

// Indexed by the value of SliceKind in both directions, so the order must follow the enum and a
// new kind needs its name here.
constexpr std::string_view kKindNames[] = {"loop", "shot"};

JsonResult<LoopOnset> read_onset(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Text, "struct LoopOnset", {"time", "strength"}));
  LoopOnset o;
  ZV_TRY_ASSIGN(o.time, r.required("time", json_f64));
  ZV_TRY_ASSIGN(o.strength, r.required("strength", json_f32));
  return o;
}

// Checks the shape and the types only. `format` is taken as it stands and compared later by
// loops_read_report, and `downbeat` is not held against the number of beats.
JsonResult<LoopReport> read_report(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Text, "struct LoopReport",
                                         {"format", "source", "duration", "sampleRate", "bpm", "steady",
                                          "beats", "downbeat", "onsets", "peakFrames", "analyzedAt"}));
  LoopReport out;
  ZV_TRY_ASSIGN(out.format, r.required("format", json_u32));
  ZV_TRY_ASSIGN(out.source, r.required("source", json_string));
  ZV_TRY_ASSIGN(out.duration, r.required("duration", json_f64));
  ZV_TRY_ASSIGN(out.sample_rate, r.required("sampleRate", json_u32));
  ZV_TRY_ASSIGN(out.bpm, r.optional<double>("bpm", json_f64));
  ZV_TRY_ASSIGN(out.steady, r.required("steady", json_bool));
  ZV_TRY_ASSIGN(out.beats,
                r.required("beats", [](const JsonValue& x) { return json_array_of<double>(x, json_f64); }));
  ZV_TRY_ASSIGN(out.downbeat, r.required("downbeat", json_u32));
  ZV_TRY_ASSIGN(out.onsets, r.required("onsets", [](const JsonValue& x) {
    return json_array_of<LoopOnset>(x, read_onset);
  }));
  ZV_TRY_ASSIGN(out.peak_frames, r.required("peakFrames", json_u32));
  ZV_TRY_ASSIGN(out.analyzed_at, r.required("analyzedAt", json_i64));
  return out;
}

// A stored report may nest at most 127 levels, the record itself being the first.
constexpr std::size_t kReportDepth = 128;

// Finds the first array or object that sits too deep, or null when there is none; `depth` is the
// level of `v` itself, 1 for the record. A container at level 127 passes and one at level 128 is
// returned, while a plain value at level 128 is still accepted. Stopping there also bounds this
// function's own recursion.
const JsonValue* too_deep(const JsonValue& v, std::size_t depth) {
  if (!v.is_array() && !v.is_object()) return nullptr;
  if (depth >= kReportDepth) return &v;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (const JsonValue* d = too_deep(e, depth + 1)) return d;
  } else {
    for (const auto& m : v.as_object())
      if (const JsonValue* d = too_deep(m.value, depth + 1)) return d;
  }
  return nullptr;
}

JsonValue slice_value(const LoopSlice& s) {
  // The 3 is the number of members written, as are the 8 and the 2 in the larger records, so it
  // moves with the fields.
  RecordWriter w(JsonForm::Generic, 3);
  w.f64("start", s.start).f64("end", s.end).put("name", s.name);
  return std::move(w).done();
}

// Counterpart of loop_export_options_from_value, which must be able to read whatever is written
// here.
JsonValue options_value(const LoopExportOptions& o) {
  RecordWriter w(JsonForm::Generic, 8);
  JsonValue slices = JsonValue::array();
  for (const auto& s : o.slices) slices.push(slice_value(s));
  w.put("kind", slice_kind_name(o.kind)).put("slices", std::move(slices));
  // An absent tempo is written as null and not left out, so the record has the same eight keys
  // whatever the request holds.
  w.put("sourceBpm", o.source_bpm ? w.number64(*o.source_bpm) : JsonValue());
  w.put("targetBpm", o.target_bpm ? w.number64(*o.target_bpm) : JsonValue());
  w.put("format", audio::export_format_name(o.format)).f32("fadeMs", o.fade_ms);
  w.put("normalize", o.normalize).put("dest", o.dest);
  return std::move(w).done();
}

}  // namespace

std::string_view slice_kind_name(SliceKind k) {
  // No range check: `k` must be one of the enum's own values.
  return kKindNames[static_cast<std::size_t>(k)];
}

// Members come out in the order they are appended, so moving a line changes the stored text.
std::string loop_report_write(const LoopReport& r) {
  JsonValue beats = JsonValue::array();
  for (double b : r.beats) beats.push(b);
  JsonValue onsets = JsonValue::array();
  for (const auto& o : r.onsets) {
    JsonValue x = JsonValue::object();
    x.append_member("time", o.time);
    x.append_member("strength", o.strength);
    onsets.push(std::move(x));
  }
  JsonValue v = JsonValue::object();
  v.append_member("format", r.format);
  v.append_member("source", r.source);
  v.append_member("duration", r.duration);
  v.append_member("sampleRate", r.sample_rate);
  // Goes back in through the one field that read_report treats as optional.
  v.append_member("bpm", JsonValue::opt(r.bpm));
  v.append_member("steady", r.steady);
  v.append_member("beats", std::move(beats));
  v.append_member("downbeat", r.downbeat);
  v.append_member("onsets", std::move(onsets));
  v.append_member("peakFrames", r.peak_frames);
  v.append_member("analyzedAt", r.analyzed_at);
  return json_write(v);  // a float that is not finite is written as null
}

JsonResult<LoopReport> loop_report_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  // Done before any field is read, so a report that is both too deep and lacking a field answers
  // with the depth error.
  if (const JsonValue* deep = too_deep(v, 1)) return Err{json_error_at(*deep, "recursion limit exceeded")};
  return read_report(v);
}

JsonResult<SliceKind> slice_kind_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kKindNames));
  // The index found in kKindNames is the enum's value, so "shot" at position 1 becomes
  // SliceKind::Shot.
  return static_cast<SliceKind>(i);
}

// Start and end are not compared with each other here; a slice that ends before it starts is still
// read, and it is for loops_validate_export to judge.
JsonResult<LoopSlice> loop_slice_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Value, "struct LoopSlice", {"start", "end", "name"}));
  LoopSlice s;
  ZV_TRY_ASSIGN(s.start, r.required("start", json_f64));
  ZV_TRY_ASSIGN(s.end, r.required("end", json_f64));
  ZV_TRY_ASSIGN(s.name, r.required("name", json_string));
  return s;
}

JsonResult<std::vector<LoopSlice>> loop_slices_from_value(const JsonValue& v) {
  return json_array_of<LoopSlice>(v, loop_slice_from_value);
}

JsonResult<LoopExportOptions> loop_export_options_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Value, "struct LoopExportOptions",
                                         {"kind", "slices", "sourceBpm", "targetBpm", "format", "fadeMs",
                                          "normalize", "dest"}));
  LoopExportOptions o;
  ZV_TRY_ASSIGN(o.kind, r.required("kind", slice_kind_from_value));
  // One unreadable slice fails the whole request; no shortened list is returned.
  ZV_TRY_ASSIGN(o.slices, r.required("slices", loop_slices_from_value));
  ZV_TRY_ASSIGN(o.source_bpm, r.optional<double>("sourceBpm", json_f64));
  ZV_TRY_ASSIGN(o.target_bpm, r.optional<double>("targetBpm", json_f64));
  ZV_TRY_ASSIGN(o.format, r.required("format", export_format_from_json));
  ZV_TRY_ASSIGN(o.fade_ms, r.required("fadeMs", json_f32));
  ZV_TRY_ASSIGN(o.normalize, r.required("normalize", json_bool));
  ZV_TRY_ASSIGN(o.dest, r.required("dest", json_path_text));
  return o;
}

JsonResult<ExportRequest> export_request_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Value, "struct ExportRequest", {"path", "options"}));
  ExportRequest out;
  ZV_TRY_ASSIGN(out.path, r.required("path", json_string));
  ZV_TRY_ASSIGN(out.options, r.required("options", loop_export_options_from_value));
  return out;
}

// The inverse of export_request_from_value: a retry rebuilds its request from this value alone.
JsonValue export_request_to_value(const ExportRequest& r) {
  RecordWriter w(JsonForm::Generic, 2);
  w.put("path", r.path).put("options", options_value(r.options));
  return std::move(w).done();
}

// Gives positions, not sorted copies, so the request keeps its own order. Starts of 4.0, 1.0 and
// 4.0 give 1, 0, 2. The export pass depends on the ascending order, because it discards audio
// before the current slice.
std::vector<std::size_t> loop_slice_order(const std::vector<LoopSlice>& slices) {
  std::vector<std::size_t> order(slices.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&slices](std::size_t a, std::size_t b) {
    // Comparing keys in place of the doubles gives NaN a fixed place too; a plain < on NaN would
    // break the ordering that stable_sort requires.
    return total_order_key(slices[a].start) < total_order_key(slices[b].start);
  });
  return order;
}

}  // namespace zv
