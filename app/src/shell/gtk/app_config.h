// The studio's fixed configuration: identity, the one window and its view, the development address and
// the packaging icons. Compiled in; nothing here changes at run time and no file is read for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv::shell {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "ZORVANE";
  int width = 1440, height = 900;          // inner size, logical pixels
  int min_width = 1100, min_height = 680;  // no maximum
  bool center = true;
  bool resizable = true;
  Rgba background{22, 22, 26, 255};  // #16161A, shown before the page paints
  bool drag_drop = true;
  bool zoom_hotkeys = false;
};

struct AppConfig {
  std::string_view product_name = "ZORVANE";
  std::string_view identifier = "com.zorvane.studio";
  std::string_view package_name = "zorvane";
  // The product name, an em dash and the tagline the front end's table holds as "app.tagline".
  std::string_view description = "ZORVANE \u2014 A modular audio studio for musicians";
  WindowConfig main;
  // The page's own origin; every navigation elsewhere is refused.
  std::string_view app_origin = "zorvane://localhost/";
  // Development builds only, and only when asked (ZORVANE_DEV_SERVER=1).
  std::string_view dev_url = "http://127.0.0.1:1420/";
};

inline constexpr AppConfig kAppConfig{};

}  // namespace zv::shell
