// The records of stem separation: the job request with its preset, a finished separation (its
// "stems.json" and the list item of ai_separations), and the canonical order of stem names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

enum class Preset { Auto, Max, Balanced, Fast, Compatible };

const char* preset_name(Preset p);
// The exact lower-case string, or an object whose single key is the name with the value null.
JsonResult<Preset> preset_from_value(const JsonValue& v);
// For a command argument: null or absent (nullptr) means none.
JsonResult<std::optional<Preset>> preset_optional_from_value(const JsonValue* v);

// The parameters of an "ai.separate" job.
struct SeparateRequest {
  std::string path;
  std::string sha256;
  std::string name;
  std::int64_t duration_ms = 0;
  std::string model;
  Preset preset = Preset::Auto;  // when the key is missing, or the array stops after five values

  friend bool operator==(const SeparateRequest&, const SeparateRequest&) = default;
};

JsonResult<SeparateRequest> separate_request_from_value(const JsonValue& v);
// The stored job parameters: keys sorted by their bytes.
JsonValue separate_request_to_value(const SeparateRequest& r);

struct Separation {
  std::string source_sha256;
  std::string source_name;
  std::string source_path;  // empty when missing
  std::string model;
  std::vector<std::string> stems;  // not checked against the known names
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  std::string device;
  std::int64_t created_at = 0;
  std::string dir;
  std::optional<std::string> project;  // null when missing
  std::uint8_t level = 1;              // 1 when missing

  friend bool operator==(const Separation&, const Separation&) = default;
};

// One complete JSON text; white space may surround it, nothing else may follow. An array may leave off
// `level`, or `level` and `project`, at its end.
JsonResult<Separation> separation_from_json(std::string_view bytes);
// All twelve keys in declared order, `project` null when there is none.
JsonValue separation_to_value(const Separation& s);
// "stems.json": two-space indentation, one member per line.
std::string separation_serialize_pretty(const Separation& s);
// The compact form of the ai_separations items.
std::string separation_serialize(const Separation& s);

// Position of a stem name in the canonical order: vocals 0, drums 1, bass 2, other 3, guitar 4, piano 5,
// any other name (compared exactly) 6.
std::uint8_t stem_parse(std::string_view name);
// Stems in canonical order; unknown names keep their relative order after the known ones.
void stems_sort_for_project(std::vector<std::string>& stems);
// Newest first by createdAt; equal times keep the order they were read in.
void separations_collect_sorted(std::vector<Separation>& list);

}  // namespace zv
