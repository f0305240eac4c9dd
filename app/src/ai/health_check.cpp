/*
 * Sends a worker the health request, reads its JSON answer as a Health and stores that in the
 * runtime record. The check body reads the record before and after the worker's run to notice a
 * change in between, and a failure of the run or of its answer returns before the file is written.
 */
#include "app/src/ai/health_check.h"

#include "app/src/ai/worker_package.h"
#include "app/src/ai/worker_run.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv {

AppResult<Health> ai_health_check(const std::filesystem::path& runtime_dir, JobHandle* job,
                                  std::chrono::milliseconds timeout) {
  JsonValue request = JsonValue::object();
  request.set("cmd", "health");
  ZV_TRY_ASSIGN(JsonValue result, ai_worker_run(
                                      runtime_dir, request, job, [](double) {}, timeout));
  auto health = health_from_value(result);
  if (!health.ok())
    return Err{apperror_add_param_str(app_error_new("ai.badResponse"), "detail", health.error().text())};
  return std::move(health).value();
}

AppResult<RuntimeView> ai_runtime_check_body(const AiRuntimeState& state, std::chrono::milliseconds timeout) {
  const RuntimeView before = ai_runtime_status_read(state);
  if (!before.info) return Err{app_error_new("ai.runtimeMissing")};
  ZV_TRY(ai_worker_package_write(state.dir));
  ZV_TRY_ASSIGN(Health health, ai_health_check(state.dir, nullptr, timeout));

  // Read again because `before` may be stale after the long run; a record that has vanished
  // meanwhile is not written back.
  std::optional<RuntimeInfo> info = ai_runtime_info_read(state.dir);
  if (!info || info->installed_at != before.info->installed_at) return ai_runtime_status_read(state);
  info->health = std::move(health);
  ZV_TRY(file_write_atomic(ai_runtime_json_path(state.dir), runtime_info_serialize_pretty(*info)));
  state.notifier();
  return ai_runtime_status_read(state);
}

}  // namespace zv
