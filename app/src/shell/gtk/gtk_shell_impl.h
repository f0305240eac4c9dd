// Inside the window shell: the state its parts share (window, view, page channel, delivery thread). Only
// the shell's own sources include it.
#pragma once

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/src/shell/asset_prefetch.h"
#include "app/src/shell/close_guard.h"
#include "app/src/shell/gtk/gtk_shell.h"
#include "app/src/shell/router.h"
#include "app/src/shell/window_events.h"

namespace zv::shell {

// Runs `fn` on the main loop: at once when called there, else at its next turn. Safe from any thread.
void on_main_loop(std::function<void()> fn);

struct GtkShell::Impl {
  // Set once at construction.
  std::shared_ptr<PageHub> hub = std::make_shared<PageHub>();
  std::shared_ptr<AppHandle> app;
  CloseGuard close_guard;
  std::unique_ptr<WindowEvents> window_events;
  std::unique_ptr<ShellRouter> router;
  GtkShellOptions options;
  std::string origin;  // the page's origin: the application's, or the development server's
  std::function<void(const AppHandle&)> on_exit;
  SchemeHandler module_scheme;
  std::shared_ptr<AssetPrefetch> prefetch;  // the page's first files, made while WebKit starts
  std::once_flag finished;

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool destroyed = false;
  bool drag_entered = false;     // a drag with file paths is over the window
  bool drag_wants_drop = false;  // the data asked for belongs to a drop, not to a motion
  guint pending_leave = 0;       // GTK sends drag-leave before drag-drop: the leave waits a turn
  bool page_spoke = false;       // the page's first request has come (traced at start-up)

  // The page's channel, replaced when the web process dies (its subscriptions die with it).
  std::mutex channel_mu;
  std::shared_ptr<PageChannel> channel;
  std::atomic<bool> drain_scheduled{false};

  // The delivery thread and its queue of requests.
  struct Item {
    std::shared_ptr<PageChannel> page;
    bool local = false;
    CommandRequest request;
  };
  std::mutex ipc_mu;
  std::condition_variable ipc_cv;
  std::deque<Item> ipc_queue;
  bool ipc_stop = false;
  std::thread ipc_thread;

  // The set-up's thread, and what waits for its end (the page's requests, the schemes that need Core).
  pthread_t setup_thread{};
  bool setup_started = false;  // main thread only
  std::mutex setup_mu;
  std::condition_variable setup_cv;
  bool setup_over = false;
  std::vector<std::function<void()>> after_setup_queue;

  std::shared_ptr<PageChannel> current_channel() {
    std::lock_guard lock(channel_mu);
    return channel;
  }
  std::shared_ptr<PageChannel> new_channel();  // makes and installs a fresh channel
  void drain();                                // main thread: the channel's lines into the page
  void request_close();                        // main thread: what the window's close button does
  void close_now();                            // any thread: destroys the window
  bool page_is_local() const;                  // main thread
  void finish();                               // main thread: the exit hook, once, after the set-up
  void setup_end();                            // the set-up's thread: what waited for it goes on
  void wait_setup();                           // any thread but the main one: until the set-up ends
  void after_setup(std::function<void()> fn);  // any thread: fn now, or on the set-up's end
  void join_setup();                           // main thread
};

// The native dialogs on the main loop (gtk_dialogs.cpp).
std::shared_ptr<DialogService> gtk_dialogs(GtkShell::Impl& shell);
// Drops of files and folders on the view (gtk_drops.cpp).
void gtk_drops_attach(GtkShell::Impl& shell);
// The three URI schemes of the page (gtk_schemes.cpp), registered before the first load.
void gtk_schemes_register(GtkShell::Impl& shell, WebKitWebContext* context, ShellHooks& hooks);

// Defined in test-hook builds only: ZORVANE_E2E_SCRIPT, ZORVANE_E2E_OUT and ZORVANE_E2E_CONTROL
// (gtk_e2e.cpp); the error text when a named file cannot be used.
std::optional<std::string> gtk_e2e_attach(GtkShell::Impl& shell, WebKitUserContentManager* content,
                                          const ShellHooks& hooks);

}  // namespace zv::shell
