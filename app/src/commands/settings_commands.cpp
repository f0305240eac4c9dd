/*
 * Answers the version and settings commands: reading serializes the record in force, while both
 * changes go through the store and answer the resulting settings.
 */
#include "app/src/commands/settings_commands.h"

#include "app/src/commands/call.h"
#include "app/src/core/app_version.h"
#include "app/src/settings/settings.h"
#include "app/src/settings/settings_update.h"

namespace zv::commands {

void cmd_app_version(Call& call) {
  call.ok(JsonValue(app_version()));
}

void cmd_settings_get(SettingsContext& ctx, Call& call) {
  call.ok(settings_to_json(ctx.settings.get()));
}

void cmd_settings_update(SettingsContext& ctx, Call& call) {
  ZV_ARG(next, arg_required<Settings>(call.args(), "settings", settings_from_json));
  // `after_update` is handed down, not called here, because it must run before the answer is sent.
  call.answer(settings_update(ctx.store, ctx.settings, std::move(next), ctx.after_update), settings_to_json);
}

void cmd_settings_reset_dirs(SettingsContext& ctx, Call& call) {
  call.answer(settings_reset_dirs(ctx.store, ctx.settings, ctx.defaults), settings_to_json);
}

}  // namespace zv::commands
