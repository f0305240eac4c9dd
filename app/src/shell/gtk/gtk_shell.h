// The studio's window on GTK 3 and WebKitGTK: one window "main" holding the page, the three URI schemes
// it is served from, the bridge between the page and the back end, the window's signals (close, drops)
// and the native dialogs. GTK and WebKit objects are touched on the main thread only; every other thread
// reaches them through the main loop. Requests of the page run on one delivery thread ("shell-ipc"),
// never on the GTK thread, so a command that blocks never freezes the window.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/assets.h"
#include "app/src/shell/headless.h"
#include "app/src/shell/page_channel.h"

namespace zv::shell {

struct WindowConfig;

struct GtkShellOptions {
  const AssetSource* assets = nullptr;   // the application origin's files
  const WindowConfig* window = nullptr;  // the window "main" (the compiled-in one when null)
  bool dev_server = false;               // debug builds: load the page from the development server
  // Where the view keeps its storage and its cache (WebKit's own folders when absent). The caller makes
  // the cache's folder ready first: the view may write there from the moment it exists.
  std::optional<std::filesystem::path> view_data_dir;
  std::optional<std::filesystem::path> view_cache_dir;
};

class GtkShell {
 public:
  explicit GtkShell(std::string identifier);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  const std::shared_ptr<AppHandle>& app() const;
  const std::shared_ptr<PageHub>& hub() const;

  // Opens the display (the error text when there is none), builds the window and runs the loop: set-up,
  // the page, until the window is destroyed; then the exit hook. Returns the process exit status.
  int run(ShellHooks& hooks, const GtkShellOptions& options);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::shell
