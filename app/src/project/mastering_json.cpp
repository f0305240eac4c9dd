/*
 * Converts the mastering settings to and from JSON, one small reader per nested record. Each
 * reader opens its record with the list of keys, then reads the fields one by one and returns at
 * the first error, so a half-filled record never gets out. The writer builds the inner records
 * first and moves them into the outer one. Reading checks shape and type only; ranges are a
 * separate question, answered by mastering_validate.
 */
#include "app/src/project/mastering_json.h"

#include <array>

#include "app/src/project/record_json.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

using dsp::BandKind;

// The position in this table is the numeric value of BandKind, for reading and writing alike:
// "peak" at index 2 stands for the enumerator of value 2. A change of order in either one must be
// made in both.
constexpr std::array<std::string_view, 5> kBandKinds = {"lowCut", "lowShelf", "peak", "highShelf", "highCut"};

JsonResult<BandKind> read_kind(const JsonValue& v) {
  // Text outside the table ends here as an error, so the cast below gets an index from 0 to 4.
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kBandKinds));
  return static_cast<BandKind>(i);
}

JsonResult<dsp::Band> read_band(const JsonValue& v) {
  // The key list, the reads below and band_json keep the same field order. The array form carries
  // no keys, so there only the position tells one field from another.
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Band", {"on", "kind", "freq", "gainDb", "q"}));
  dsp::Band b;
  ZV_TRY_ASSIGN(b.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(b.kind, record_field(r, "kind", read_kind));
  ZV_TRY_ASSIGN(b.freq, record_field(r, "freq", json_f32));
  ZV_TRY_ASSIGN(b.gainDb, record_field(r, "gainDb", json_f32));
  ZV_TRY_ASSIGN(b.q, record_field(r, "q", json_f32));
  return b;
}

JsonResult<std::array<dsp::Band, 5>> read_eq(const JsonValue& v) {
  if (!v.is_array()) return zv::Err{json_invalid_type(v, "an array of 5 bands")};
  // The length is settled before any element is read, which keeps the fixed index loop below
  // within the array.
  if (v.size() != 5) return zv::Err{json_invalid_length(v.size(), "an array of 5 bands", v)};
  std::array<dsp::Band, 5> eq;
  for (std::size_t i = 0; i < 5; ++i) {
    auto b = read_band(v.as_array()[i]);
    // The element's index goes into the error: a fault in the third band is reported with index 2.
    if (!b.ok()) return zv::Err{json_in_element(std::move(b).error(), i)};
    eq[i] = b.value();
  }
  return eq;
}

// A number of any size that JSON can hold passes here; whether a ratio or a time is acceptable
// shows only in mastering_validate.
JsonResult<dsp::Compressor> read_compressor(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Compressor",
                                    {"on", "thresholdDb", "ratio", "attackMs", "releaseMs", "makeupDb"}));
  dsp::Compressor c;
  ZV_TRY_ASSIGN(c.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(c.thresholdDb, record_field(r, "thresholdDb", json_f32));
  ZV_TRY_ASSIGN(c.ratio, record_field(r, "ratio", json_f32));
  ZV_TRY_ASSIGN(c.attackMs, record_field(r, "attackMs", json_f32));
  ZV_TRY_ASSIGN(c.releaseMs, record_field(r, "releaseMs", json_f32));
  ZV_TRY_ASSIGN(c.makeupDb, record_field(r, "makeupDb", json_f32));
  return c;
}

JsonResult<dsp::Saturation> read_saturation(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Saturation", {"on", "driveDb", "mix"}));
  dsp::Saturation s;
  ZV_TRY_ASSIGN(s.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(s.driveDb, record_field(r, "driveDb", json_f32));
  ZV_TRY_ASSIGN(s.mix, record_field(r, "mix", json_f32));
  return s;
}

JsonResult<dsp::Delay> read_delay(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Delay", {"on", "timeMs", "feedback", "mix"}));
  dsp::Delay d;
  ZV_TRY_ASSIGN(d.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(d.timeMs, record_field(r, "timeMs", json_f32));
  ZV_TRY_ASSIGN(d.feedback, record_field(r, "feedback", json_f32));
  ZV_TRY_ASSIGN(d.mix, record_field(r, "mix", json_f32));
  return d;
}

JsonResult<dsp::Reverb> read_reverb(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Reverb", {"on", "size", "damping", "mix"}));
  dsp::Reverb rv;
  ZV_TRY_ASSIGN(rv.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(rv.size, record_field(r, "size", json_f32));
  ZV_TRY_ASSIGN(rv.damping, record_field(r, "damping", json_f32));
  ZV_TRY_ASSIGN(rv.mix, record_field(r, "mix", json_f32));
  return rv;
}

// All three keys must be present, so the limiter's defaults, which have it on, never fill in for a
// missing "on".
JsonResult<dsp::Limiter> read_limiter(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Limiter", {"on", "ceilingDb", "releaseMs"}));
  dsp::Limiter l;
  ZV_TRY_ASSIGN(l.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(l.ceilingDb, record_field(r, "ceilingDb", json_f32));
  ZV_TRY_ASSIGN(l.releaseMs, record_field(r, "releaseMs", json_f32));
  return l;
}

JsonValue band_json(const dsp::Band& b, JsonForm form) {
  // The count given to each writer equals the number of fields put into it, here on, kind, freq,
  // gainDb and q. Adding a field means changing the count, the reader's key list and its reads
  // together.
  RecordWriter w(form, 5);
  // The remainder keeps the index inside the table whatever the enum holds: a value of 7 would be
  // written as index 2, "peak".
  w.put("on", b.on).put("kind", kBandKinds[static_cast<std::size_t>(b.kind) % kBandKinds.size()]);
  w.f32("freq", b.freq).f32("gainDb", b.gainDb).f32("q", b.q);
  return std::move(w).done();
}

}  // namespace

// Holds no limits of its own: it compares the record with its sanitized copy, so a range changed
// in the sanitizer changes here too.
bool mastering_validate(const dsp::Mastering& m) {
  return dsp::mastering_sanitize(m) == m;  // == on floats: -0 equals 0, a NaN equals nothing
}

JsonResult<dsp::Mastering> mastering_from_json(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, record_open(v, "struct Mastering",
                                    {"on", "eq", "compressor", "saturation", "width", "delay", "reverb",
                                     "gainDb", "limiter"}));
  // Starts as the default chain, but each of the nine fields is overwritten before the record is
  // returned.
  dsp::Mastering m;
  ZV_TRY_ASSIGN(m.on, record_field(r, "on", json_bool));
  ZV_TRY_ASSIGN(m.eq, record_field(r, "eq", read_eq));
  ZV_TRY_ASSIGN(m.compressor, record_field(r, "compressor", read_compressor));
  ZV_TRY_ASSIGN(m.saturation, record_field(r, "saturation", read_saturation));
  ZV_TRY_ASSIGN(m.width, record_field(r, "width", json_f32));
  ZV_TRY_ASSIGN(m.delay, record_field(r, "delay", read_delay));
  ZV_TRY_ASSIGN(m.reverb, record_field(r, "reverb", read_reverb));
  ZV_TRY_ASSIGN(m.gainDb, record_field(r, "gainDb", json_f32));
  ZV_TRY_ASSIGN(m.limiter, record_field(r, "limiter", read_limiter));
  return m;
}

JsonValue mastering_json(const dsp::Mastering& m, JsonForm form) {
  JsonValue eq = JsonValue::array();
  eq.as_array().reserve(m.eq.size());
  // Bands are written in array order without an index; read_eq puts them back by position.
  for (const auto& b : m.eq) eq.push(band_json(b, form));

  RecordWriter c(form, 6);
  c.put("on", m.compressor.on).f32("thresholdDb", m.compressor.thresholdDb).f32("ratio", m.compressor.ratio);
  c.f32("attackMs", m.compressor.attackMs).f32("releaseMs", m.compressor.releaseMs);
  c.f32("makeupDb", m.compressor.makeupDb);
  RecordWriter s(form, 3);
  s.put("on", m.saturation.on).f32("driveDb", m.saturation.driveDb).f32("mix", m.saturation.mix);
  RecordWriter d(form, 4);
  d.put("on", m.delay.on).f32("timeMs", m.delay.timeMs).f32("feedback", m.delay.feedback);
  d.f32("mix", m.delay.mix);
  RecordWriter rv(form, 4);
  rv.put("on", m.reverb.on).f32("size", m.reverb.size).f32("damping", m.reverb.damping);
  rv.f32("mix", m.reverb.mix);
  RecordWriter l(form, 3);
  l.put("on", m.limiter.on).f32("ceilingDb", m.limiter.ceilingDb).f32("releaseMs", m.limiter.releaseMs);

  RecordWriter w(form, 9);
  // The inner writers are finished and moved from here, so they must not be used after this point.
  w.put("on", m.on).put("eq", std::move(eq)).put("compressor", std::move(c).done());
  w.put("saturation", std::move(s).done()).f32("width", m.width).put("delay", std::move(d).done());
  w.put("reverb", std::move(rv).done()).f32("gainDb", m.gainDb).put("limiter", std::move(l).done());
  return std::move(w).done();
}

std::string mastering_serialize_compact(const dsp::Mastering& m) {
  // Uses the FieldOrder form, where mastering_to_value uses Generic.
  return json_write(mastering_json(m, JsonForm::FieldOrder));
}

}  // namespace zv
