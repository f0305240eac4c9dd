// Changing the settings in force: a saved record replaces the one in force only once its rows are
// written. Any thread; the record in force is copied or replaced under its lock, never held across the
// write.
#pragma once

#include <functional>

#include "app/src/settings/settings.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// What follows a saved change once the record in force changed (the engine, the cache limit).
using SettingsFollow = std::function<void(const Settings& old, const Settings& next)>;

// save_settings from the record in force to `next`, which then is in force; `follow` runs after that.
AppResult<Settings> settings_update(Store& store, SettingsState& state, Settings next,
                                    const SettingsFollow& follow);
// The projects and exports folders back at `defaults`, created ("io.error"), saved and in force.
AppResult<Settings> settings_reset_dirs(Store& store, SettingsState& state, const Settings& defaults);

}  // namespace zv
