/*
 * Turns a preset and two machine facts into worker settings, then into a plan with a device, a
 * time estimate and a possible earlier result. separation_settings makes the choices that depend
 * on the preset, and the later steps read its output. The device comes before the estimate, which
 * needs it, while reuse depends on the level and not on the device.
 */
#include "app/src/separation/planning.h"

#include <cmath>
#include <limits>

#include "app/src/separation/results.h"

namespace zv {

PlanMachine plan_machine_of(const HardwareProfile& profile) {
  return PlanMachine{profile.physical_cores, profile.tier == Tier::Compatibility};
}

PlanMachine plan_machine_read() {
  return plan_machine_of(hardware_profile_read());
}

SeparationSettings separation_settings(Preset preset, const PlanMachine& machine) {
  // Resolved before the switch, so Auto never reaches its own label there.
  if (preset == Preset::Auto) preset = machine.compatibility ? Preset::Compatible : Preset::Balanced;
  SeparationSettings s;
  s.cost_threads = machine.physical_cores;
  switch (preset) {
    case Preset::Max:
      s.shifts = 2, s.overlap = 0.5, s.level = 2;
      break;
    case Preset::Fast:
      s.shifts = 1, s.overlap = 0.1, s.level = 0;
      break;
    case Preset::Compatible:
      s.shifts = 1, s.overlap = 0.1, s.level = 0, s.cpu_only = true;
      // Half the cores, at least one: 6 give 3, and 1 or 0 gives 1. The estimate then assumes the
      // same count.
      s.threads = std::max<std::uint32_t>(machine.physical_cores / 2, 1);
      s.cost_threads = *s.threads;
      break;
    case Preset::Balanced:
    case Preset::Auto:
      s.shifts = 1, s.overlap = 0.25, s.level = 1;
      break;
  }
  return s;
}

std::string separation_device_rule(const AiState& state) {
  const RuntimeView view = ai_runtime_status_read(state.runtime);
  return view.info && view.info->health.cuda ? "cuda" : "cpu";
}

std::string separation_device(const SeparationSettings& settings, const AiState& state) {
  return settings.cpu_only ? "cpu" : separation_device_rule(state);
}

std::int64_t separation_estimate_ms(const SeparationSettings& settings, const std::string& device,
                                    std::uint8_t speed, std::int64_t duration_ms) {
  const double c =
      device == "cuda" ? 0.16 : 4.32 / static_cast<double>(std::max<std::uint32_t>(settings.cost_threads, 1));
  // For 240,000 ms at speed 1 with Balanced, the first factor is 0.75 / 0.75 = 1. On 8 CPU threads
  // c is 0.54, giving about 129,600 + 5,000 = 134,600 ms; on "cuda" it is about 43,400 ms. Max has
  // a factor of 1.5 / 0.5 = 3.
  const double ms = ((settings.shifts * 0.75) / (1.0 - settings.overlap)) *
                        (static_cast<double>(speed) * (c * static_cast<double>(duration_ms))) +
                    5000.0;
  // An overlap of 1 with a zero duration gives infinity times zero, which is NaN. Converting that,
  // or a double out of range, to an integer is undefined, hence the tests before the cast.
  if (std::isnan(ms)) return 0;
  // 2^63 is the first double past the largest signed 64-bit value.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

AppResult<Plan> separation_plan(const AiState& state, const std::string& model, Preset preset,
                                const std::string& sha256, std::int64_t duration_ms,
                                const PlanMachine& machine) {
  ZV_TRY_ASSIGN(const SeparationModel* row, separation_model_info(model));
  const SeparationSettings s = separation_settings(preset, machine);
  Plan p;
  p.device = separation_device(s, state);
  p.level = s.level;
  p.estimated_ms = separation_estimate_ms(s, p.device, row->speed, duration_ms);
  p.reuse = separation_find_existing(state, sha256, model, s.level);
  return p;
}

std::optional<Separation> separation_find_reusable(const AiState& state, const std::string& model,
                                                   Preset preset, const std::string& sha256) {
  // Only the level is used here, so the machine matters just for Auto: level 0 on a compatibility
  // machine, 1 elsewhere.
  const SeparationSettings s = separation_settings(preset, plan_machine_read());
  return separation_find_existing(state, sha256, model, s.level);
}

JsonValue plan_to_value(const Plan& p) {
  JsonValue o = JsonValue::object();
  o.set("device", p.device);
  o.set("level", static_cast<std::uint64_t>(p.level));
  o.set("estimatedMs", p.estimated_ms);
  o.set("reuse", p.reuse ? separation_to_value(*p.reuse) : JsonValue());
  return o;
}

}  // namespace zv
