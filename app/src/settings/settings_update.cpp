/*
 * A record passes through the save before it comes into force, and ZV_TRY returns early, so a
 * failed save leaves the one in force untouched.
 */
#include "app/src/settings/settings_update.h"

#include <filesystem>
#include <system_error>

namespace zv {

AppResult<Settings> settings_update(Store& store, SettingsState& state, Settings next,
                                    const SettingsFollow& follow) {
  const Settings old = state.get();
  ZV_TRY(save_settings(store, old, next));
  state.set(next);
  if (follow) follow(old, next);
  return next;
}

AppResult<Settings> settings_reset_dirs(Store& store, SettingsState& state, const Settings& defaults) {
  const Settings current = state.get();
  Settings next = current;
  next.projects_dir = defaults.projects_dir;
  next.exports_dir = defaults.exports_dir;
  // Created before the save, since save_settings refuses a changed folder that does not exist; one
  // already there is no error.
  for (const auto& dir : {next.projects_dir, next.exports_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err{apperror_from_io(ec)};
  }
  ZV_TRY(save_settings(store, current, next));
  state.set(next);
  return next;
}

}  // namespace zv
