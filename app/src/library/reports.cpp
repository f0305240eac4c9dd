/*
 * Converts the chord, music and note reports between their structs and JSON text. Reading parses
 * the text, then builds the struct field by field and stops at the first error, so a caller gets a
 * whole report or none. Writing builds a JSON tree and prints it. Both directions share the key
 * names and the two name tables, so a key or a name changed on one side has to change on the
 * other.
 */
#include "app/src/library/reports.h"

#include <array>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {

namespace {

// A segment holds an index into this table while the JSON holds the name: 4 stands for "m7".
// Reordering the table changes what indices already in memory or set elsewhere mean, though not
// what stored files say.
constexpr std::array<std::string_view, 7> kQualities = {"maj", "min", "7", "maj7", "m7", "dim", "sus4"};
// Same scheme for section roles: index 2 is written and read as "chorus".
constexpr std::array<std::string_view, 5> kRoles = {"intro", "verse", "chorus", "bridge", "outro"};

template <typename T>
JsonValue opt_num(const std::optional<T>& v) {
  // An absent value becomes an explicit null, so the key stays present in the output.
  return v ? JsonValue(*v) : JsonValue();
}

// An enumeration value is one of its names, exactly as listed, and nothing else.
template <std::size_t N>
JsonResult<std::uint8_t> exact_enum(const JsonValue& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return Err{json_invalid_type(v, "a string")};
  // The answer is the position in the table, which has to fit in 8 bits: "dim" among the qualities
  // gives 5, while "Dim" matches nothing and falls through to the error below.
  for (std::size_t i = 0; i < N; ++i)
    if (v.as_string() == names[i]) return static_cast<std::uint8_t>(i);
  // The error carries the list of accepted names along with the refused one.
  return Err{json_unknown_variant(v.as_string(), names, v)};
}

template <typename T, typename F>
JsonResult<std::vector<T>> array_of(const JsonValue& v, F&& f) {
  return json_array_of<T>(v, std::forward<F>(f));
}

// Reads one element of a list with gaps. A null is a valid element meaning "no value", while any
// other value has to be a number or the whole list fails.
JsonResult<std::optional<float>> nullable_f32(const JsonValue& v) {
  if (v.is_null()) return std::optional<float>{};
  ZV_TRY_ASSIGN(float f, json_f32(v));
  return std::optional<float>{f};
}

// Gaps are written as null instead of being skipped, because an element's position carries its
// meaning: {-12.5, none, -9} becomes [-12.5, null, -9], and nullable_f32 reads it back at the same
// places.
JsonValue f32_list(const std::vector<std::optional<float>>& v) {
  JsonValue a = JsonValue::array();
  for (const auto& x : v) a.push(opt_num(x));
  return a;
}

// ---- chord chart

JsonResult<ReportChordSegment> read_segment(const JsonValue& v) {
  // The key list given here has to match the keys read below and those written by
  // chord_chart_to_json; a new field is added in all three places.
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct ChordSegment", {"start", "end", "root", "quality"}));
  ReportChordSegment s;
  ZV_TRY_ASSIGN(s.start, r.required("start", json_f64));
  ZV_TRY_ASSIGN(s.end, r.required("end", json_f64));
  ZV_TRY_ASSIGN(s.root, r.optional<std::uint8_t>("root", json_u8));
  // Held as an index into kQualities. An unknown name is an error that fails the whole chart, not
  // a segment without a quality.
  ZV_TRY_ASSIGN(s.quality, r.optional<std::uint8_t>(
                               "quality", [](const JsonValue& q) { return exact_enum(q, kQualities); }));
  return s;
}

JsonResult<ChordChart> read_chords(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r,
                JsonRecord::open(v, "struct ChordChart", {"format", "duration", "segments", "analyzedAt"}));
  ChordChart c;
  // Only read here, not compared with the current format. The caller that loads a stored chart
  // makes that check after the parse.
  ZV_TRY_ASSIGN(c.format, r.required("format", json_u32));
  ZV_TRY_ASSIGN(c.duration, r.required("duration", json_f64));
  // One bad segment fails the list and with it the chart; none is dropped silently.
  ZV_TRY_ASSIGN(c.segments, r.required("segments", [](const JsonValue& a) {
    return array_of<ReportChordSegment>(a, read_segment);
  }));
  ZV_TRY_ASSIGN(c.analyzed_at, r.required("analyzedAt", json_i64));
  return c;
}

// ---- music report

JsonResult<TempoPoint> read_point(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct TempoPoint", {"time", "bpm"}));
  TempoPoint p;
  ZV_TRY_ASSIGN(p.time, r.required("time", json_f64));
  // A point may have a time and no tempo, so code using the list has to handle an empty bpm.
  ZV_TRY_ASSIGN(p.bpm, r.optional<double>("bpm", json_f64));
  return p;
}

JsonResult<TempoChange> read_change(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct TempoChange", {"time", "from", "to"}));
  TempoChange c;
  ZV_TRY_ASSIGN(c.time, r.required("time", json_f64));
  // Either side of a change may be empty, each independently of the other.
  ZV_TRY_ASSIGN(c.from, r.optional<double>("from", json_f64));
  ZV_TRY_ASSIGN(c.to, r.optional<double>("to", json_f64));
  return c;
}

JsonResult<MusicSection> read_section(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct MusicSection", {"start", "end", "part", "role"}));
  MusicSection s;
  ZV_TRY_ASSIGN(s.start, r.required("start", json_f64));
  ZV_TRY_ASSIGN(s.end, r.required("end", json_f64));
  ZV_TRY_ASSIGN(s.part, r.required("part", json_u8));
  // Absent when the section has a part number but no named role; a name outside kRoles fails the
  // report.
  ZV_TRY_ASSIGN(s.role,
                r.optional<std::uint8_t>("role", [](const JsonValue& q) { return exact_enum(q, kRoles); }));
  return s;
}

JsonResult<SpectrumSummary> read_spectrum(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r,
                JsonRecord::open(v, "struct SpectrumSummary",
                                 {"bandsDb", "low", "mid", "high", "centroidHz", "upperHz", "sharpCutoff"}));
  SpectrumSummary s;
  // The number of bands is not checked here, and single bands may be null, so a user of the list
  // goes by its actual size.
  ZV_TRY_ASSIGN(s.bands_db, r.required("bandsDb", [](const JsonValue& a) {
    return array_of<std::optional<float>>(a, nullable_f32);
  }));
  ZV_TRY_ASSIGN(s.low, r.required("low", json_f32));
  ZV_TRY_ASSIGN(s.mid, r.required("mid", json_f32));
  ZV_TRY_ASSIGN(s.high, r.required("high", json_f32));
  ZV_TRY_ASSIGN(s.centroid_hz, r.required("centroidHz", json_f32));
  ZV_TRY_ASSIGN(s.upper_hz, r.required("upperHz", json_f32));
  ZV_TRY_ASSIGN(s.sharp_cutoff, r.required("sharpCutoff", json_bool));
  return s;
}

JsonResult<DynamicsSummary> read_dynamics(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct DynamicsSummary",
                                         {"integrated", "rangeLu", "truePeakDb", "samplePeakDb", "rmsDb",
                                          "crestDb", "loudness"}));
  DynamicsSummary d;
  // Loudness and range may be missing from a report, unlike the peak, RMS and crest figures below,
  // which have to be present as numbers.
  ZV_TRY_ASSIGN(d.integrated, r.optional<double>("integrated", json_f64));
  ZV_TRY_ASSIGN(d.range_lu, r.optional<double>("rangeLu", json_f64));
  ZV_TRY_ASSIGN(d.true_peak_db, r.required("truePeakDb", json_f64));
  ZV_TRY_ASSIGN(d.sample_peak_db, r.required("samplePeakDb", json_f64));
  ZV_TRY_ASSIGN(d.rms_db, r.required("rmsDb", json_f64));
  ZV_TRY_ASSIGN(d.crest_db, r.required("crestDb", json_f64));
  ZV_TRY_ASSIGN(d.loudness, r.required("loudness", [](const JsonValue& a) {
    return array_of<std::optional<float>>(a, nullable_f32);
  }));
  return d;
}

JsonResult<MusicReport> read_music(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct MusicReport",
                                         {"format", "duration", "bpm", "key", "tempo", "changes", "sections",
                                          "spectrum", "dynamics", "analyzedAt"}));
  // Filled in step by step, but a failure at any field returns the error and discards what was
  // read so far.
  MusicReport m;
  ZV_TRY_ASSIGN(m.format, r.required("format", json_u32));
  ZV_TRY_ASSIGN(m.duration, r.required("duration", json_f64));
  ZV_TRY_ASSIGN(m.bpm, r.optional<double>("bpm", json_f64));
  ZV_TRY_ASSIGN(m.key, r.optional<std::uint8_t>("key", json_u8));
  ZV_TRY_ASSIGN(m.tempo,
                r.required("tempo", [](const JsonValue& a) { return array_of<TempoPoint>(a, read_point); }));
  ZV_TRY_ASSIGN(m.changes, r.required("changes", [](const JsonValue& a) {
    return array_of<TempoChange>(a, read_change);
  }));
  ZV_TRY_ASSIGN(m.sections, r.required("sections", [](const JsonValue& a) {
    return array_of<MusicSection>(a, read_section);
  }));
  // The nested object's reader is passed directly, as it has the same shape as the plain value
  // readers; its errors end the report as well.
  ZV_TRY_ASSIGN(m.spectrum, r.required("spectrum", read_spectrum));
  ZV_TRY_ASSIGN(m.dynamics, r.required("dynamics", read_dynamics));
  ZV_TRY_ASSIGN(m.analyzed_at, r.required("analyzedAt", json_i64));
  return m;
}

// ---- note chart

JsonResult<ReportNote> read_note(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct NoteEvent", {"start", "end", "pitch", "velocity"}));
  ReportNote n;
  ZV_TRY_ASSIGN(n.start, r.required("start", json_f64));
  ZV_TRY_ASSIGN(n.end, r.required("end", json_f64));
  // Pitch and velocity go through the 8-bit reader; no narrower range is applied here.
  ZV_TRY_ASSIGN(n.pitch, r.required("pitch", json_u8));
  ZV_TRY_ASSIGN(n.velocity, r.required("velocity", json_u8));
  return n;
}

JsonResult<NoteChart> read_notes(const JsonValue& v) {
  ZV_TRY_ASSIGN(auto r, JsonRecord::open(v, "struct NoteChart",
                                         {"format", "source", "duration", "notes", "analyzedAt"}));
  NoteChart c;
  ZV_TRY_ASSIGN(c.format, r.required("format", json_u32));
  // Any string is accepted: it is not compared with the stem name that led to the file.
  ZV_TRY_ASSIGN(c.source, r.required("source", json_string));
  ZV_TRY_ASSIGN(c.duration, r.required("duration", json_f64));
  ZV_TRY_ASSIGN(c.notes,
                r.required("notes", [](const JsonValue& a) { return array_of<ReportNote>(a, read_note); }));
  ZV_TRY_ASSIGN(c.analyzed_at, r.required("analyzedAt", json_i64));
  return c;
}

}  // namespace

JsonValue chord_chart_to_json(const ChordChart& c) {
  JsonValue segs = JsonValue::array();
  for (const auto& s : c.segments) {
    JsonValue o = JsonValue::object();
    o.set("start", s.start);
    o.set("end", s.end);
    o.set("root", s.root ? JsonValue(*s.root) : JsonValue());
    // The bound is tested before the table is indexed, so an index such as 9 is written as null
    // instead of reading past the seven names. Such a value is therefore lost on writing.
    o.set("quality",
          s.quality && *s.quality < kQualities.size() ? JsonValue(kQualities[*s.quality]) : JsonValue());
    segs.push(std::move(o));
  }
  JsonValue o = JsonValue::object();
  o.set("format", c.format);
  o.set("duration", c.duration);
  // Moved into the tree, so the local list must not be used after this line.
  o.set("segments", std::move(segs));
  o.set("analyzedAt", c.analyzed_at);
  return o;
}

// Builds the nested lists and objects first, then moves them into the outer object. The keys have
// to stay those read_music and its helpers ask for, or a report just written would not read back.
JsonValue music_report_to_json(const MusicReport& m) {
  JsonValue tempo = JsonValue::array();
  for (const auto& p : m.tempo) {
    JsonValue o = JsonValue::object();
    o.set("time", p.time);
    o.set("bpm", opt_num(p.bpm));
    tempo.push(std::move(o));
  }
  JsonValue changes = JsonValue::array();
  for (const auto& c : m.changes) {
    JsonValue o = JsonValue::object();
    o.set("time", c.time);
    o.set("from", opt_num(c.from));
    o.set("to", opt_num(c.to));
    changes.push(std::move(o));
  }
  JsonValue sections = JsonValue::array();
  for (const auto& s : m.sections) {
    JsonValue o = JsonValue::object();
    o.set("start", s.start);
    o.set("end", s.end);
    o.set("part", s.part);
    // Same guard as for chord qualities: a role index beyond the table is written as null.
    o.set("role", s.role && *s.role < kRoles.size() ? JsonValue(kRoles[*s.role]) : JsonValue());
    sections.push(std::move(o));
  }
  JsonValue spectrum = JsonValue::object();
  // The bands keep their count and order, gaps included.
  spectrum.set("bandsDb", f32_list(m.spectrum.bands_db));
  spectrum.set("low", m.spectrum.low);
  spectrum.set("mid", m.spectrum.mid);
  spectrum.set("high", m.spectrum.high);
  spectrum.set("centroidHz", m.spectrum.centroid_hz);
  spectrum.set("upperHz", m.spectrum.upper_hz);
  spectrum.set("sharpCutoff", m.spectrum.sharp_cutoff);
  JsonValue dyn = JsonValue::object();
  dyn.set("integrated", opt_num(m.dynamics.integrated));
  dyn.set("rangeLu", opt_num(m.dynamics.range_lu));
  dyn.set("truePeakDb", m.dynamics.true_peak_db);
  dyn.set("samplePeakDb", m.dynamics.sample_peak_db);
  dyn.set("rmsDb", m.dynamics.rms_db);
  dyn.set("crestDb", m.dynamics.crest_db);
  dyn.set("loudness", f32_list(m.dynamics.loudness));
  JsonValue o = JsonValue::object();
  o.set("format", m.format);
  o.set("duration", m.duration);
  o.set("bpm", opt_num(m.bpm));
  // The key is written as its number, not as a name, and as null when there is none.
  o.set("key", m.key ? JsonValue(*m.key) : JsonValue());
  o.set("tempo", std::move(tempo));
  o.set("changes", std::move(changes));
  o.set("sections", std::move(sections));
  o.set("spectrum", std::move(spectrum));
  o.set("dynamics", std::move(dyn));
  o.set("analyzedAt", m.analyzed_at);
  return o;
}

JsonValue note_chart_to_json(const NoteChart& n) {
  JsonValue notes = JsonValue::array();
  for (const auto& e : n.notes) {
    JsonValue o = JsonValue::object();
    o.set("start", e.start);
    o.set("end", e.end);
    o.set("pitch", e.pitch);
    o.set("velocity", e.velocity);
    notes.push(std::move(o));
  }
  JsonValue o = JsonValue::object();
  // Written as the struct holds it. Whoever fills the chart has to set the current format,
  // otherwise the lookup will treat the stored file as absent.
  o.set("format", n.format);
  o.set("source", n.source);
  o.set("duration", n.duration);
  o.set("notes", std::move(notes));
  o.set("analyzedAt", n.analyzed_at);
  return o;
}

// The text form is what chord_chart_from_json takes back.
std::string chord_chart_serialize(const ChordChart& c) {
  return json_write(chord_chart_to_json(c));
}
std::string music_report_write(const MusicReport& m) {
  return json_write(music_report_to_json(m));
}
std::string note_chart_serialize(const NoteChart& n) {
  return json_write(note_chart_to_json(n));
}

// Malformed JSON and well-formed JSON of the wrong shape both come back as an error in the same
// result type, so a caller needs a single check.
JsonResult<ChordChart> chord_chart_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return read_chords(v);
}
JsonResult<MusicReport> music_report_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return read_music(v);
}
// The returned chart may still be of another format; compare its format field before using it.
JsonResult<NoteChart> note_chart_from_json(std::string_view text) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(text));
  return read_notes(v);
}

}  // namespace zv
