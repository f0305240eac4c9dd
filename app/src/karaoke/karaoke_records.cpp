/*
 * Converts the karaoke job parameters and the prepared analysis between JSON values and C++
 * records. The record readers open a value against its list of field names, then take the fields
 * one after another and return at the first that does not fit, so a caller gets a full record or
 * one error. Job parameters arrive as values already parsed, while the analysis is parsed here
 * from text, and that difference is handed down to its words. The writers build a JSON value key
 * by key, and the two analysis serializers differ only in layout.
 */
#include "app/src/karaoke/karaoke_records.h"

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::karaoke {
namespace {

JsonResult<Word> word_from(const JsonValue& v, JsonSource source) {
  ZV_TRY_ASSIGN(auto r, json_record_open(v, source, "struct Word", {"w", "s", "e"}));
  Word w;
  ZV_TRY_ASSIGN(w.w, r.required("w", json_string));
  ZV_TRY_ASSIGN(w.s, r.required("s", json_f64));
  ZV_TRY_ASSIGN(w.e, r.required("e", json_f64));
  return w;
}

// One word that does not read refuses the whole list. The source is captured by value, so that
// every element is opened as the same kind of input as the record around it.
JsonResult<std::vector<Word>> words_from(const JsonValue& v, JsonSource source) {
  return json_array_of<Word>(v, [source](const JsonValue& e) { return word_from(e, source); });
}

JsonValue word_to_value(const Word& w) {
  JsonValue o = JsonValue::object();
  o.set("w", w.w);
  o.set("s", w.s);
  o.set("e", w.e);
  return o;
}

}  // namespace

JsonResult<AnalyzeRequest> analyze_request_from_value(const JsonValue& v) {
  // The field list has to stay in step with the reads below and with the keys that
  // analyze_request_to_value writes, because a stored job is read back through here for its retry.
  ZV_TRY_ASSIGN(auto r, json_record_open(
                            v, JsonSource::Value, "struct AnalyzeRequest",
                            {"path", "sha256", "name", "durationMs", "separation", "whisper", "language"}));
  AnalyzeRequest q;
  ZV_TRY_ASSIGN(q.path, r.required("path", json_string));
  ZV_TRY_ASSIGN(q.sha256, r.required("sha256", json_sha256));
  ZV_TRY_ASSIGN(q.name, r.required("name", json_string));
  ZV_TRY_ASSIGN(q.duration_ms, r.required("durationMs", json_i64));
  ZV_TRY_ASSIGN(q.separation, r.required("separation", json_string));
  ZV_TRY_ASSIGN(q.whisper, r.required("whisper", json_string));
  // The one field that may be missing; the others are required.
  ZV_TRY_ASSIGN(q.language, r.optional<std::string>("language", json_string));
  return q;
}

// Takes the request as an object or as an array of 7 to 9 elements, where only tempo and vocals,
// the last two, may be left off. An array of 6 or of 10 is refused before the record is opened.
JsonResult<RenderRequest> render_request_from_value(const JsonValue& v) {
  constexpr std::size_t kFields = 9;
  constexpr std::size_t kLeast = 7;
  // A short array is named against the full record, as everywhere else.
  if (v.is_array() && v.size() < kLeast) {
    return zv::Err{json_invalid_length(v.size(), "struct RenderRequest with 9 elements", v)};
  }
  if (v.is_array() && v.size() > kFields) {
    return zv::Err{json_invalid_length(v.size(), "fewer elements in array", v)};
  }
  // With the minimum at 7, an array that ends at c1 opens and keeps tempo 1.0 and vocals 0.0; one
  // of 8 elements sets tempo and still leaves vocals at 0.0.
  ZV_TRY_ASSIGN(auto r,
                JsonRecord::open(v, "struct RenderRequest",
                                 {"sha256", "ass", "out", "width", "height", "c0", "c1", "tempo", "vocals"},
                                 JsonRecordOptions{.last_value_wins = true, .min_elements = kLeast}));
  RenderRequest q;
  // Defaults apply to a missing key only: an explicit null is refused.
  if (const JsonValue* s = r.get("sha256")) {
    ZV_TRY_ASSIGN(q.sha256, json_sha256(*s));
  }
  // A missing hash is let through above, but these six fields have no default and refuse the
  // request when they are missing.
  ZV_TRY_ASSIGN(q.ass, r.required("ass", json_path_text));
  ZV_TRY_ASSIGN(q.out, r.required("out", json_path_text));
  ZV_TRY_ASSIGN(q.width, r.required("width", json_u32));
  ZV_TRY_ASSIGN(q.height, r.required("height", json_u32));
  ZV_TRY_ASSIGN(q.c0, r.required("c0", json_string));
  ZV_TRY_ASSIGN(q.c1, r.required("c1", json_string));
  if (const JsonValue* t = r.get("tempo")) {
    ZV_TRY_ASSIGN(q.tempo, json_f64(*t));
  }
  if (const JsonValue* l = r.get("vocals")) {
    ZV_TRY_ASSIGN(q.vocals, json_f64(*l));
  }
  return q;
}

JsonResult<std::vector<Word>> words_from_value(const JsonValue& v) {
  return words_from(v, JsonSource::Value);
}

JsonResult<Analysis> analysis_from_json(std::string_view bytes) {
  // The parsed value stays alive in this function while the record is read; the fields are copied
  // or converted into the Analysis.
  ZV_TRY_ASSIGN(JsonValue v, json_parse(bytes));
  ZV_TRY_ASSIGN(auto r, json_record_open(v, JsonSource::Text, "struct Analysis",
                                         {"sourceSha256", "model", "language", "words", "durationS", "device",
                                          "createdAt"}));
  Analysis a;
  ZV_TRY_ASSIGN(a.source_sha256, r.required("sourceSha256", json_sha256));
  ZV_TRY_ASSIGN(a.model, r.required("model", json_string));
  ZV_TRY_ASSIGN(a.language, r.optional<std::string>("language", json_string));
  ZV_TRY_ASSIGN(a.words,
                r.required("words", [](const JsonValue& w) { return words_from(w, JsonSource::Text); }));
  ZV_TRY_ASSIGN(a.duration_s, r.required("durationS", json_f64));
  ZV_TRY_ASSIGN(a.device, r.required("device", json_string));
  ZV_TRY_ASSIGN(a.created_at, r.required("createdAt", json_i64));
  return a;
}

// The calls follow the sorted order of the keys, not the order of the struct, so a new field goes
// in at its sorted place and also into the reader's list.
JsonValue analyze_request_to_value(const AnalyzeRequest& r) {
  JsonValue o = JsonValue::object();
  o.set("durationMs", r.duration_ms);
  o.set("language", JsonValue::opt(r.language));
  o.set("name", r.name);
  o.set("path", r.path);
  o.set("separation", r.separation);
  o.set("sha256", r.sha256);
  o.set("whisper", r.whisper);
  return o;
}

JsonValue render_request_to_value(const RenderRequest& r) {
  JsonValue o = JsonValue::object();
  o.set("ass", r.ass);
  o.set("c0", r.c0);
  o.set("c1", r.c1);
  o.set("height", r.height);
  o.set("out", r.out);
  // Written even when empty.
  o.set("sha256", r.sha256);
  o.set("tempo", r.tempo);
  o.set("vocals", r.vocals);
  o.set("width", r.width);
  return o;
}

JsonValue analysis_to_value(const Analysis& a) {
  JsonValue o = JsonValue::object();
  o.set("sourceSha256", a.source_sha256);
  o.set("model", a.model);
  o.set("language", JsonValue::opt(a.language));
  JsonValue words = JsonValue::array();
  // Keeps the words in their stored order; an analysis without words gives an empty array, not a
  // missing key, which the reader would refuse.
  for (const auto& w : a.words) words.push(word_to_value(w));
  o.set("words", std::move(words));
  o.set("durationS", a.duration_s);
  o.set("device", a.device);
  o.set("createdAt", a.created_at);
  return o;
}

std::string analysis_serialize_pretty(const Analysis& a) {
  return json_write_pretty(analysis_to_value(a), 2);
}

std::string analysis_serialize(const Analysis& a) {
  return json_write(analysis_to_value(a));
}

}  // namespace zv::karaoke
