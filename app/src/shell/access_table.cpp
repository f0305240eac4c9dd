/*
 * Decides whether a page may call a platform command by looking its name up in a constant table
 * sorted by name. A call passes when the exact name is listed, the page is local if the grant asks
 * for that, and the window label equals the grant's. Each refusal gives the same nullptr, and the
 * caller can turn it into text with platform_refusal_text, which does no lookup itself. The table
 * is fixed at compile time, so lookups need no lock and the returned pointers and spans stay valid
 * for the whole run.
 */
#include "app/src/shell/access_table.h"

#include <algorithm>
#include <string>

namespace zv::shell {
namespace {

// The default permission sets of the shell's groups, the dialog group's, and the three single
// permissions the page needs beyond them (destroy, set_fullscreen, set_webview_zoom). Nothing of the
// updater group: the page updates through the application's own commands. No denied command, no scope.
constexpr PlatformGrant kTable[] = {
    {"plugin:app|bundle_type", true, "main"},
    {"plugin:app|identifier", true, "main"},
    {"plugin:app|name", true, "main"},
    {"plugin:app|register_listener", true, "main"},
    {"plugin:app|remove_listener", true, "main"},
    {"plugin:app|shell_version", true, "main"},
    {"plugin:app|supports_multiple_windows", true, "main"},
    {"plugin:app|version", true, "main"},
    {"plugin:dialog|message", true, "main"},
    {"plugin:dialog|open", true, "main"},
    {"plugin:dialog|save", true, "main"},
    {"plugin:event|emit", true, "main"},
    {"plugin:event|emit_to", true, "main"},
    {"plugin:event|listen", true, "main"},
    {"plugin:event|unlisten", true, "main"},
    {"plugin:image|from_bytes", true, "main"},
    {"plugin:image|from_path", true, "main"},
    {"plugin:image|new", true, "main"},
    {"plugin:image|rgba", true, "main"},
    {"plugin:image|size", true, "main"},
    {"plugin:menu|append", true, "main"},
    {"plugin:menu|create_default", true, "main"},
    {"plugin:menu|get", true, "main"},
    {"plugin:menu|insert", true, "main"},
    {"plugin:menu|is_checked", true, "main"},
    {"plugin:menu|is_enabled", true, "main"},
    {"plugin:menu|items", true, "main"},
    {"plugin:menu|new", true, "main"},
    {"plugin:menu|popup", true, "main"},
    {"plugin:menu|prepend", true, "main"},
    {"plugin:menu|remove", true, "main"},
    {"plugin:menu|remove_at", true, "main"},
    {"plugin:menu|set_accelerator", true, "main"},
    {"plugin:menu|set_as_app_menu", true, "main"},
    {"plugin:menu|set_as_help_menu_for_nsapp", true, "main"},
    {"plugin:menu|set_as_window_menu", true, "main"},
    {"plugin:menu|set_as_windows_menu_for_nsapp", true, "main"},
    {"plugin:menu|set_checked", true, "main"},
    {"plugin:menu|set_enabled", true, "main"},
    {"plugin:menu|set_icon", true, "main"},
    {"plugin:menu|set_text", true, "main"},
    {"plugin:menu|text", true, "main"},
    {"plugin:path|basename", true, "main"},
    {"plugin:path|dirname", true, "main"},
    {"plugin:path|extname", true, "main"},
    {"plugin:path|is_absolute", true, "main"},
    {"plugin:path|join", true, "main"},
    {"plugin:path|normalize", true, "main"},
    {"plugin:path|resolve", true, "main"},
    {"plugin:path|resolve_directory", true, "main"},
    {"plugin:path|resolve_external_bin", true, "main"},
    {"plugin:resources|close", true, "main"},
    {"plugin:tray|get_by_id", true, "main"},
    {"plugin:tray|new", true, "main"},
    {"plugin:tray|remove_by_id", true, "main"},
    {"plugin:tray|set_icon", true, "main"},
    {"plugin:tray|set_icon_as_template", true, "main"},
    {"plugin:tray|set_icon_templated", true, "main"},
    {"plugin:tray|set_icon_with_as_template", true, "main"},
    {"plugin:tray|set_menu", true, "main"},
    {"plugin:tray|set_native_icon", true, "main"},
    {"plugin:tray|set_show_menu_on_left_click", true, "main"},
    {"plugin:tray|set_show_menu_on_right_click", true, "main"},
    {"plugin:tray|set_temp_dir_path", true, "main"},
    {"plugin:tray|set_title", true, "main"},
    {"plugin:tray|set_tooltip", true, "main"},
    {"plugin:tray|set_visible", true, "main"},
    {"plugin:tray|show_menu", true, "main"},
    {"plugin:webview|get_all_webviews", true, "main"},
    {"plugin:webview|internal_toggle_devtools", true, "main"},
    {"plugin:webview|set_webview_zoom", true, "main"},
    {"plugin:webview|webview_position", true, "main"},
    {"plugin:webview|webview_size", true, "main"},
    {"plugin:window|activity_name", true, "main"},
    {"plugin:window|available_monitors", true, "main"},
    {"plugin:window|current_monitor", true, "main"},
    {"plugin:window|cursor_position", true, "main"},
    {"plugin:window|destroy", true, "main"},
    {"plugin:window|get_all_windows", true, "main"},
    {"plugin:window|inner_position", true, "main"},
    {"plugin:window|inner_size", true, "main"},
    {"plugin:window|internal_toggle_maximize", true, "main"},
    {"plugin:window|is_always_on_top", true, "main"},
    {"plugin:window|is_closable", true, "main"},
    {"plugin:window|is_decorated", true, "main"},
    {"plugin:window|is_enabled", true, "main"},
    {"plugin:window|is_focused", true, "main"},
    {"plugin:window|is_fullscreen", true, "main"},
    {"plugin:window|is_maximizable", true, "main"},
    {"plugin:window|is_maximized", true, "main"},
    {"plugin:window|is_minimizable", true, "main"},
    {"plugin:window|is_minimized", true, "main"},
    {"plugin:window|is_resizable", true, "main"},
    {"plugin:window|is_visible", true, "main"},
    {"plugin:window|monitor_from_point", true, "main"},
    {"plugin:window|outer_position", true, "main"},
    {"plugin:window|outer_size", true, "main"},
    {"plugin:window|primary_monitor", true, "main"},
    {"plugin:window|scale_factor", true, "main"},
    {"plugin:window|scene_identifier", true, "main"},
    {"plugin:window|set_fullscreen", true, "main"},
    {"plugin:window|theme", true, "main"},
    {"plugin:window|title", true, "main"},
};
// Pins the number of grants, so a row added or dropped by accident stops the build; a deliberate
// change has to update this number as well.
static_assert(std::size(kTable) == 103);
// The binary search below relies on this order, and a row out of place could be missed. The order
// is by character code, not by word: set_as_window_menu comes before set_as_windows_menu_for_nsapp
// because an underscore sorts before s. Equal neighbours would pass this check, but the lookup
// would see only the first, so keep one row per name.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const PlatformGrant& a, const PlatformGrant& b) { return a.name < b.name; }));

}  // namespace

// The span views the table itself; nothing is copied.
std::span<const PlatformGrant> platform_access_table() {
  return kTable;
}

const PlatformGrant* platform_access_check(std::string_view name, std::string_view window, bool local) {
  // Finds the first row whose name is not less than the one asked for, in about seven comparisons
  // for 103 rows. The comparison must match the order asserted above.
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), name,
                             [](const PlatformGrant& g, std::string_view n) { return g.name < n; });
  // The end test comes first because a name sorting after the last row, such as
  // plugin:window|unminimize, yields the end, which must not be read. An unlisted name in between
  // lands on its successor: plugin:window|close stops at current_monitor, and the name comparison
  // refuses it.
  if (it == std::end(kTable) || it->name != name) return nullptr;
  // Each row sets local_only at present, so a page that is not local is refused whatever it asks
  // for.
  if (it->local_only && !local) return nullptr;
  return it->window == window ? it : nullptr;
}

// Gives, for example, "plugin:window|close not allowed by the access table of window main". The
// wording is the same whether the name, the origin or the window failed. The views are copied into
// strings, so the result does not depend on the caller's buffers.
std::string platform_refusal_text(std::string_view name, std::string_view window) {
  return std::string(name) + " not allowed by the access table of window " + std::string(window);
}

}  // namespace zv::shell
