#include "app/src/commands/settings_commands.h"

#include <filesystem>
#include <system_error>

#include "app/src/commands/call.h"
#include "app/src/core/app_version.h"
#include "app/src/settings/settings.h"

namespace zv::commands {
namespace fs = std::filesystem;

void cmd_app_version(Call& call) {
  call.ok(JsonValue(app_version()));
}

void cmd_settings_get(SettingsContext& ctx, Call& call) {
  call.ok(settings_to_json(ctx.settings.get()));
}

void cmd_settings_update(SettingsContext& ctx, Call& call) {
  ZV_ARG(next, arg_required<Settings>(call.args(), "settings", settings_from_json));
  const Settings old = ctx.settings.get();
  if (auto saved = save_settings(ctx.store, old, next); !saved.ok()) return call.fail(saved.error());
  ctx.settings.set(next);
  if (ctx.after_update) ctx.after_update(old, next);
  call.ok(settings_to_json(next));
}

void cmd_settings_reset_dirs(SettingsContext& ctx, Call& call) {
  const Settings current = ctx.settings.get();
  Settings next = current;
  next.projects_dir = ctx.defaults.projects_dir;
  next.exports_dir = ctx.defaults.exports_dir;
  for (const auto& dir : {next.projects_dir, next.exports_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return call.fail(apperror_from_io(ec));
  }
  if (auto saved = save_settings(ctx.store, current, next); !saved.ok()) return call.fail(saved.error());
  ctx.settings.set(next);
  call.ok(settings_to_json(next));
}

}  // namespace zv::commands
