/*
 * Turns the user's settings into a JSON object and back, checks their values, and keeps them in
 * the database as one row per key. Reading the JSON checks presence and types, while
 * validate_settings holds the rules on ranges and formats, so a caller needs both. Loading lays
 * the stored rows over the defaults one at a time and drops a row that does not read or validate,
 * so a bad row costs only its own value. Saving validates first, then looks on disk for the
 * folders that changed, and only then writes.
 */
#include "app/src/settings/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/store/settings_db.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

namespace {

// The order is part of the code: settings_from_json addresses the fields by their index here, such
// as 0 for theme and 11 for checkUpdates. Moving a key means changing those numbers too.
constexpr std::array<std::string_view, 12> kKeys = {
    "theme",  "uiScale",      "language",    "projectsDir", "exportsDir",   "cacheMaxMb",
    "volume", "outputDevice", "inputDevice", "sampleRate",  "bufferFrames", "checkUpdates"};

// These names must stay the ones settings_from_json accepts, or a written theme would not read
// back.
std::string_view theme_name(Theme t) {
  return t == Theme::Light ? "light" : "dark";
}

const char* kind_text(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return "boolean";
    case JsonValue::Kind::Int:
    case JsonValue::Kind::UInt:
      return "integer";
    case JsonValue::Kind::F32:
    case JsonValue::Kind::F64:
      return "floating point";
    case JsonValue::Kind::String:
      return "string";
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      break;
  }
  return "map";
}

// Places the error at the offending value, so the line and column lead to the value rather than to
// the whole object.
zv::Err<JsonError> err_at(const JsonValue& v, std::string message) {
  return json_err(std::move(message), v.pos().line, v.pos().column);
}

// Accepts an integer held as either Int or UInt and checks it against T before narrowing. A volume
// of 256 is refused with "invalid value: integer `256`, expected u8 for `volume`" instead of
// wrapping to 0. Floating point numbers are refused as a wrong type, even whole ones.
template <typename T>
JsonResult<T> read_uint(const JsonValue& v, std::string_view key, const char* type_name) {
  const std::string where = std::string(" for `") + std::string(key) + "`";
  if (v.kind() == JsonValue::Kind::Int) {
    const std::int64_t i = v.as_int();
    // Tested before the cast below, which would turn -1 into 18446744073709551615.
    if (i < 0)
      return err_at(v, "invalid value: integer `" + std::to_string(i) + "`, expected " + type_name + where);
    if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
      return err_at(v, "invalid value: integer `" + std::to_string(i) + "`, expected " + type_name + where);
    }
    return static_cast<T>(i);
  }
  if (v.kind() == JsonValue::Kind::UInt) {
    const std::uint64_t u = v.as_uint();
    if (u > std::numeric_limits<T>::max()) {
      return err_at(v, "invalid value: integer `" + std::to_string(u) + "`, expected " + type_name + where);
    }
    return static_cast<T>(u);
  }
  return err_at(v, std::string("invalid type: ") + kind_text(v) + ", expected " + type_name + where);
}

JsonResult<std::string> read_string(const JsonValue& v, std::string_view key) {
  if (!v.is_string()) {
    return err_at(v, std::string("invalid type: ") + kind_text(v) + ", expected a string for `" +
                         std::string(key) + "`");
  }
  return v.as_string();
}

bool is_lower2(std::string_view s) {
  return s.size() == 2 && s[0] >= 'a' && s[0] <= 'z' && s[1] >= 'a' && s[1] <= 'z';
}
bool is_upper2(std::string_view s) {
  return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

// Accepts two lower-case letters, optionally followed by a dash and two upper-case ones: "fr" and
// "fr-FR" pass, while "FR", "fr-" and "fr-FR-x" do not. Only the shape is checked, not whether
// such a language exists.
bool language_valid(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  if (dash == std::string_view::npos) return is_lower2(tag);
  if (tag.find('-', dash + 1) != std::string_view::npos) return false;
  return is_lower2(tag.substr(0, dash)) && is_upper2(tag.substr(dash + 1));
}

// Looks at the text of the path only. Whether the folder exists is left to save_settings.
bool is_absolute_dir(const std::string& p) {
  return std::filesystem::path(p).is_absolute();
}

}  // namespace

std::filesystem::path settings_projects_dir(const SettingsState& settings) {
  return std::filesystem::path(settings.get().projects_dir);
}

// Sets only the two folders and leaves the other fields as Settings initializes them. Nothing is
// created on disk.
Settings default_folders(const std::filesystem::path& documents) {
  Settings s;
  s.projects_dir = utf8_lossy((documents / "ZORVANE" / "Projets").string());
  s.exports_dir = utf8_lossy((documents / "ZORVANE" / "Exports").string());
  return s;
}

Settings settings_clone(const Settings& s) {
  return s;
}

// Stops at the first rule broken, so the error names one problem even when there are several. It
// does not touch the disk, which lets load_settings accept a folder that is not there at the
// moment.
AppResult<void> validate_settings(const Settings& s) {
  // Only these five steps are allowed; a value between them, such as 105, is refused.
  static constexpr std::array<std::uint16_t, 5> kScales = {80, 90, 100, 110, 125};
  if (std::find(kScales.begin(), kScales.end(), s.ui_scale) == kScales.end()) {
    return Err{apperror_add_param_u16(app_error_new("settings.invalidScale"), "value", s.ui_scale)};
  }
  if (!language_valid(s.language)) {
    return Err{apperror_add_param_str(app_error_new("settings.invalidLanguage"), "value", s.language)};
  }
  // Both limits are themselves allowed: 256 and 102400 pass.
  if (s.cache_max_mb < 256 || s.cache_max_mb > 102400) {
    return Err{apperror_add_param_u32(app_error_new("settings.invalidCacheSize"), "value", s.cache_max_mb)};
  }
  if (s.volume > 100) {
    return Err{apperror_add_param_u8(app_error_new("settings.invalidVolume"), "value", s.volume)};
  }
  // An unset rate or buffer size passes. If one is set, its limits are inclusive, so 8000 passes
  // and 7999 does not.
  const bool rate_bad = s.sample_rate && (*s.sample_rate < 8000 || *s.sample_rate > 384000);
  const bool frames_bad = s.buffer_frames && (*s.buffer_frames < 32 || *s.buffer_frames > 8192);
  if (rate_bad || frames_bad) return Err{app_error_new("settings.invalidAudio")};
  for (const std::string* dir : {&s.projects_dir, &s.exports_dir}) {
    if (!is_absolute_dir(*dir)) {
      return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", *dir)};
    }
  }
  return Ok{};
}

// Each name has to match its entry in kKeys, because settings_from_json skips a name it does not
// find there.
JsonValue settings_to_json(const Settings& s) {
  JsonValue o = JsonValue::object();
  o.set("theme", JsonValue(theme_name(s.theme)));
  o.set("uiScale", JsonValue(s.ui_scale));
  o.set("language", JsonValue(s.language));
  o.set("projectsDir", JsonValue(s.projects_dir));
  o.set("exportsDir", JsonValue(s.exports_dir));
  o.set("cacheMaxMb", JsonValue(s.cache_max_mb));
  o.set("volume", JsonValue(s.volume));
  o.set("outputDevice", JsonValue::opt(s.output_device));
  o.set("inputDevice", JsonValue::opt(s.input_device));
  o.set("sampleRate", JsonValue::opt(s.sample_rate));
  o.set("bufferFrames", JsonValue::opt(s.buffer_frames));
  o.set("checkUpdates", JsonValue(s.check_updates));
  return o;
}

// Works in two passes: the first sorts the members into slots and finds duplicates, the second
// reads the slots in the order of kKeys. A duplicate is therefore reported before any wrong value,
// and of several wrong values the one earliest in kKeys is reported, whatever the order in the
// text.
JsonResult<Settings> settings_from_json(const JsonValue& v) {
  if (!v.is_object()) {
    return err_at(v, std::string("invalid type: ") + kind_text(v) + ", expected struct Settings");
  }
  // Points into v without copying; a slot that stays null means the key was absent.
  std::array<const JsonValue*, kKeys.size()> found{};
  for (const JsonMember& m : v.as_object()) {
    const auto it = std::find(kKeys.begin(), kKeys.end(), m.key);
    // An unknown key is ignored, so settings holding a key this code does not know still load.
    if (it == kKeys.end()) continue;
    const auto i = static_cast<std::size_t>(it - kKeys.begin());
    if (found[i] != nullptr) return err_at(m.value, "duplicate field `" + m.key + "`");
    found[i] = &m.value;
  }
  // A missing field has no value to point at, so its error is placed at the end of the object.
  auto need = [&](std::size_t i) -> JsonResult<const JsonValue*> {
    if (found[i] == nullptr)
      return json_err("missing field `" + std::string(kKeys[i]) + "`", v.end_pos().line, v.end_pos().column);
    return found[i];
  };
  // For the four optional fields, null and absent mean the same: the field stays unset.
  auto present = [&](std::size_t i) { return found[i] != nullptr && !found[i]->is_null(); };

  Settings s;
  ZV_TRY_ASSIGN(const JsonValue* theme, need(0));
  if (!theme->is_string())
    return err_at(*theme, std::string("invalid type: ") + kind_text(*theme) + ", expected enum Theme");
  if (theme->as_string() == "dark") {
    s.theme = Theme::Dark;
  } else if (theme->as_string() == "light") {
    s.theme = Theme::Light;
  } else {
    return err_at(*theme, "unknown variant `" + theme->as_string() + "`, expected `dark` or `light`");
  }
  ZV_TRY_ASSIGN(const JsonValue* scale, need(1));
  ZV_TRY_ASSIGN(s.ui_scale, read_uint<std::uint16_t>(*scale, kKeys[1], "u16"));
  ZV_TRY_ASSIGN(const JsonValue* language, need(2));
  ZV_TRY_ASSIGN(s.language, read_string(*language, kKeys[2]));
  ZV_TRY_ASSIGN(const JsonValue* projects, need(3));
  ZV_TRY_ASSIGN(s.projects_dir, read_string(*projects, kKeys[3]));
  ZV_TRY(json_path_text(*projects));
  ZV_TRY_ASSIGN(const JsonValue* exports, need(4));
  ZV_TRY_ASSIGN(s.exports_dir, read_string(*exports, kKeys[4]));
  ZV_TRY(json_path_text(*exports));
  ZV_TRY_ASSIGN(const JsonValue* cache, need(5));
  ZV_TRY_ASSIGN(s.cache_max_mb, read_uint<std::uint32_t>(*cache, kKeys[5], "u32"));
  ZV_TRY_ASSIGN(const JsonValue* volume, need(6));
  ZV_TRY_ASSIGN(s.volume, read_uint<std::uint8_t>(*volume, kKeys[6], "u8"));
  if (present(7)) {
    ZV_TRY_ASSIGN(s.output_device, read_string(*found[7], kKeys[7]));
  }
  if (present(8)) {
    ZV_TRY_ASSIGN(s.input_device, read_string(*found[8], kKeys[8]));
  }
  if (present(9)) {
    ZV_TRY_ASSIGN(s.sample_rate, read_uint<std::uint32_t>(*found[9], kKeys[9], "u32"));
  }
  if (present(10)) {
    ZV_TRY_ASSIGN(s.buffer_frames, read_uint<std::uint32_t>(*found[10], kKeys[10], "u32"));
  }
  ZV_TRY_ASSIGN(const JsonValue* check, need(11));
  if (!check->is_bool())
    return err_at(*check, std::string("invalid type: ") + kind_text(*check) + ", expected a boolean");
  s.check_updates = check->as_bool();
  return s;
}

// Fails only if the rows cannot be fetched or the final object does not read. The defaults have to
// pass validate_settings themselves, since each row is judged together with the values around it.
AppResult<Settings> load_settings(Store& store, const Settings& defaults) {
  ZV_TRY_ASSIGN(const auto rows, db_settings_rows(store));
  JsonValue accepted = settings_to_json(defaults);
  for (const auto& [key, text] : rows) {
    auto parsed = json_parse(text);
    if (!parsed.ok()) continue;
    // Tries the row on a copy, so a refused one leaves accepted untouched for the next. A stored
    // volume of 150 fits its 8-bit type but fails the limit of 100, and the earlier value stays.
    JsonValue candidate = accepted;
    candidate.set(key, std::move(parsed).value());
    auto read = settings_from_json(candidate);
    if (!read.ok()) continue;
    if (!validate_settings(read.value()).ok()) continue;
    accepted = std::move(candidate);
  }
  auto out = settings_from_json(accepted);
  if (!out.ok()) return Err{apperror_from_json(out.error())};
  return std::move(out).value();
}

// Expects the settings in force as current, since they decide which folders are looked up on disk.
AppResult<void> save_settings(Store& store, const Settings& current, const Settings& next) {
  ZV_TRY(validate_settings(next));
  const std::pair<const std::string*, const std::string*> dirs[] = {
      {&current.projects_dir, &next.projects_dir}, {&current.exports_dir, &next.exports_dir}};
  for (const auto& [old_dir, new_dir] : dirs) {
    if (*old_dir == *new_dir) continue;  // an unchanged default folder need not exist yet
    // With an error code, is_directory does not throw: a missing or unreachable path simply counts
    // as no directory and gives the error below.
    std::error_code ec;
    if (!std::filesystem::is_directory(*new_dir, ec)) {
      return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", *new_dir)};
    }
  }
  std::vector<SettingsRow> pairs;
  const JsonValue object = settings_to_json(next);  // kept alive: the loop iterates a reference into it
  // Each value is stored as JSON text, which is what load_settings parses: a volume of 80 becomes
  // 80, and a theme keeps its quotes.
  for (const JsonMember& m : object.as_object()) pairs.emplace_back(m.key, json_write(m.value));
  // Puts the rows in key order, bufferFrames first. The keys are distinct, so the values never
  // decide the order.
  std::sort(pairs.begin(), pairs.end());
  return db_settings_put(store, pairs);
}

}  // namespace zv
