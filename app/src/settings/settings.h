// The user's preferences: the record, its defaults, JSON form and validation, and how it is loaded from
// and saved to the settings table (one row per key, each value as compact JSON text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

enum class Theme : std::uint8_t { Dark, Light };

struct Settings {
  Theme theme = Theme::Dark;
  std::uint16_t ui_scale = 100;
  std::string language = "fr";
  std::string projects_dir;
  std::string exports_dir;
  std::uint32_t cache_max_mb = 5120;
  std::uint8_t volume = 80;
  std::optional<std::string> output_device;
  std::optional<std::string> input_device;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> buffer_frames;
  bool check_updates = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings in force behind their own lock: copied or replaced under it, never held across a write.
struct SettingsState {
  mutable std::mutex mutex;
  Settings value;

  Settings get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(Settings next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
};

// A copy of the projectsDir setting in force.
std::filesystem::path settings_projects_dir(const SettingsState& settings);

// Every field at its default; the folders are "Projets" and "Exports" inside "ZORVANE" in `documents`.
Settings default_folders(const std::filesystem::path& documents);
Settings settings_clone(const Settings& s);

// The first failing rule decides: scale, language, cache size, volume, audio format, then the folders.
AppResult<void> validate_settings(const Settings& s);

// The twelve keys in declared order; absent optional values are null.
JsonValue settings_to_json(const Settings& s);
// Keys in any order, unknown keys ignored, the four optional ones may be missing or null. Checks the form
// only (types and ranges of the integer types), not the value rules.
JsonResult<Settings> settings_from_json(const JsonValue& v);

// Applies each stored row on its own over the defaults: a row that does not parse, read or validate is
// skipped and keeps its key's default. Any thread; holds the Store lock only for the read.
AppResult<Settings> load_settings(Store& store, const Settings& defaults);
// Validates `next`, checks that a changed folder exists, then writes all twelve rows in one transaction.
// On failure nothing is written. Any thread; the folder checks run before the lock is taken.
AppResult<void> save_settings(Store& store, const Settings& current, const Settings& next);

}  // namespace zv
