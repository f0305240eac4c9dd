/*
 * Turns the playlist records into JSON and back. Text goes through from_text, which parses it and
 * hands the value to a reader, while the value readers start from a JsonValue already built. For
 * plans both ways meet in read_plan, read_segments and read_segment, and the JsonSource passed
 * down tells nested records which form they come from. The functions ending in _to_json follow the
 * structs' field order, those ending in _to_value build job parameters in sorted key order.
 * Readers check shape and type, not ranges, so a plan that decodes can still be refused by a
 * render.
 */
#include "app/src/playlist/playlist_records.h"

#include <cmath>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// Indexed by the numeric value of FadeCurve, both when reading and when writing, so the order here
// must match the enumerators: "smooth" at index 2 is the curve whose value is 2.
constexpr std::string_view kCurveNames[] = {"linear", "equalPower", "smooth"};

JsonResult<FadeCurve> read_curve(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kCurveNames));
  return static_cast<FadeCurve>(i);
}

// The fields are read one after the other and the first failure returns at once, so with two bad
// fields the earlier one in this order decides the error.
JsonResult<PlanSegment> read_segment(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct PlanSegment",
                                         {"fileId", "start", "end", "speed", "gainDb", "at", "fadeIn",
                                          "fadeOut", "curveIn", "curveOut"}));
  PlanSegment s;
  ZV_TRY_ASSIGN(s.file_id, r.required("fileId", json_i64));
  ZV_TRY_ASSIGN(s.start, r.required("start", json_f64));
  ZV_TRY_ASSIGN(s.end, r.required("end", json_f64));
  ZV_TRY_ASSIGN(s.speed, r.required("speed", json_f64));
  ZV_TRY_ASSIGN(s.gain_db, r.required("gainDb", json_f32));
  ZV_TRY_ASSIGN(s.at, r.required("at", json_f64));
  ZV_TRY_ASSIGN(s.fade_in, r.required("fadeIn", json_f64));
  ZV_TRY_ASSIGN(s.fade_out, r.required("fadeOut", json_f64));
  ZV_TRY_ASSIGN(s.curve_in, r.required("curveIn", read_curve));
  ZV_TRY_ASSIGN(s.curve_out, r.required("curveOut", read_curve));
  return s;
}

// The lambda carries the form to the elements, so a segment inside a plan treats a repeated key as
// the plan itself does.
JsonResult<std::vector<PlanSegment>> read_segments(const JsonValue& v, JsonSource form) {
  return json_array_of<PlanSegment>(v, [form](const JsonValue& e) { return read_segment(e, form); });
}

JsonResult<PlaylistPlan> read_plan(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct PlaylistPlan", {"id", "rate", "segments"}));
  PlaylistPlan p;
  ZV_TRY_ASSIGN(p.id, r.required("id", json_string));
  ZV_TRY_ASSIGN(p.rate, r.required("rate", json_u32));
  ZV_TRY_ASSIGN(p.segments,
                r.required("segments", [form](const JsonValue& x) { return read_segments(x, form); }));
  return p;
}

JsonValue segment_json(const PlanSegment& s) {
  JsonValue o = JsonValue::object();
  o.append_member("fileId", s.file_id);
  o.append_member("start", s.start);
  o.append_member("end", s.end);
  o.append_member("speed", s.speed);
  o.append_member("gainDb", s.gain_db);
  o.append_member("at", s.at);
  o.append_member("fadeIn", s.fade_in);
  o.append_member("fadeOut", s.fade_out);
  o.append_member("curveIn", fade_curve_name(s.curve_in));
  o.append_member("curveOut", fade_curve_name(s.curve_out));
  return o;
}

// Non-finite floats become null, as in every written record.
JsonValue finite(double d) {
  return std::isfinite(d) ? JsonValue(d) : JsonValue();
}

// append_member is called in sorted key order here, with no sort afterwards, so a new field has to
// be inserted at its place: "fadeIn", "fadeOut", "fileId", since "a" comes before "i" and "I"
// before "O".
JsonValue segment_param(const PlanSegment& s) {
  JsonValue o = JsonValue::object();
  o.append_member("at", finite(s.at));
  o.append_member("curveIn", fade_curve_name(s.curve_in));
  o.append_member("curveOut", fade_curve_name(s.curve_out));
  o.append_member("end", finite(s.end));
  o.append_member("fadeIn", finite(s.fade_in));
  o.append_member("fadeOut", finite(s.fade_out));
  o.append_member("fileId", s.file_id);
  // Widening keeps the float's exact value, which shows in the digits: 0.1f becomes about
  // 0.100000001490116, not 0.1.
  o.append_member("gainDb", finite(static_cast<double>(s.gain_db)));
  o.append_member("speed", finite(s.speed));
  o.append_member("start", finite(s.start));
  return o;
}

// A syntax error returns before the reader runs, so readers see well-formed values and report
// shape errors alone.
template <typename T, typename Read>
JsonResult<T> from_text(std::string_view text, Read&& read) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return read(v);
}

}  // namespace

// The index is taken straight from the enum value, so the caller must pass one of the three named
// curves.
std::string_view fade_curve_name(FadeCurve c) {
  return kCurveNames[static_cast<std::size_t>(c)];
}

JsonValue plan_to_json(const PlaylistPlan& p) {
  JsonValue o = JsonValue::object();
  o.append_member("id", p.id);
  o.append_member("rate", p.rate);
  JsonValue segs = JsonValue::array();
  for (const PlanSegment& s : p.segments) segs.push(segment_json(s));
  o.append_member("segments", std::move(segs));
  return o;
}

// A missing integrated loudness is written as null, not left out: silence gives
// {"integrated":null,"truePeakDb":-150.0}.
JsonValue song_loudness_to_json(const SongLoudness& l) {
  JsonValue o = JsonValue::object();
  o.append_member("integrated", JsonValue::opt(l.integrated));
  o.append_member("truePeakDb", l.true_peak_db);
  return o;
}

JsonValue playlist_render_to_json(const PlaylistRender& r) {
  JsonValue o = JsonValue::object();
  o.append_member("plan", plan_to_json(r.plan));
  o.append_member("dir", r.dir);
  o.append_member("duration", r.duration);
  o.append_member("peakDb", r.peak_db);
  o.append_member("renderedAt", r.rendered_at);
  return o;
}

std::string song_loudness_serialize(const SongLoudness& l) {
  return json_write(song_loudness_to_json(l));
}

std::string playlist_render_serialize(const PlaylistRender& r) {
  return json_write(playlist_render_to_json(r));
}

// The struct holds the plan first, but "paths" sorts before "plan", so it is appended first. The
// plan's own keys id, rate and segments are already in sorted order.
JsonValue render_request_to_value(const PlaylistRenderRequest& r) {
  JsonValue paths = JsonValue::array();
  for (const std::string& p : r.paths) paths.push(p);
  JsonValue segs = JsonValue::array();
  for (const PlanSegment& s : r.plan.segments) segs.push(segment_param(s));
  JsonValue plan = JsonValue::object();
  plan.append_member("id", r.plan.id);
  plan.append_member("rate", r.plan.rate);
  plan.append_member("segments", std::move(segs));
  JsonValue o = JsonValue::object();
  o.append_member("paths", std::move(paths));
  o.append_member("plan", std::move(plan));
  return o;
}

JsonValue measure_params_to_value(const std::vector<std::int64_t>& file_ids) {
  JsonValue ids = JsonValue::array();
  for (const std::int64_t id : file_ids) ids.push(id);
  JsonValue o = JsonValue::object();
  o.append_member("fileIds", std::move(ids));
  return o;
}

// The integrated loudness is read as optional to match the null the writer puts for a song without
// one; the true peak has to be there.
JsonResult<SongLoudness> song_loudness_from_json(std::string_view text) {
  return from_text<SongLoudness>(text, [](const JsonValue& v) -> JsonResult<SongLoudness> {
    ZV_TRY_ASSIGN(auto r,
                  json_record_open(v, JsonSource::Text, "struct SongLoudness", {"integrated", "truePeakDb"}));
    SongLoudness l;
    ZV_TRY_ASSIGN(l.integrated, r.optional<double>("integrated", json_f64));
    ZV_TRY_ASSIGN(l.true_peak_db, r.required("truePeakDb", json_f64));
    return l;
  });
}

JsonResult<PlaylistRender> playlist_render_from_json(std::string_view text) {
  return from_text<PlaylistRender>(text, [](const JsonValue& v) -> JsonResult<PlaylistRender> {
    ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Text, "struct PlaylistRender",
                                           {"plan", "dir", "duration", "peakDb", "renderedAt"}));
    PlaylistRender out;
    // The nested plan is read as text too, so the strict rule on repeated keys holds at depth and
    // not just for the outer record.
    ZV_TRY_ASSIGN(out.plan,
                  r.required("plan", [](const JsonValue& x) { return read_plan(x, JsonSource::Text); }));
    ZV_TRY_ASSIGN(out.dir, r.required("dir", json_string));
    ZV_TRY_ASSIGN(out.duration, r.required("duration", json_f64));
    ZV_TRY_ASSIGN(out.peak_db, r.required("peakDb", json_f64));
    ZV_TRY_ASSIGN(out.rendered_at, r.required("renderedAt", json_i64));
    return out;
  });
}

JsonResult<PlaylistPlan> playlist_plan_from_json(std::string_view text) {
  return from_text<PlaylistPlan>(text, [](const JsonValue& v) { return read_plan(v, JsonSource::Text); });
}

JsonResult<FadeCurve> fade_curve_from_value(const JsonValue& v) {
  return read_curve(v);
}

JsonResult<PlanSegment> plan_segment_from_value(const JsonValue& v) {
  return read_segment(v, JsonSource::Value);
}

JsonResult<std::vector<PlanSegment>> plan_segments_from_value(const JsonValue& v) {
  return read_segments(v, JsonSource::Value);
}

JsonResult<PlaylistPlan> playlist_plan_from_value(const JsonValue& v) {
  return read_plan(v, JsonSource::Value);
}

// The record name given to json_record_open differs from the C++ type's name; it is the text
// passed for error messages, so renaming the struct must not change it by accident.
JsonResult<PlaylistRenderRequest> playlist_render_request_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Value, "struct RenderRequest", {"plan", "paths"}));
  PlaylistRenderRequest out;
  ZV_TRY_ASSIGN(out.plan, r.required("plan", playlist_plan_from_value));
  ZV_TRY_ASSIGN(out.paths, r.required("paths", [](const JsonValue& x) {
    return json_array_of<std::string>(x, json_path_text);
  }));
  return out;
}

// Looks up the one member by hand instead of opening a record, so other members are ignored. A
// value that is no object, a missing fileIds and a bad element give three different errors.
JsonResult<std::vector<std::int64_t>> measure_params_from_value(const JsonValue& v) {
  if (!v.is_object()) return Err{json_invalid_type(v, "struct MeasureParams")};
  const JsonValue* ids = v.find("fileIds");
  if (ids == nullptr) return Err{json_missing_field("fileIds", v)};
  return json_array_of<std::int64_t>(*ids, json_i64);
}

// Keeps order and duplicates: a song used by two segments gives its path twice, so that index i of
// the paths still belongs to segment i.
std::vector<std::string> playlist_items_collect(const std::vector<PlaylistSong>& songs) {
  std::vector<std::string> out;
  out.reserve(songs.size());
  for (const PlaylistSong& s : songs) out.push_back(s.path);
  return out;
}

}  // namespace zv
