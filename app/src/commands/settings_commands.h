// The application and settings commands. The current record is copied or replaced under its lock,
// never held across a write.
#pragma once

#include <functional>

namespace zv {
class Store;
struct Settings;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct SettingsContext {
  Store& store;
  SettingsState& settings;
  const Settings& defaults;  // of this start, for settings_reset_dirs
  // What follows a saved settings_update (the engine, the cache limit), after the record in force changed
  // and before the answer.
  std::function<void(const Settings& old, const Settings& next)> after_update;
};

void cmd_app_version(Call& call);
void cmd_settings_get(SettingsContext& ctx, Call& call);
void cmd_settings_update(SettingsContext& ctx, Call& call);
void cmd_settings_reset_dirs(SettingsContext& ctx, Call& call);

}  // namespace zv::commands
