// Which platform commands ("plugin:<group>|<command>") the page of the window "main" may call. The
// application's own commands are not in it: they go to the dispatcher without a look here.
#pragma once

#include <span>
#include <string_view>

namespace zv::shell {

struct PlatformGrant {
  std::string_view name;    // "plugin:dialog|open"
  bool local_only = true;   // the call must come from the application's own page
  std::string_view window;  // the window label the grant names
};

// Ordered by name.
std::span<const PlatformGrant> platform_access_table();

// The grant for `name` when it is allowed for a local page of `window`; nullptr when refused.
const PlatformGrant* platform_access_check(std::string_view name, std::string_view window, bool local);

// The refusal text the page receives.
std::string platform_refusal_text(std::string_view name, std::string_view window);

}  // namespace zv::shell
