// Separation planning: the worker settings of a preset on a machine (shifted passes, window overlap,
// quality level, device and threads), the running-time estimate and the plan the front end is shown.
// The machine is given by the two facts of its hardware profile that planning reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/src/ai/hardware_profile.h"
#include "app/src/separation/models.h"
#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct PlanMachine {
  std::uint32_t physical_cores = 0;
  bool compatibility = false;  // the profile classes the machine "compatibility"
};

struct SeparationSettings {
  std::uint32_t shifts = 1;
  double overlap = 0.25;
  std::uint8_t level = 1;
  bool cpu_only = false;                 // the device rule is not consulted
  std::optional<std::uint32_t> threads;  // sent to the worker; unset: the worker's default
  std::uint32_t cost_threads = 1;        // the thread count the estimate assumes
};

PlanMachine plan_machine_of(const HardwareProfile& profile);
// This machine's profile, read anew on every call.
PlanMachine plan_machine_read();

SeparationSettings separation_settings(Preset preset, const PlanMachine& machine);
// "cuda" only when the installed runtime's stored health says CUDA works; "cpu" otherwise.
std::string separation_device_rule(const AiState& state);
std::string separation_device(const SeparationSettings& settings, const AiState& state);
// ((shifts x 0.75) / (1 - overlap)) x (speed x (c x duration)) + 5000, truncated and saturated; c is 0.16
// on "cuda" and 4.32 / max(threads, 1) on "cpu".
std::int64_t separation_estimate_ms(const SeparationSettings& settings, const std::string& device,
                                    std::uint8_t speed, std::int64_t duration_ms);

struct Plan {
  std::string device;
  std::uint8_t level = 1;
  std::int64_t estimated_ms = 0;
  std::optional<Separation> reuse;
};

AppResult<Plan> separation_plan(const AiState& state, const std::string& model, Preset preset,
                                const std::string& sha256, std::int64_t duration_ms,
                                const PlanMachine& machine);
// An earlier result of the content and model that serves the preset on this machine (its level from the
// hardware profile, read here): the level asked or a better one. Never fails.
std::optional<Separation> separation_find_reusable(const AiState& state, const std::string& model,
                                                   Preset preset, const std::string& sha256);

// {"device","level","estimatedMs","reuse"}
JsonValue plan_to_value(const Plan& p);

}  // namespace zv
