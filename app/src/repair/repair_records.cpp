/*
 * Turns the repair records into JSON and back. A reader opens one record with its list of field
 * names, takes the members in turn and returns at the first error, so a caller gets either a
 * complete record or that error. Results are read from text and requests from a JSON value, and
 * both go through read_settings, which hands the form of the source down to the nested readers.
 * The writers build objects in field order; a request then passes through param_value, which sorts
 * and widens the whole tree. Nothing is shared between calls but constant tables.
 */
#include "app/src/repair/repair_records.h"

#include <algorithm>
#include <cmath>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The position of a name is the numeric value of its Mains enumerator, and both directions rely on
// it: read_mains casts the index found here, mains_name indexes with the enumerator. "hz60" stands
// at index 2 because Mains::Hz60 is 2. Reordering one side alone would change the meaning of
// stored records without any error.
constexpr std::string_view kMainsNames[] = {"auto", "hz50", "hz60"};
constexpr std::string_view kPair = "a tuple of size 2";

JsonResult<Mains> read_mains(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kMainsNames));
  return static_cast<Mains>(i);
}

// Serves both clicks and crackle. Both members go through required, so the defaults in the struct
// are no fallback for one left out. Only the type is checked here; ranges are the business of
// repair_validate.
JsonResult<Detector> read_detector(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct Detector", {"on", "sensitivity"}));
  Detector d;
  ZV_TRY_ASSIGN(d.on, r.required("on", json_bool));
  ZV_TRY_ASSIGN(d.sensitivity, r.required("sensitivity", json_f32));
  return d;
}

JsonResult<Hum> read_hum(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct Hum", {"on", "mains", "harmonics"}));
  Hum h;
  ZV_TRY_ASSIGN(h.on, r.required("on", json_bool));
  ZV_TRY_ASSIGN(h.mains, r.required("mains", read_mains));
  // Read as u8 to match the field's width, so the assignment cannot narrow.
  ZV_TRY_ASSIGN(h.harmonics, r.required("harmonics", json_u8));
  return h;
}

JsonResult<Rumble> read_rumble(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct Rumble", {"on", "cutoffHz"}));
  Rumble x;
  ZV_TRY_ASSIGN(x.on, r.required("on", json_bool));
  ZV_TRY_ASSIGN(x.cutoff_hz, r.required("cutoffHz", json_f32));
  return x;
}

JsonResult<Noise> read_noise(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct Noise", {"on", "reductionDb", "sensitivity"}));
  Noise n;
  ZV_TRY_ASSIGN(n.on, r.required("on", json_bool));
  ZV_TRY_ASSIGN(n.reduction_db, r.required("reductionDb", json_f32));
  ZV_TRY_ASSIGN(n.sensitivity, r.required("sensitivity", json_f32));
  return n;
}

JsonResult<Hiss> read_hiss(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct Hiss", {"on", "reductionDb", "fromHz"}));
  Hiss h;
  ZV_TRY_ASSIGN(h.on, r.required("on", json_bool));
  ZV_TRY_ASSIGN(h.reduction_db, r.required("reductionDb", json_f32));
  ZV_TRY_ASSIGN(h.from_hz, r.required("fromHz", json_f32));
  return h;
}

// The length is settled before either element is read, so indexing 0 and 1 below stays within the
// array. Whether start comes before end is not checked here.
JsonResult<std::pair<double, double>> read_pair(const JsonValue& v, JsonSource form) {
  if (!v.is_array()) return Err{json_invalid_type(v, kPair)};
  if (v.size() > 2) {
    // The same surplus is reported in two ways. For three elements from text, the error points at
    // the third, where the pair should have closed; from a value, it gives the length, 3.
    if (form == JsonSource::Text) return Err{json_error_at(v.as_array()[2], "trailing characters")};
    return Err{json_invalid_length(v.size(), "fewer elements in array", v)};
  }
  if (v.size() < 2) return Err{json_invalid_length(v.size(), kPair, v)};
  ZV_TRY_ASSIGN(double start, json_f64(v.as_array()[0]));
  ZV_TRY_ASSIGN(double end, json_f64(v.as_array()[1]));
  return std::pair{start, end};
}

JsonResult<RepairSettings> read_settings(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r,
                json_record_open(v, form, "struct RepairSettings",
                                 {"clicks", "crackle", "hum", "rumble", "noise", "hiss", "noiseSample"}));
  // A nested reader takes the value and the form, while required passes the value alone. This
  // binds the form, by copy, and returns a reader of one argument.
  auto with = [form](auto read) { return [form, read](const JsonValue& x) { return read(x, form); }; };
  RepairSettings s;
  ZV_TRY_ASSIGN(s.clicks, r.required("clicks", with(read_detector)));
  ZV_TRY_ASSIGN(s.crackle, r.required("crackle", with(read_detector)));
  ZV_TRY_ASSIGN(s.hum, r.required("hum", with(read_hum)));
  ZV_TRY_ASSIGN(s.rumble, r.required("rumble", with(read_rumble)));
  ZV_TRY_ASSIGN(s.noise, r.required("noise", with(read_noise)));
  ZV_TRY_ASSIGN(s.hiss, r.required("hiss", with(read_hiss)));
  using Pair = std::pair<double, double>;
  // Goes through optional because repair_settings_to_json writes a missing sample as null, and
  // that has to read back as no sample.
  ZV_TRY_ASSIGN(s.noise_sample, r.optional<Pair>("noiseSample", with(read_pair)));
  return s;
}

// The three measured values are optional here because stats_json writes null for the ones that are
// not set; the counts and the noHum flag are written in every record.
JsonResult<RepairStats> read_stats(const JsonValue& v, JsonSource form) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, form, "struct RepairStats",
                                         {"clicks", "crackle", "mains", "noHum", "noiseDb", "removedDb"}));
  RepairStats s;
  ZV_TRY_ASSIGN(s.clicks, r.required("clicks", json_u64));
  ZV_TRY_ASSIGN(s.crackle, r.required("crackle", json_u64));
  ZV_TRY_ASSIGN(s.mains, r.optional<float>("mains", json_f32));
  ZV_TRY_ASSIGN(s.no_hum, r.required("noHum", json_bool));
  ZV_TRY_ASSIGN(s.noise_db, r.optional<float>("noiseDb", json_f32));
  ZV_TRY_ASSIGN(s.removed_db, r.optional<float>("removedDb", json_f32));
  return s;
}

JsonResult<RepairResult> read_result(const JsonValue& v) {
  // Fixed, as a result is read from text only. Being constexpr, it can be used in the lambdas
  // below without a capture.
  constexpr JsonSource form = JsonSource::Text;
  // An array of the first eight fields is the one short form accepted: `dir` then reads as empty.
  const bool without_dir = v.is_array() && v.size() == 8;
  // The list of names has to fit the shape of the input: an array of eight is opened without
  // "dir", while an object or an array of any other length is opened with all nine names.
  auto opened = without_dir ? json_record_open(v, form, "struct RepairResult",
                                               {"sourceSha256", "sourceName", "sourcePath", "settings",
                                                "stats", "sampleRate", "frames", "createdAt"})
                            : json_record_open(v, form, "struct RepairResult",
                                               {"sourceSha256", "sourceName", "sourcePath", "settings",
                                                "stats", "sampleRate", "frames", "createdAt", "dir"});
  ZV_TRY_ASSIGN(auto r, std::move(opened));
  RepairResult out;
  ZV_TRY_ASSIGN(out.source_sha256, r.required("sourceSha256", json_sha256));
  ZV_TRY_ASSIGN(out.source_name, r.required("sourceName", json_string));
  ZV_TRY_ASSIGN(out.source_path, r.required("sourcePath", json_string));
  ZV_TRY_ASSIGN(out.settings,
                r.required("settings", [](const JsonValue& x) { return read_settings(x, form); }));
  ZV_TRY_ASSIGN(out.stats, r.required("stats", [](const JsonValue& x) { return read_stats(x, form); }));
  ZV_TRY_ASSIGN(out.sample_rate, r.required("sampleRate", json_u32));
  ZV_TRY_ASSIGN(out.frames, r.required("frames", json_u64));
  ZV_TRY_ASSIGN(out.created_at, r.required("createdAt", json_i64));
  // Looked up with get, so a record without the member keeps the empty string instead of failing.
  // repair_read_run replaces the value with the real folder anyway.
  if (const JsonValue* dir = r.get("dir")) {
    ZV_TRY_ASSIGN(out.dir, json_string(*dir));  // null is refused like any null text
  }
  return out;
}

JsonValue detector_json(const Detector& d) {
  JsonValue o = JsonValue::object();
  o.append_member("on", d.on);
  o.append_member("sensitivity", d.sensitivity);
  return o;
}

// An unset optional still gets its member, with null as the value, so the six keys are present in
// every record.
JsonValue stats_json(const RepairStats& s) {
  JsonValue o = JsonValue::object();
  o.append_member("clicks", s.clicks);
  o.append_member("crackle", s.crackle);
  o.append_member("mains", JsonValue::opt(s.mains));
  o.append_member("noHum", s.no_hum);
  o.append_member("noiseDb", JsonValue::opt(s.noise_db));
  o.append_member("removedDb", JsonValue::opt(s.removed_db));
  return o;
}

// The order of these calls is the order of the members in repair.json. It matches the names listed
// in read_result, so keep the two in step when a field is added.
JsonValue result_json(const RepairResult& r) {
  JsonValue o = JsonValue::object();
  o.append_member("sourceSha256", r.source_sha256);
  o.append_member("sourceName", r.source_name);
  o.append_member("sourcePath", r.source_path);
  o.append_member("settings", repair_settings_to_json(r.settings));
  o.append_member("stats", stats_json(r.stats));
  o.append_member("sampleRate", r.sample_rate);
  o.append_member("frames", r.frames);
  o.append_member("createdAt", r.created_at);
  o.append_member("dir", r.dir);
  return o;
}

// Job parameters: objects sorted by key, every float a finite f64 (an f32 widened exactly) or null.
JsonValue param_value(const JsonValue& v) {
  // Widening changes no value but shows more digits: 0.5f stays 0.5, while 0.1f becomes
  // 0.10000000149011612. JSON has no infinity or NaN, hence the null.
  if (v.is_float()) {
    const double d = v.as_double();
    return std::isfinite(d) ? JsonValue(d) : JsonValue();
  }
  if (v.is_array()) {
    JsonValue out = JsonValue::array();
    for (const auto& e : v.as_array()) out.push(param_value(e));
    return out;
  }
  // Strings, booleans, integers and null pass through unchanged.
  if (!v.is_object()) return v;
  // Pointers are sorted rather than members, which leaves v untouched and copies no values. The
  // sort is stable so that a repeated key keeps its last value last. The settings come out as
  // clicks, crackle, hiss, hum, noise, noiseSample, rumble.
  std::vector<const JsonMember*> members;
  for (const auto& m : v.as_object()) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  JsonValue out = JsonValue::object();
  for (const JsonMember* m : members) out.append_member(m->key, param_value(m->value));
  return out;
}

}  // namespace

// The enumerator must be one of the three declared, since the index is not checked. The view
// points at a string literal, so it stays valid for the life of the program.
std::string_view mains_name(Mains m) {
  return kMainsNames[static_cast<std::size_t>(m)];
}

// Used for the result text and for the job parameters alike. A new setting has to be added here
// and in read_settings under the same key, or it will not survive the round trip.
JsonValue repair_settings_to_json(const RepairSettings& s) {
  JsonValue o = JsonValue::object();
  o.append_member("clicks", detector_json(s.clicks));
  o.append_member("crackle", detector_json(s.crackle));
  JsonValue hum = JsonValue::object();
  hum.append_member("on", s.hum.on);
  hum.append_member("mains", mains_name(s.hum.mains));
  hum.append_member("harmonics", s.hum.harmonics);
  o.append_member("hum", std::move(hum));
  JsonValue rumble = JsonValue::object();
  rumble.append_member("on", s.rumble.on);
  rumble.append_member("cutoffHz", s.rumble.cutoff_hz);
  o.append_member("rumble", std::move(rumble));
  JsonValue noise = JsonValue::object();
  noise.append_member("on", s.noise.on);
  noise.append_member("reductionDb", s.noise.reduction_db);
  noise.append_member("sensitivity", s.noise.sensitivity);
  o.append_member("noise", std::move(noise));
  JsonValue hiss = JsonValue::object();
  hiss.append_member("on", s.hiss.on);
  hiss.append_member("reductionDb", s.hiss.reduction_db);
  hiss.append_member("fromHz", s.hiss.from_hz);
  o.append_member("hiss", std::move(hiss));
  // A sample from 1.5 to 3 seconds becomes a two-element array, start first, which is the shape
  // read_pair expects.
  if (s.noise_sample) {
    o.append_member("noiseSample",
                    JsonValue::Array{JsonValue(s.noise_sample->first), JsonValue(s.noise_sample->second)});
  } else {
    o.append_member("noiseSample", JsonValue());
  }
  return o;
}

std::string repair_result_serialize(const RepairResult& r) {
  return json_write(result_json(r));
}

std::string repair_result_serialize_pretty(const RepairResult& r) {
  return json_write_pretty(result_json(r));
}

JsonValue repair_request_to_value(const RepairRequest& r) {
  JsonValue o = JsonValue::object();
  o.append_member("path", r.path);
  o.append_member("sha256", r.sha256);
  o.append_member("name", r.name);
  o.append_member("settings", repair_settings_to_json(r.settings));
  // Applied once to the finished tree, so the nested settings are sorted too. The top level
  // becomes name, path, settings, sha256.
  return param_value(o);
}

JsonResult<RepairResult> repair_result_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return read_result(v);
}

JsonResult<RepairSettings> repair_settings_from_value(const JsonValue& v) {
  return read_settings(v, JsonSource::Value);
}

// Reads what repair_request_to_value stored. The order of the keys does not matter here, as each
// member is looked up by name.
JsonResult<RepairRequest> repair_request_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Value, "struct RepairRequest",
                                         {"path", "sha256", "name", "settings"}));
  RepairRequest out;
  ZV_TRY_ASSIGN(out.path, r.required("path", json_string));
  ZV_TRY_ASSIGN(out.sha256, r.required("sha256", json_sha256));
  ZV_TRY_ASSIGN(out.name, r.required("name", json_string));
  ZV_TRY_ASSIGN(out.settings, r.required("settings", [](const JsonValue& x) {
    return read_settings(x, JsonSource::Value);
  }));
  return out;
}

}  // namespace zv
