// The analysis reports kept as files per content: the chord chart, the whole-song music report and the
// note chart. Written compact with every key; read strictly (one value, no duplicate keys, integer
// fields from integer tokens within their width, exact enumeration names). Readers ignore `format`:
// the caller compares it with the version it requires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

inline constexpr std::uint32_t kChordChartFormat = 2;
inline constexpr std::uint32_t kMusicReportFormat = 2;
inline constexpr std::uint32_t kNoteChartFormat = 3;

// Quality names in variant order: "maj", "min", "7", "maj7", "m7", "dim", "sus4".
struct ReportChordSegment {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::uint8_t> root;
  std::optional<std::uint8_t> quality;  // index into the quality names
};

struct ChordChart {
  std::uint32_t format = kChordChartFormat;
  double duration = 0.0;
  std::vector<ReportChordSegment> segments;
  std::int64_t analyzed_at = 0;
};

struct TempoPoint {
  double time = 0.0;
  std::optional<double> bpm;
};
struct TempoChange {
  double time = 0.0;
  std::optional<double> from;
  std::optional<double> to;
};
// Role names in variant order: "intro", "verse", "chorus", "bridge", "outro".
struct MusicSection {
  double start = 0.0;
  double end = 0.0;
  std::uint8_t part = 0;
  std::optional<std::uint8_t> role;
};
struct SpectrumSummary {
  std::vector<std::optional<float>> bands_db;
  float low = 0, mid = 0, high = 0, centroid_hz = 0, upper_hz = 0;
  bool sharp_cutoff = false;
};
struct DynamicsSummary {
  std::optional<double> integrated;
  std::optional<double> range_lu;
  double true_peak_db = 0, sample_peak_db = 0, rms_db = 0, crest_db = 0;
  std::vector<std::optional<float>> loudness;
};
struct MusicReport {
  std::uint32_t format = kMusicReportFormat;
  double duration = 0.0;
  std::optional<double> bpm;
  std::optional<std::uint8_t> key;
  std::vector<TempoPoint> tempo;
  std::vector<TempoChange> changes;
  std::vector<MusicSection> sections;
  SpectrumSummary spectrum;
  DynamicsSummary dynamics;
  std::int64_t analyzed_at = 0;
};

struct ReportNote {
  double start = 0.0;
  double end = 0.0;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
};
struct NoteChart {
  std::uint32_t format = kNoteChartFormat;
  std::string source;
  double duration = 0.0;
  std::vector<ReportNote> notes;
  std::int64_t analyzed_at = 0;
};

JsonValue chord_chart_to_json(const ChordChart& c);
JsonValue music_report_to_json(const MusicReport& m);
JsonValue note_chart_to_json(const NoteChart& n);
std::string chord_chart_serialize(const ChordChart& c);
std::string music_report_write(const MusicReport& m);
std::string note_chart_serialize(const NoteChart& n);

JsonResult<ChordChart> chord_chart_from_json(std::string_view text);
JsonResult<MusicReport> music_report_from_json(std::string_view text);
JsonResult<NoteChart> note_chart_from_json(std::string_view text);

}  // namespace zv
