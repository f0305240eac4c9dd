/*
 * Runs the studio's window from start to exit. run starts the asset prefetch, GTK, the router with
 * its delivery thread, the web view and the window, then the set-up on a thread of its own, and
 * stays in the GTK loop until the window is destroyed or the set-up fails. A request of the page
 * arrives on the main loop, is queued under ipc_mu and is routed by ipc_worker once the set-up is
 * over. Answers collect in the current PageChannel, and drain hands them to the page as one
 * script. Work from other threads reaches GTK through on_main_loop, and the destroyed flag keeps
 * late tasks off dead widgets.
 */
#include "app/src/shell/gtk/gtk_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "app/src/shell/bootstrap_js.h"
#include "app/src/shell/gtk/app_config.h"
#include "app/src/shell/gtk/gtk_shell_impl.h"
#include "app/src/shell/gtk/icons.h"
#include "app/src/shell/request_read.h"
#include "app/src/shell/startup_trace.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"

namespace zv::shell {
namespace {

constexpr Logger kLog("shell");
constexpr Logger kProgramLog("zorvane");
constexpr Logger kSetupLog("");
constexpr size_t kSetupStack = 8u << 20;  // as the main thread's, which ran the set-up before

// Calls the function without freeing it: on_main_loop also passes one that lives on the caller's
// stack, and a queued one is freed by delete_boxed. Exceptions stop here because they must not
// unwind through GLib's C frames. G_SOURCE_REMOVE makes a queued task run once.
gboolean run_boxed(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
    kLog.error("a main-loop task failed");
  }
  return G_SOURCE_REMOVE;
}

void delete_boxed(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// A thread with the stack asked for, joined by the caller; false when it could not start.
bool start_thread_with_stack(size_t stack_bytes, pthread_t& thread, std::function<void()>& fn) {
  // pthreads rather than std::thread, which has no way to set the stack size. The new thread gets
  // the address of fn, not a copy, so the caller must keep fn alive until it has joined.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "shell-setup");
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      &fn);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

// What the page may ask of the window; each call reaches GTK on the main loop.
class GtkWindowControl : public WindowControl {
 public:
  explicit GtkWindowControl(GtkShell::Impl& s) : s_(s) {}
  void destroy() override { s_.close_now(); }
  void set_fullscreen(bool on) override {
    // The flag is read inside the task, not at the call: the window may be destroyed between the
    // call and the task's turn on the loop.
    on_main_loop([this, on] {
      if (s_.destroyed) return;
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(s_.window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(s_.window));
    });
  }
  void set_zoom(double factor) override {
    // The page's interface scale; a factor outside what a page can show is left alone.
    if (!(factor >= 0.25 && factor <= 5.0)) {
      // The range test is written negated so that NaN lands here too, since both its comparisons
      // are false. The limits 0.25 and 5.0 themselves are accepted.
      kLog.warn("zoom %g refused", factor);
      return;
    }
    on_main_loop([this, factor] {
      if (!s_.destroyed) webkit_web_view_set_zoom_level(s_.view, factor);
    });
  }

 private:
  GtkShell::Impl& s_;
};

// The window "main" as the back end sees it (a second launch brings it forward).
class MainWindow : public Window {
 public:
  explicit MainWindow(GtkShell::Impl& s) : s_(s) {}
  bool show() override {
    return queue([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  bool unminimize() override {
    return queue([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  bool set_focus() override {
    return queue([](GtkWindow* w) { gtk_window_present(w); });
  }

 private:
  // True means the action was handed to the loop, not that it was carried out: a window already
  // destroyed by then is skipped silently.
  template <typename F>
  bool queue(F f) {
    on_main_loop([this, f] {
      if (!s_.destroyed) f(GTK_WINDOW(s_.window));
    });
    return true;
  }
  GtkShell::Impl& s_;
};

// One thread takes the requests one by one, so they are routed in the order the page sent them,
// and a slow command holds back those behind it.
void ipc_worker(GtkShell::Impl* s) {
  pthread_setname_np(pthread_self(), "shell-ipc");
  for (;;) {
    GtkShell::Impl::Item item;
    {
      std::unique_lock lock(s->ipc_mu);
      s->ipc_cv.wait(lock, [&] { return s->ipc_stop || !s->ipc_queue.empty(); });
      // Stopping does not discard work. With two requests queued when ipc_stop is set, both are
      // still routed, and the third pass finds the queue empty and returns.
      if (s->ipc_queue.empty()) return;
      // Moved out so that the lock is released before routing; otherwise on_script_message would
      // block the main loop for as long as a command runs.
      item = std::move(s->ipc_queue.front());
      s->ipc_queue.pop_front();
    }
    // The page may ask before Core is there: its requests wait for the set-up, as they did when the set-up
    // held the main loop.
    s->wait_setup();
    // An exception that left the thread's function would end the whole process, so a failing
    // request is logged and the loop goes on.
    try {
      s->router->route(*item.page, item.local, std::move(item.request));
    } catch (...) {
      kLog.error("a request failed outside its command");
    }
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto parsed = zv::json_parse(std::string_view(text ? text : ""));
  g_free(text);
  if (!s->page_spoke) {
    s->page_spoke = true;
    const JsonValue* cmd = parsed.ok() ? parsed.value().find("cmd") : nullptr;
    startup_trace("the page's first request (%s)", cmd && cmd->is_string() ? cmd->as_string().c_str() : "?");
  }
  // The channel is taken once, when the request arrives, and travels with it: if new_channel
  // replaces the page's channel meanwhile, the answer goes to the old one and not to the new page.
  auto page = s->current_channel();
  // Only the studio's own page speaks to the back end; navigation elsewhere is refused anyway, so a
  // message from any other document is dropped unanswered.
  if (!s->page_is_local()) {
    kLog.warn("request from a page outside the application's origin dropped");
    return;
  }
  // Text that parses but is no object, such as 5 or [1], is refused as well. The id in the answer
  // is null because none can be read from such a message.
  if (!parsed.ok() || !parsed.value().is_object()) {
    page->push_line("{\"id\":null,\"err\":\"requête illisible\"}");
    return;
  }
  CommandRequest cr;
  cr.origin = s->app;
  // The responder is set before the rest is read, so that a refusal by command_request_read can
  // already be answered under the request's own id.
  cr.responder = page->responder_for(request_id_json(parsed.value()));
  std::string refused;
  if (!command_request_read(parsed.value(), cr, refused)) return cr.responder.err_text(refused);
  {
    std::lock_guard lock(s->ipc_mu);
    s->ipc_queue.push_back({std::move(page), /*local=*/true, std::move(cr)});
  }
  s->ipc_cv.notify_one();
}

bool admitted_uri(const GtkShell::Impl& s, std::string_view uri) {
  if (uri.starts_with(s.origin)) return true;
  // The bare origin, without its final slash.
  return uri == std::string_view(s.origin).substr(0, s.origin.size() - 1);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  // Response decisions are left to WebKit's default, and must return before the cast below, which
  // holds only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  // The studio has one window: no page opens another, and the page never leaves its own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && admitted_uri(*s, target)) return FALSE;
  // A request for a new window ends here even when its address lies within the origin, since only
  // plain navigations are compared with it.
  kLog.warn("refused %s to %.*s",
            type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? "navigation" : "new window",
            static_cast<int>(target.size()), target.data());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The start-up's steps as WebKit reports them (traced only).
void on_web_process_launching(WebKitWebContext*, gpointer) {
  startup_trace("a web process is being launched");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Indexed by WebKitLoadEvent, so the order must follow that enum, from started (0) to finished
  // (3).
  static const char* const names[] = {"started", "redirected", "committed", "finished"};
  startup_trace("page load %s", names[event <= WEBKIT_LOAD_FINISHED ? event : WEBKIT_LOAD_STARTED]);
}

gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
  startup_trace("window mapped");
  // Disconnects itself so that only the first mapping is traced. The match is on function and data
  // together, hence the same nullptr as in the connection.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  kLog.error("the page's process ended (%s)",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
  // The page and its subscriptions are gone: nobody guards the close any more.
  s->new_channel();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->request_close();
  return TRUE;  // the close policy decides; the window is destroyed only through close_now
}

// Reached through gtk_widget_destroy in close_now. The flag is set before the loop is told to end,
// so tasks still to run leave the window and the view alone, and run continues after gtk_main.
void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  s->destroyed = true;
  gtk_main_quit();
}

void set_icons(GtkWindow* window) {
  GList* list = nullptr;
  for (const auto& png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      // The loader keeps its own pixbuf, so the list takes a reference of its own, which is
      // released with the list at the end; the window holds its own references by then.
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(p));
    } else {
      kLog.warn("window icon unreadable: %s", error ? error->message : "?");
      g_clear_error(&error);
      // A loader must be closed before its last reference goes, even after a failed write. An
      // unreadable icon is left out and the others are still used.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

WebKitWebsiteDataManager* data_manager(const GtkShellOptions& options) {
  // Kept in named strings because the call below receives bare pointers into them. An absent
  // folder becomes an empty string and then nullptr, which leaves the choice to WebKit.
  const std::string data_dir = options.view_data_dir ? options.view_data_dir->string() : std::string();
  const std::string cache_dir = options.view_cache_dir ? options.view_cache_dir->string() : std::string();
  return webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                         "base-cache-directory",
                                         cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
}

}  // namespace

// Runs fn at once when the calling thread owns the default context, as in any GTK callback, and
// queues it otherwise. The main thread does not own it before gtk_main, so calls made there during
// start-up are queued too. Since fn may run inside the call, the caller must hold no lock that fn
// needs.
void on_main_loop(std::function<void()> fn) {
  // Not g_main_context_invoke: before the loop runs, another thread could acquire the context and run
  // GTK code itself.
  if (g_main_context_is_owner(g_main_context_default())) {
    run_boxed(&fn);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(fn)), delete_boxed);
}

// Makes a fresh channel current and retires the one before it. The constructor calls it for the
// first channel, when there is no old one, and on_web_process_terminated after the page's process
// has ended.
std::shared_ptr<PageChannel> GtkShell::Impl::new_channel() {
  auto fresh = std::make_shared<PageChannel>("main");
  fresh->queue().set_wakeup([this] {
    // One pending drain serves any number of pushes: the first sets the flag and queues the drain,
    // the later ones find it set and return.
    if (drain_scheduled.exchange(true)) return;
    // Always a later turn of the loop: the pusher may hold the channel's lock.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkShell::Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  });
  std::shared_ptr<PageChannel> old;
  {
    std::lock_guard lock(channel_mu);
    old = std::exchange(channel, fresh);
  }
  // The new channel joins the hub before the old one leaves, so there is no moment without a
  // channel for the page.
  hub->add(fresh);
  if (old) {
    hub->remove(old);
    old->queue().close();
  }
  return fresh;
}

void GtkShell::Impl::drain() {
  // Cleared before the queue is read, not after. A line pushed once the loop below has seen the
  // queue empty then schedules another drain; with the flag still set it would stay in the queue
  // until some later push.
  drain_scheduled.store(false);
  auto page = current_channel();
  std::string script = "(r=>{if(r)for(const l of[";
  std::string line;
  bool any = false;
  while (page->queue().try_pop(line)) {
    page->queue().delivered();
    // After the window's end the lines are still popped, which empties the queue, but no script is
    // built from them.
    if (destroyed) continue;
    // The script is passed to WebKit as UTF-8, so invalid bytes in a line are replaced first; one
    // bad line would otherwise spoil the whole batch.
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
      gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
      line = valid;
      g_free(valid);
    }
    if (any) script += ',';
    script += json_quoted(line);
    any = true;
  }
  if (!any || destroyed) return;
  // Two lines a and b give (r=>{if(r)for(const l of["a","b"])r(l)})(window.__ZORVANE_RECEIVE__):
  // one evaluation, in queue order, and nothing happens if the page has not defined the receiver.
  script += "])r(l)})(window.__ZORVANE_RECEIVE__)";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Reads the view, so it belongs on the main thread. No view or no address yet counts as not local.
bool GtkShell::Impl::page_is_local() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && admitted_uri(*this, uri);
}

// Only asks: window_events was built with the close guard and with a callback to close_now, which
// does the actual closing.
void GtkShell::Impl::request_close() {
  window_events->close_requested();
}

void GtkShell::Impl::close_now() {
  on_main_loop([this] {
    // Tested when the task runs, so a second close queued behind the first does nothing.
    if (!destroyed) gtk_widget_destroy(window);
  });
}

void GtkShell::Impl::finish() {
  std::call_once(finished, [&] {
    // The exit hook sees Core whole: a window closed during the set-up waits for its end.
    join_setup();
    if (on_exit) on_exit(*app);
  });
}

// Called by the thread that ran the set-up, after success and failure alike. The queued functions
// run on that thread.
void GtkShell::Impl::setup_end() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(setup_mu);
    setup_over = true;
    // Taken out under the lock but called after it is released: a function that itself calls
    // after_setup would otherwise lock setup_mu twice and hang.
    waiting.swap(after_setup_queue);
  }
  setup_cv.notify_all();
  for (auto& fn : waiting) fn();
}

// Returns at once when the set-up is over. It must not be called from within the set-up, which
// would then wait for itself.
void GtkShell::Impl::wait_setup() {
  std::unique_lock lock(setup_mu);
  setup_cv.wait(lock, [&] { return setup_over; });
}

void GtkShell::Impl::after_setup(std::function<void()> fn) {
  {
    std::lock_guard lock(setup_mu);
    // Test and push share one lock with setup_end, so fn is either in the queue that setup_end
    // takes or runs below on the caller's thread; it cannot fall between the two.
    if (!setup_over) {
      after_setup_queue.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void GtkShell::Impl::join_setup() {
  if (setup_started) {
    pthread_join(setup_thread, nullptr);
    // A thread may be joined only once. run joins before finish does, and the cleared flag turns
    // the second call into nothing; it is also false when the set-up ran on the main loop.
    setup_started = false;
  }
}

// The order counts: the application handle and the window events are built on the hub, and
// new_channel comes last because it adds the first channel to that hub.
GtkShell::GtkShell(std::string identifier) : impl_(std::make_unique<Impl>()) {
  impl_->app =
      std::make_shared<AppHandle>(impl_->hub, std::make_shared<ManagedState>(), std::move(identifier));
  Impl* s = impl_.get();
  impl_->window_events =
      std::make_unique<WindowEvents>(*impl_->hub, impl_->close_guard, [s] { s->close_now(); });
  impl_->new_channel();
}

GtkShell::~GtkShell() {
  {
    // Set under the lock so that the worker cannot test the condition, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(impl_->ipc_mu);
    impl_->ipc_stop = true;
  }
  impl_->ipc_cv.notify_all();
  // Not joinable when run was not called or found no display, as the thread starts only after that
  // check.
  if (impl_->ipc_thread.joinable()) impl_->ipc_thread.join();
}

const std::shared_ptr<AppHandle>& GtkShell::app() const {
  return impl_->app;
}
const std::shared_ptr<PageHub>& GtkShell::hub() const {
  return impl_->hub;
}

int GtkShell::run(ShellHooks& hooks, const GtkShellOptions& options) {
  Impl& s = *impl_;
  // Copies the structure, not what its pointers refer to: the asset source must outlive the
  // requests that read it.
  s.options = options;
  s.on_exit = hooks.on_exit;
  s.origin = options.dev_server ? std::string(kAppConfig.dev_url) : std::string(kAppConfig.app_origin);
  // The prefetch below needs a path with a leading slash, so "index.html" becomes "/index.html"
  // while "/index.html" stays as it is.
  const WindowConfig& cfg = options.window ? *options.window : kAppConfig.main;
  // The page and its first files are decompressed while GTK and WebKit start.
  if (!options.dev_server && options.assets)
    s.prefetch =
        AssetPrefetch::start(*options.assets, (cfg.url.starts_with('/') ? "" : "/") + std::string(cfg.url));
  if (!gtk_init_check(nullptr, nullptr)) {
    kProgramLog.error("no display to open the window on (DISPLAY is %s)",
                      std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "unset");
    return 1;
  }
  startup_trace("GTK initialised");

  RouterServices services;
  services.dispatch = hooks.invoke;
  services.window = std::make_shared<GtkWindowControl>(s);
  services.dialogs = hooks.dialogs ? hooks.dialogs : gtk_dialogs(s);
  services.ipc_log = hooks.ipc_log;
  services.close_guard = &s.close_guard;
  // The router must exist before the next line starts the worker, which uses it without a check.
  s.router = std::make_unique<ShellRouter>(std::move(services));
  s.ipc_thread = std::thread(ipc_worker, &s);

  // The view: its own context and storage, the bridge before any script of the page, the schemes
  // before the first load.
  WebKitWebsiteDataManager* manager = data_manager(options);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_launching), nullptr);
  gtk_schemes_register(s, context, hooks);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBootstrapJs.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Connected before the handler is registered, so no message can arrive unheard. The signal's
  // detail must equal the registered name.
  g_signal_connect(content, "script-message-received::zorvane", G_CALLBACK(on_script_message), &s);
  webkit_user_content_manager_register_script_message_handler(content, "zorvane");
#ifdef ZORVANE_TEST_HOOKS
  if (auto err = gtk_e2e_attach(s, content, hooks)) {
    kProgramLog.error("%s", err->c_str());
    return 1;
  }
#endif
  // Built through g_object_new because the context and the content manager must both be given at
  // construction, and the plain constructors take one or the other.
  s.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // WebKit wants channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2. Dividing by 255.0 keeps
  // the fraction that integer division would drop.
  const GdkRGBA bg{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                   cfg.background.a / 255.0};
  webkit_web_view_set_background_color(s.view, &bg);
  // Connected before the load is requested, so the first navigation passes the same check as later
  // ones.
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
  // The load first: WebKit starts its network and page processes for it, and they load their libraries
  // and start up while the window is made and the set-up runs.
  const std::string start = s.origin + (options.dev_server ? "" : std::string(cfg.url));
  if (kLog.tracing()) g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(s.view, start.c_str());
  startup_trace("view made, page load requested");

  // The window, its colour before the page paints, its size limits and icons.
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
  gtk_window_set_title(win, std::string(cfg.title).c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, cfg.resizable);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // The style rule below selects the window by this name, so "#main" and the name must change
  // together.
  gtk_widget_set_name(s.window, "main");
  char css[96];
  std::snprintf(css, sizeof css, "#main { background-color: #%02X%02X%02X; }", cfg.background.r,
                cfg.background.g, cfg.background.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  set_icons(win);

  if (cfg.drag_drop) gtk_drops_attach(s);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete_event), &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_destroy), &s);
  s.app->set_main_window(std::make_shared<MainWindow>(s));
  if (kLog.tracing()) g_signal_connect(s.window, "map-event", G_CALLBACK(on_first_map), nullptr);
  gtk_widget_show_all(s.window);
  startup_trace("window shown");

  // The set-up (Core's construction) on a thread of its own, while WebKit's processes start and the
  // loop answers them; the page's requests and the schemes that need Core wait for its end.
  std::optional<std::string> setup_error;
  // Captures locals of run by reference, and the thread holds only its address, so run must not
  // return before join_setup.
  std::function<void()> setup = [&] {
    if (hooks.setup) {
      startup_trace("set-up begins");
      try {
        setup_error = hooks.setup(s.app);
      } catch (...) {
        setup_error = "erreur interne";
      }
      startup_trace("set-up done");
      // setup_error is written first, then the loop is ended through a task, since the set-up may
      // fail before gtk_main has begun.
      if (setup_error) on_main_loop([] { gtk_main_quit(); });
    }
    // Also reached without a hook or after an error: otherwise ipc_worker could wait for ever on a
    // queued request and the destructor would hang joining it.
    s.setup_end();
  };
  s.setup_started = start_thread_with_stack(kSetupStack, s.setup_thread, setup);
  if (!s.setup_started) {
    kLog.warn("no thread for the set-up: it runs on the main loop");
    on_main_loop(setup);
  }
  gtk_main();
  // The window may be closed while the set-up still runs. Joining first makes setup_error final
  // before it is read and keeps the captured locals alive.
  s.join_setup();
  if (setup_error) {
    kSetupLog.error("échec de la configuration de ZORVANE : %s", setup_error->c_str());
    // Returns before finish, so the exit hook does not run after a failed set-up.
    return 1;
  }
  s.finish();
  return 0;
}

}  // namespace zv::shell
