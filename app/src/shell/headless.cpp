/*
 * Serves a back end over lines of text. run() reads the input, runs the set-up hook, announces
 * readiness and hands lines to handle_line(), which answers a scheme request on the spot and
 * routes a command with a responder that may answer later from another thread. Output goes through
 * the queue of out_, which writer_ empties. The end of the input and close_window() both lead to
 * finish(), which runs the exit hook once; before that, run() waits for the unanswered commands
 * that pending_ counts.
 */
#include "app/src/shell/headless.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/src/shell/request_read.h"
#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"

namespace zv::shell {
namespace {

constexpr Logger kLog("shell");
constexpr Logger kSetupLog("");

const zv::JsonValue* string_member(const zv::JsonValue& obj, std::string_view key) {
  const zv::JsonValue* v = obj.find(key);
  return v && v->is_string() ? v : nullptr;
}

// The headless program has no window: its switches are logged, and destroying it ends the program.
class HeadlessWindow : public WindowControl {
 public:
  explicit HeadlessWindow(HeadlessShell& shell) : shell_(shell) {}
  void destroy() override { shell_.close_window(); }
  void set_fullscreen(bool on) override { kLog.info("full screen %s", on ? "on" : "off"); }
  void set_zoom(double factor) override { kLog.info("zoom %g", factor); }

 private:
  HeadlessShell& shell_;
};

constexpr auto kOutputFlush = std::chrono::seconds(10);
constexpr const char* kUnreadableRequest = "{\"id\":null,\"err\":\"requête illisible\"}";

}  // namespace

// Members are initialised in the order the class declares them, and out_ has to come before
// writer_. The writer's queue pointer shares ownership of the whole channel, so the queue lives as
// long as the writer holds it.
HeadlessShell::HeadlessShell(std::string identifier, int out_fd)
    : out_(std::make_shared<PageChannel>("main", /*all_events=*/true)),
      // A reader that went away is the window closing: the exit hook runs and the program ends with 0.
      writer_(std::make_unique<FdWriter>(out_fd, std::shared_ptr<OutboundQueue>(out_, &out_->queue()),
                                         [this] { close_window(); })),
      app_(std::make_shared<AppHandle>(hub_, std::make_shared<ManagedState>(), std::move(identifier))),
      process_end_([](int status) {
        // _Exit skips destructors and exit handlers and may leave streams unflushed, so stderr is
        // written out first.
        std::fflush(stderr);
        std::_Exit(status);
      }) {
  hub_->add(out_);
  window_events_ = std::make_unique<WindowEvents>(*hub_, close_guard_, [this] { close_window(); });
}

HeadlessShell::~HeadlessShell() {
  // Out of the hub first, so that later emits add nothing while the queue is being written.
  hub_->remove(out_);
  writer_->flush(kOutputFlush);
}

int HeadlessShell::run(ShellHooks& hooks, std::istream& in) {
  on_exit_ = hooks.on_exit;
  RouterServices services;
  services.dispatch = hooks.invoke;
  services.window = std::make_shared<HeadlessWindow>(*this);
  services.dialogs = hooks.dialogs ? hooks.dialogs : no_window_dialogs();
  services.ipc_log = hooks.ipc_log;
  services.close_guard = &close_guard_;
  router_ = std::make_unique<ShellRouter>(std::move(services));

  std::string line;
#ifdef ZORVANE_TEST_HOOKS
  if (hooks.hold_setup) {
    // Lines are served as usual until the setup line, which is consumed here. Input that ends
    // earlier still goes on to the set-up hook.
    for (RequestLine r; (r = request_line_read(in, line, kRequestLineMax)) != RequestLine::End;) {
      if (r == RequestLine::TooLong) {
        out_->push_line(kUnreadableRequest);
        continue;
      }
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = zv::json_parse(line);
      const zv::JsonValue* shell =
          parsed.ok() && parsed.value().is_object() ? parsed.value().find("shell") : nullptr;
      if (shell && shell->is_string() && shell->as_string() == "setup") break;
      handle_line(hooks, line);
    }
  }
#endif
  if (hooks.setup) {
    if (auto err = hooks.setup(app_)) {
      kSetupLog.error("échec de la configuration de ZORVANE : %s", err->c_str());
      return 1;
    }
  }
  // Built after the hook, which may have set the fields: with ,"url":"x" the line is
  // {"ready":true,"url":"x"}.
  out_->push_line("{\"ready\":true" + ready_fields_ + "}");
  for (RequestLine r; (r = request_line_read(in, line, kRequestLineMax)) != RequestLine::End;) {
    if (r == RequestLine::TooLong) {
      out_->push_line(kUnreadableRequest);
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(hooks, line);
  }
  {
    std::unique_lock lock(pending_->mu);
    // The answer callbacks lower the count and notify; after ten seconds the shell goes on even
    // with requests still open.
    pending_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return pending_->count == 0; });
  }
  finish();
  return 0;
}

void HeadlessShell::finish() {
  // A second caller on another thread blocks here until the first is through, so close_window()
  // cannot end the process in the middle of the exit hook.
  std::call_once(finished_, [&] {
    if (on_exit_) on_exit_(*app_);
    writer_->flush(kOutputFlush);
  });
}

void HeadlessShell::close_window() {
  finish();
  process_end_(0);
}

void HeadlessShell::handle_line(ShellHooks& hooks, const std::string& line) {
  auto parsed = zv::json_parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) {
    out_->push_line(kUnreadableRequest);
    return;
  }
  zv::JsonValue& req = parsed.value();
  const std::string id_text = request_id_json(req);

  if (const zv::JsonValue* scheme = req.find("scheme")) {
    SchemeResponse resp;
    auto h = scheme->is_string() ? hooks.schemes.find(scheme->as_string()) : hooks.schemes.end();
    if (h == hooks.schemes.end()) {
      resp.status = 404;
    } else {
      SchemeRequest sr;
      if (auto* u = string_member(req, "uri")) sr.uri = u->as_string();
      if (auto* m = string_member(req, "method")) sr.method = m->as_string();
      try {
        resp = h->second(sr, *app_);
      } catch (...) {
        // A throwing handler becomes a 500 with no headers and an empty body, and the loop goes
        // on.
        resp = SchemeResponse{};
        resp.status = 500;
      }
    }
    zv::JsonValue headers = zv::JsonValue::object();
    for (auto& [k, v] : resp.headers) headers.set(k, v);
    out_->push_line("{\"id\":" + id_text + ",\"status\":" + std::to_string(resp.status) + ",\"headers\":" +
                    zv::json_write(headers) + ",\"body\":" + json_quoted(base64_encode(resp.body)) + "}");
    return;
  }

#ifdef ZORVANE_TEST_HOOKS
  if (req.find("shell")) {
    if (auto refused = window_events_->handle_line(req))
      out_->push_line("{\"id\":null,\"err\":" + json_quoted(*refused) + "}");
    return;
  }
#endif

  // The callback holds its own share of the counter, so an answer that comes after the shell is
  // destroyed still has something to count down.
  auto pending = pending_;
  {
    std::lock_guard lock(pending->mu);
    // Counted before the responder exists: a command answered at once would otherwise take the
    // count to -1.
    ++pending->count;
  }
  CommandRequest cr;
  cr.origin = app_;
  // The callback runs after the answer is queued, so at a count of zero the answers are already in
  // the queue that finish() flushes.
  cr.responder = out_->responder_for(id_text, [pending] {
    std::lock_guard lock(pending->mu);
    --pending->count;
    pending->cv.notify_all();
  });
  std::string refused;
  // A refusal goes through the responder too, which also lowers the count.
  if (!command_request_read(req, cr, refused)) return cr.responder.err_text(refused);
  router_->route(*out_, /*local=*/true, std::move(cr));
}

}  // namespace zv::shell
