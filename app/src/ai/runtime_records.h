// The AI runtime's records: the installed variant, the worker's health answer, "runtime.json" (pretty
// JSON, the mark of a completed installation) and the view the front end receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// Which PyTorch build the runtime holds. JSON: "cpu" or "cuda".
enum class Variant { Cpu, Cuda };

const char* variant_name(Variant v);
// The string, or an object whose single key is the name with the value null.
JsonResult<Variant> variant_from_value(const JsonValue& v);

// The worker's answer to "health".
struct Health {
  std::uint32_t protocol = 0;
  std::string python;
  std::string torch;
  std::optional<std::string> cuda_build;
  bool cuda = false;  // true only when the test computation on graphics processor 0 gave the right sum
  std::optional<std::string> device;
  std::optional<std::string> cuda_error;  // at most 500 characters, as the worker cuts it

  friend bool operator==(const Health&, const Health&) = default;
};

// An object with the seven keys (other keys skipped, a repeated key refused) or an array of exactly
// seven values; the three optional fields may be null or, in an object, missing.
JsonResult<Health> health_from_value(const JsonValue& v);
// Every key in order, an absent optional as null.
JsonValue health_to_value(const Health& h);

// The content of "runtime.json".
struct RuntimeInfo {
  Variant variant = Variant::Cpu;
  Health health;
  std::int64_t installed_at = 0;  // milliseconds since the Unix epoch
  std::uint64_t size_bytes = 0;   // the runtime folder's size when the installation finished

  friend bool operator==(const RuntimeInfo&, const RuntimeInfo&) = default;
};

// All four keys required (others ignored, a repeat refused); the array form of the four values; nothing
// but white space after the value.
JsonResult<RuntimeInfo> runtime_info_from_json(std::string_view bytes);
JsonValue runtime_info_to_value(const RuntimeInfo& info);
// The file form: two-space indentation, one member per line, no newline after the closing brace.
std::string runtime_info_serialize_pretty(const RuntimeInfo& info);

// The answer of ai_runtime, ai_runtime_check and ai_runtime_remove.
struct RuntimeView {
  std::optional<RuntimeInfo> info;      // only when the runtime is installed and usable
  bool present = false;                 // the runtime folder exists as a folder
  std::string dir;                      // the folder as text, ill-formed UTF-8 replaced by U+FFFD
  std::optional<AppError> unavailable;  // why this build cannot install the runtime, shown before a click
};

JsonValue runtime_view_to_value(const RuntimeView& view);
// Compact JSON: {"info":...,"present":...,"dir":...,"unavailable": AppError or null}.
std::string ai_runtime_view_serialize(const RuntimeView& view);

}  // namespace zv
