// The loop tool's records: the analysis report of one source (stored as <key>.<stem>.json) and the
// export request (the `options` argument of loops_export plus the audio path, stored as the parameters
// of a "loops.export" job). Their JSON forms, and the order in which an export visits its slices.
// Plain values and pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct LoopOnset {
  double time = 0.0;  // seconds from the start of the audio
  float strength = 0.0f;
  friend bool operator==(const LoopOnset&, const LoopOnset&) = default;
};

// Version of the report layout; a stored report of any other version counts as absent.
inline constexpr std::uint32_t kLoopReportFormat = 1;

struct LoopReport {
  std::uint32_t format = kLoopReportFormat;
  std::string source;  // "mix" or the stem's name
  double duration = 0.0;
  std::uint32_t sample_rate = 0;
  std::optional<double> bpm;
  bool steady = false;
  std::vector<double> beats;
  std::uint32_t downbeat = 0;  // index in `beats` of the first bar start, 0..3
  std::vector<LoopOnset> onsets;
  std::uint32_t peak_frames = 128;
  std::int64_t analyzed_at = 0;  // Unix milliseconds
  friend bool operator==(const LoopReport&, const LoopReport&) = default;
};

enum class SliceKind : std::uint8_t { Loop = 0, Shot = 1 };
std::string_view slice_kind_name(SliceKind k);

struct LoopSlice {
  double start = 0.0;  // seconds in the source
  double end = 0.0;
  std::string name;  // wished file name without extension
  friend bool operator==(const LoopSlice&, const LoopSlice&) = default;
};

struct LoopExportOptions {
  SliceKind kind = SliceKind::Loop;
  std::vector<LoopSlice> slices;
  std::optional<double> source_bpm;
  std::optional<double> target_bpm;
  audio::ExportFormat format = audio::ExportFormat::Pcm16;
  float fade_ms = 0.0f;
  bool normalize = false;
  std::string dest;
  friend bool operator==(const LoopExportOptions&, const LoopExportOptions&) = default;
};

struct ExportRequest {
  std::string path;  // the audio the slices are cut from
  LoopExportOptions options;
  friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// Compact JSON, members in field order, absent or non-finite bpm and non-finite floats as null. Cannot
// fail: every value of the record has a JSON text.
std::string loop_report_write(const LoopReport& r);
// One record (object or 11-value array) and only white space after it; a repeated key is refused.
JsonResult<LoopReport> loop_report_from_json(std::string_view text);

// Readers of JSON values (a command argument, stored job parameters): a repeated key has already kept
// its last value.
JsonResult<SliceKind> slice_kind_from_value(const JsonValue& v);
JsonResult<LoopSlice> loop_slice_from_value(const JsonValue& v);
JsonResult<std::vector<LoopSlice>> loop_slices_from_value(const JsonValue& v);
JsonResult<LoopExportOptions> loop_export_options_from_value(const JsonValue& v);
JsonResult<ExportRequest> export_request_from_value(const JsonValue& v);

// The job-parameter value: keys sorted by their bytes, fadeMs as the f64 of its f32 value, absent
// tempos as null.
JsonValue export_request_to_value(const ExportRequest& r);

// Positions 0..n-1 of the slices in visiting order: ascending start in IEEE total order (-0 before +0),
// ties in request order.
std::vector<std::size_t> loop_slice_order(const std::vector<LoopSlice>& slices);

}  // namespace zv
