// The repair records: the settings a user sends, the stats and result a run writes as repair.json, and
// the request stored as a "repair.process" job's parameters. Three written forms (compact text, the
// indented repair.json text, and the JSON value of job parameters with sorted keys and f32 widened to
// f64) and two readers (from text, strict about repeats and trailing content; from a value, where a
// repeated key keeps its last value). Plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

enum class Mains : std::uint8_t { Auto = 0, Hz50 = 1, Hz60 = 2 };
// "auto", "hz50", "hz60".
std::string_view mains_name(Mains m);

struct Detector {
  bool on = false;
  float sensitivity = 0.5f;
  friend bool operator==(const Detector&, const Detector&) = default;
};

struct Hum {
  bool on = false;
  Mains mains = Mains::Auto;
  std::uint8_t harmonics = 4;
  friend bool operator==(const Hum&, const Hum&) = default;
};

struct Rumble {
  bool on = false;
  float cutoff_hz = 80.0f;
  friend bool operator==(const Rumble&, const Rumble&) = default;
};

struct Noise {
  bool on = false;
  float reduction_db = 12.0f;
  float sensitivity = 0.5f;
  friend bool operator==(const Noise&, const Noise&) = default;
};

struct Hiss {
  bool on = false;
  float reduction_db = 6.0f;
  float from_hz = 6000.0f;
  friend bool operator==(const Hiss&, const Hiss&) = default;
};

struct RepairSettings {
  Detector clicks;
  Detector crackle;
  Hum hum;
  Rumble rumble;
  Noise noise;
  Hiss hiss;
  std::optional<std::pair<double, double>> noise_sample;  // seconds, start and end
  friend bool operator==(const RepairSettings&, const RepairSettings&) = default;
};

struct RepairStats {
  std::uint64_t clicks = 0;
  std::uint64_t crackle = 0;
  std::optional<float> mains;  // 50 or 60 when the hum stage ran
  bool no_hum = false;
  std::optional<float> noise_db;
  std::optional<float> removed_db;
  friend bool operator==(const RepairStats&, const RepairStats&) = default;
};

struct RepairResult {
  std::string source_sha256;
  std::string source_name;
  std::string source_path;
  RepairSettings settings;
  RepairStats stats;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  std::int64_t created_at = 0;
  std::string dir;  // written empty by the job; a read run carries its folder's path
  friend bool operator==(const RepairResult&, const RepairResult&) = default;
};

struct RepairRequest {
  std::string path;
  std::string sha256;
  std::string name;
  RepairSettings settings;
  friend bool operator==(const RepairRequest&, const RepairRequest&) = default;
};

// Text forms: members in field order, absent optional values and non-finite floats as null.
std::string repair_result_serialize(const RepairResult& r);
// Two-space indentation, one member per line, no line break after the final brace.
std::string repair_result_serialize_pretty(const RepairResult& r);
JsonValue repair_settings_to_json(const RepairSettings& s);  // field order, f32 kept as f32

// The job-parameter value: keys sorted by their bytes, f32 fields widened exactly to f64.
JsonValue repair_request_to_value(const RepairRequest& r);

// Readers. From text: one record and only white space after it. From a value: a repeated key keeps its
// last value, as the text it was parsed from meant it.
JsonResult<RepairResult> repair_result_from_json(std::string_view text);
JsonResult<RepairSettings> repair_settings_from_value(const JsonValue& v);
JsonResult<RepairRequest> repair_request_from_value(const JsonValue& v);

}  // namespace zv
