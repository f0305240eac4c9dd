// Settings bodies: the current record is copied or replaced under its lock, never held across a write.
#include <filesystem>
#include <system_error>

#include "app/src/commands/bodies.h"
#include "app/src/commands/call.h"
#include "app/src/main/core.h"
#include "app/src/jobs/cache_trim.h"

namespace zv::commands {
namespace fs = std::filesystem;

void cmd_app_version(Call& call) {
  call.ok(JsonValue(kCoreVersion));
}

void cmd_settings_get(Call& call) {
  call.ok(settings_to_json(call.c().settings->get()));
}

void cmd_settings_update(Call& call) {
  ZV_ARG(next, arg_required<Settings>(call.args(), "settings", settings_from_json));
  Core& core = call.c();
  const Settings old = core.settings->get();
  if (auto saved = save_settings(*core.store, old, next); !saved.ok()) return call.fail(saved.error());
  {
    std::lock_guard lock(core.settings->mutex);
    core.settings->value = next;
  }
  // The engine follows the saved volume and output choice, whether or not they changed.
  core.player.engine->set_volume(volume_gain(next.volume));
  core.player.engine->set_output(audio::OutputConfig{next.output_device, next.sample_rate, next.buffer_frames});
  // A smaller cache limit trims what the cache holds beyond it; the job id is not part of the answer.
  if (next.cache_max_mb < old.cache_max_mb)
    cache_trim_if_needed(*core.jobs, core.cache_dir, next.cache_max_mb);
  call.ok(settings_to_json(next));
}

void cmd_settings_reset_dirs(Call& call) {
  Core& core = call.c();
  const Settings current = core.settings->get();
  Settings next = current;
  next.projects_dir = core.default_settings.projects_dir;
  next.exports_dir = core.default_settings.exports_dir;
  for (const auto& dir : {next.projects_dir, next.exports_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return call.fail(apperror_from_io(ec));
  }
  if (auto saved = save_settings(*core.store, current, next); !saved.ok()) return call.fail(saved.error());
  {
    std::lock_guard lock(core.settings->mutex);
    core.settings->value = next;
  }
  call.ok(settings_to_json(next));
}

}  // namespace zv::commands
