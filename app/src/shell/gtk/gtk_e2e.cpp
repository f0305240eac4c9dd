// Test builds only: the window's seams for end-to-end runs.
//   ZORVANE_E2E_SCRIPT   a script run in the page at document end, with window.__zorvaneTest:
//                        snapshot(name), resize(w, h), requestClose(), drop(paths), report(json),
//                        windowState(), exit(code); each answers a promise
//   ZORVANE_E2E_OUT      the folder of snapshots (<name>.png) and of report.jsonl (one line per report)
//   ZORVANE_E2E_CONTROL  a FIFO read for "close" and "drop <path>\t<path>..." lines from outside the page
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/src/shell/gtk/gtk_shell_impl.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {
namespace {

// Connects the page and the shell for end-to-end runs, in both directions. A call in the page
// becomes a JSON message of id, op and args; on_test_message picks the operation by op, and
// answer() evaluates a script that settles the promise kept under the same id. A snapshot is
// answered later, from on_snapshot. Control lines arrive on a detached thread, which hands its
// window work to the main loop. Both paths reach the shell through g_e2e, so gtk_e2e_attach fills
// that before it connects the handler or starts the thread.
constexpr Logger kLog("shell");

// Ids count up from 1, and an entry leaves the map before its promise settles, so a second answer
// for the same id is ignored.
constexpr const char* kTestBridge = R"JS((() => {
  const handler = window.webkit.messageHandlers.zorvaneTest;
  const pending = new Map();
  let last = 0;
  Object.defineProperty(window, "__zorvaneTestReceive", {
    value: (id, result) => {
      const done = pending.get(id);
      pending.delete(id);
      if (done) done(result);
    },
  });
  const ask = (op, args) =>
    new Promise((resolve) => {
      const id = ++last;
      pending.set(id, resolve);
      handler.postMessage(JSON.stringify({ id, op, args }));
    });
  window.__zorvaneTest = Object.freeze({
    snapshot: (name) => ask("snapshot", { name }),
    resize: (w, h) => ask("resize", { w, h }),
    requestClose: () => ask("requestClose", {}),
    drop: (paths) => ask("drop", { paths }),
    report: (value) => ask("report", { line: typeof value === "string" ? value : JSON.stringify(value) }),
    windowState: () => ask("windowState", {}),
    exit: (code) => ask("exit", { code }),
  });
})();)JS";

struct E2e {
  GtkShell::Impl* shell = nullptr;
  std::filesystem::path out;
};

E2e g_e2e;

void answer(long long id, const JsonValue& result) {
  // A snapshot may complete after the window is gone; its answer is then dropped and the promise
  // stays pending.
  if (g_e2e.shell->destroyed) return;
  // The JSON text serves directly as a JavaScript expression: id 3 with a null result gives
  // window.__zorvaneTestReceive(3,null).
  const std::string script =
      "window.__zorvaneTestReceive(" + std::to_string(id) + "," + json_write(result) + ")";
  webkit_web_view_evaluate_javascript(g_e2e.shell->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The name becomes a file name inside the output folder, so separators and dots are refused:
// "main-1" passes, "a/b" and "a.png" do not.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Carries the id across the asynchronous snapshot. on_test_message allocates it and on_snapshot
// frees it.
struct Snapshot {
  long long id;
  std::filesystem::path file;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Snapshot> snap(static_cast<Snapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  JsonValue r = JsonValue::object();
  if (!surface) {
    r.set("error", std::string(error ? error->message : "no snapshot"));
    g_clear_error(&error);
  } else {
    const cairo_status_t st = cairo_surface_write_to_png(surface, snap->file.c_str());
    if (st == CAIRO_STATUS_SUCCESS)
      r.set("path", snap->file.string())
          .set("width", cairo_image_surface_get_width(surface))
          .set("height", cairo_image_surface_get_height(surface));
    else
      r.set("error", std::string(cairo_status_to_string(st)));
    cairo_surface_destroy(surface);
  }
  answer(snap->id, r);
}

// Lenient: a missing or non-array value gives an empty list, and elements that are not strings are
// skipped, so ["/a", 3] gives just "/a".
std::vector<std::string> string_list(const JsonValue* v) {
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& p : v->as_array())
      if (p.is_string()) out.push_back(p.as_string());
  return out;
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  GtkShell::Impl& s = *g_e2e.shell;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto parsed = json_parse(std::string_view(text ? text : ""));
  g_free(text);
  if (!parsed.ok() || !parsed.value().is_object()) return;
  const JsonValue& msg = parsed.value();
  const JsonValue* idv = msg.find("id");
  const JsonValue* opv = msg.find("op");
  const JsonValue* args = msg.find("args");
  // A message lacking one of the three parts is dropped without an answer; the bridge sends them
  // all.
  if (!idv || !idv->is_number() || !opv || !opv->is_string() || !args || !args->is_object()) return;
  const long long id = static_cast<long long>(idv->as_double());
  const std::string& op = opv->as_string();
  // A missing or wrongly typed argument reads as "" here and as 0 in number_arg, so exit() without
  // a code ends the process with status 0.
  auto text_arg = [&](const char* key) {
    const JsonValue* v = args->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  auto number_arg = [&](const char* key) {
    const JsonValue* v = args->find(key);
    return v && v->is_number() ? v->as_double() : 0.0;
  };

  if (op == "snapshot") {
    const std::string name = text_arg("name");
    if (!plain_name(name) || g_e2e.out.empty()) {
      answer(id, JsonValue::object().set("error", std::string("bad snapshot name or no ZORVANE_E2E_OUT")));
      return;
    }
    // Returns without answering, because on_snapshot does that. Falling through to the null answer
    // below would settle the promise before the picture exists.
    webkit_web_view_get_snapshot(s.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, new Snapshot{id, g_e2e.out / (name + ".png")});
    return;
  }
  if (op == "resize") {
    // Only a request: the answer does not wait for the window to take its new size.
    gtk_window_resize(GTK_WINDOW(s.window), static_cast<int>(number_arg("w")),
                      static_cast<int>(number_arg("h")));
  } else if (op == "requestClose") {
    // Takes the same delete-event route as the user's close button instead of destroying the
    // window outright.
    gtk_window_close(GTK_WINDOW(s.window));
  } else if (op == "drop") {
    // Delivers the drop alone, with no drag_enter before it as a real drag would have.
    s.window_events->drop(string_list(args->find("paths")));
  } else if (op == "report") {
    if (!g_e2e.out.empty()) {
      // Opened and closed for each report, so the line has left the stream's buffer before an exit
      // operation, whose _Exit runs no destructors.
      std::ofstream f(g_e2e.out / "report.jsonl", std::ios::app);
      f << text_arg("line") << '\n';
    }
  } else if (op == "windowState") {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(s.window), &w, &h);
    GdkWindow* gdk = gtk_widget_get_window(s.window);
    const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    answer(id, JsonValue::object().set("width", w).set("height", h).set("fullscreen", full));
    return;
  } else if (op == "exit") {
    s.finish();
    // _Exit does not flush stdio buffers, hence the explicit flush. No answer is sent, so code
    // awaiting exit() does not resume.
    std::fflush(stderr);
    std::_Exit(static_cast<int>(number_arg("code")));
  } else {
    answer(id, JsonValue::object().set("error", "unknown operation " + op));
    return;
  }
  answer(id, JsonValue());
}

void control_reader(std::string fifo) {
  pthread_setname_np(pthread_self(), "shell-e2e");
  // Opened for writing too, so the reader never sees an end when a writer closes.
  const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    kLog.error("cannot open the control FIFO %s", fifo.c_str());
    return;
  }
  std::string buf;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // A read can end anywhere in a line: "clo" followed by "se\ndrop /a\n" still gives "close" and
    // "drop /a". An unfinished tail waits in buf for the next read.
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      GtkShell::Impl* s = g_e2e.shell;
      if (line == "close") {
        on_main_loop([s] {
          // Tested on the main loop, since the window may go between reading the line and running
          // this.
          if (!s->destroyed) gtk_window_close(GTK_WINDOW(s->window));
        });
      } else if (line.starts_with("drop ")) {
        std::vector<std::string> paths;
        // Skips the five characters of "drop ". Only tabs separate, so paths may hold spaces:
        // "drop /a b\t\t/c" gives "/a b" and "/c".
        std::stringstream in(line.substr(5));
        for (std::string p; std::getline(in, p, '\t');)
          if (!p.empty()) paths.push_back(p);
        on_main_loop([s, paths] { s->window_events->drop(paths); });
      } else {
        kLog.warn("unknown control line: %s", line.c_str());
      }
    }
  }
}

// Unset and empty look the same to the callers: that seam stays off.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Gives the failure text, or nullopt on success, which includes the case where none of the
// variables is set.
std::optional<std::string> gtk_e2e_attach(GtkShell::Impl& shell, WebKitUserContentManager* content,
                                          const ShellHooks&) {
  g_e2e.shell = &shell;
  g_e2e.out = env("ZORVANE_E2E_OUT");
  if (!g_e2e.out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(g_e2e.out, ec);
    if (ec) return "ZORVANE_E2E_OUT " + g_e2e.out.string() + ": " + ec.message();
  }
  if (const std::string path = env("ZORVANE_E2E_SCRIPT"); !path.empty()) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "ZORVANE_E2E_SCRIPT " + path + " cannot be read";
    std::stringstream text;
    text << f.rdbuf();
    // Joined into one script with the bridge first, so window.__zorvaneTest exists when the test's
    // own code starts.
    const std::string script = std::string(kTestBridge) + "\n" + text.str();
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    // Connected before the handler is registered, so no early message is missed. The name must
    // match in the signal detail, the registration and kTestBridge.
    g_signal_connect(content, "script-message-received::zorvaneTest", G_CALLBACK(on_test_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "zorvaneTest");
  }
  if (const std::string fifo = env("ZORVANE_E2E_CONTROL"); !fifo.empty()) {
    // Detached because the reader blocks in read() with nothing to wake it for a join.
    std::thread(control_reader, fifo).detach();
  }
  return std::nullopt;
}

}  // namespace zv::shell
