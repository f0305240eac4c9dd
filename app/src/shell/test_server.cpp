/*
 * Serves the application's page to a browser over loopback HTTP, with a WebSocket in place of the
 * window's bridge. One thread runs the libsoup server on its own main context, and the handlers
 * and page state belong to it. A socket message becomes a CommandRequest and goes to the router;
 * answers and events land in the page's channel queue, whose wakeup posts an idle source that
 * calls pump. pump sends until the socket is full and goes on when on_writable reports room.
 */
#include "app/src/shell/test_server.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "app/src/shell/asset_scope.h"
#include "app/src/shell/bootstrap_js.h"
#include "app/src/shell/request_read.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane-base/src/text/ascii_case.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::shell {

constexpr Logger kLog("shell");

namespace {

struct WsPage;

}  // namespace

// Shared between the starting thread and the server thread without a lock. `parts` and `token` are
// set before the thread starts; the server thread fills in the other texts, the context and the
// loop before it reports success through the promise, and start waits for that.
struct TestServer::Impl {
  TestServerParts parts;
  std::string url, token, host, origin;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
  std::map<WsPage*, std::shared_ptr<WsPage>> pages;  // server thread only
};

namespace {

using Impl = TestServer::Impl;

// One page connection: its channel's lines are sent while the socket takes them, so a page that stops
// reading leaves them in the channel's queue (where state events coalesce) instead of in libsoup's.
struct WsPage : std::enable_shared_from_this<WsPage> {
  Impl* server = nullptr;
  std::shared_ptr<PageChannel> channel;
  // This and `socket` are references taken in on_ws_open and given back in on_ws_closed.
  SoupWebsocketConnection* conn = nullptr;
  GSocket* socket = nullptr;
  // Set while the page waits for the socket to take more; pump does nothing during that time.
  GSource* out_watch = nullptr;
  // The one field here that other threads write: it lets a burst of queued lines post a single
  // idle source.
  std::atomic<bool> wake_pending{false};
  bool closed = false;
};

void pump(WsPage& p);

gboolean pump_now(gpointer data) {
  if (auto p = static_cast<std::weak_ptr<WsPage>*>(data)->lock()) {
    // Cleared before pumping: a line queued while pump runs then posts a new source. Cleared
    // afterwards, that wakeup could be lost and the line would stay in the queue.
    p->wake_pending.store(false);
    pump(*p);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_writable(GSocket*, GIOCondition, gpointer data) {
  if (auto p = static_cast<std::weak_ptr<WsPage>*>(data)->lock()) {
    // Gives back the page's own reference; the context still holds one while the source is being
    // dispatched. The field must be null before pump is called, which otherwise returns at once.
    g_source_unref(p->out_watch);
    p->out_watch = nullptr;
    pump(*p);
  }
  return G_SOURCE_REMOVE;
}

// Runs when a source is destroyed, whether it has fired or not, so the weak pointer handed to the
// source is freed in both cases.
void delete_weak(gpointer data) {
  delete static_cast<std::weak_ptr<WsPage>*>(data);
}

void send_line(WsPage& p, const std::string& line) {
  // A text frame must be UTF-8; a file name that is not would otherwise end the connection.
  if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    soup_websocket_connection_send_text(p.conn, line.c_str());
    return;
  }
  // Puts U+FFFD in place of the invalid bytes and returns a new string that has to be freed here.
  gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
  soup_websocket_connection_send_text(p.conn, valid);
  g_free(valid);
}

// Runs on the server thread, from callers that hold a shared pointer to the page, so the page
// outlives a close that happens during a send.
void pump(WsPage& p) {
  if (p.closed || p.out_watch) return;
  if (soup_websocket_connection_get_state(p.conn) != SOUP_WEBSOCKET_STATE_OPEN) return;
  std::string line;
  while (p.channel->queue().try_pop(line)) {
    send_line(p, line);
    p.channel->queue().delivered();
    // A send can end the connection and run on_ws_closed, which gives up the socket reference used
    // on the next line.
    if (p.closed) return;
    // Asked after every line, so at most one line goes out beyond what the socket is ready for;
    // the rest stays in the channel's queue.
    if (!(g_socket_condition_check(p.socket, G_IO_OUT) & G_IO_OUT)) {
      // The page keeps this reference next to the context's own, so that on_ws_closed can destroy
      // a watch that has not fired.
      p.out_watch = g_socket_create_source(p.socket, G_IO_OUT, nullptr);
      g_source_set_callback(p.out_watch,
                            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_writable)),
                            new std::weak_ptr<WsPage>(p.weak_from_this()), delete_weak);
      g_source_attach(p.out_watch, p.server->ctx);
      return;
    }
  }
}

// CRYPTO_memcmp takes the same time wherever the texts differ; only the length, which is fixed for
// a token, shows in the timing. A missing text never matches.
bool same_secret(const std::string& a, const char* b) {
  return b && std::strlen(b) == a.size() && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

void respond(SoupServerMessage* msg, const SchemeResponse& r) {
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  std::string type = "application/octet-stream";
  for (const auto& [k, v] : r.headers) {
    // The type is kept apart because soup_server_message_set_response sets that header itself.
    // Header names do not depend on case.
    if (ascii_iequal(k, "Content-Type"))
      type = v;
    else
      soup_message_headers_replace(h, k.c_str(), v.c_str());
  }
  // The body is copied, since `r` may be gone before libsoup has written it out.
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(r.body.data()), r.body.size());
}

void refuse(SoupServerMessage* msg, guint status, const char* path, const char* why) {
  kLog.warn("test mode refused %s: %s", path, why);
  soup_server_message_set_status(msg, status, nullptr);
}

// The checks every route makes: a loopback peer that names this server.
bool admitted(Impl& s, SoupServerMessage* msg, const char* path) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  const bool loopback =
      remote && G_IS_INET_SOCKET_ADDRESS(remote) &&
      g_inet_address_get_is_loopback(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
  if (!loopback) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, path, "not a loopback peer");
    return false;
  }
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (!host || s.host != host) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, path, "foreign Host");
    return false;
  }
  return true;
}

bool reading(SoupServerMessage* msg) {
  const char* m = soup_server_message_get_method(msg);
  // Comparing pointers is enough: libsoup interns method names, and these constants are the
  // interned strings.
  if (m == SOUP_METHOD_GET || m == SOUP_METHOD_HEAD) return true;
  soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
  return false;
}

// The part of `path` below `prefix`, empty when there is none: for "/__zorvane/asset", the path
// "/__zorvane/asset/ab/x" gives "ab/x", while "/__zorvane/assets" gives nothing, as a slash must
// follow the prefix.
std::string_view after(std::string_view path, std::string_view prefix) {
  return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/'
             ? path.substr(prefix.size() + 1)
             : std::string_view();
}

// libsoup picks the handler with the longest matching path, so this one gets whatever is not below
// "/__zorvane".
void on_origin(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!admitted(s, msg, path) || !reading(msg)) return;
  respond(msg, asset_response(*s.parts.assets, path));
}

// Catches the addresses below "/__zorvane" that no other handler takes; without it they would fall
// through to on_origin and be looked up as page assets.
void on_private(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!admitted(s, msg, path)) return;
  soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
}

void on_bootstrap(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!admitted(s, msg, path) || !reading(msg)) return;
  SchemeResponse r;
  r.headers["Content-Type"] = "text/javascript";
  // Keeps the browser from running a stored script of an earlier program.
  r.headers["Cache-Control"] = "no-store";
  r.body.assign(kBootstrapJs.begin(), kBootstrapJs.end());
  respond(msg, r);
}

void on_asset(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!admitted(s, msg, path) || !reading(msg)) return;
  // libsoup has decoded the address once (and refused a decoded ".." segment with 400): what remains is
  // the path encoded once more by the page's bridge, one component as the window's asset scheme gets it.
  const std::string_view rest = after(path, "/__zorvane/asset");
  // The address is <token>/<encoded path>: "ab12/%2Ftmp%2Fa.png" is split into the token "ab12"
  // and "%2Ftmp%2Fa.png", which is passed on still encoded.
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !same_secret(s.token, std::string(rest.substr(0, slash)).c_str()))
    return refuse(msg, SOUP_STATUS_FORBIDDEN, "/__zorvane/asset/…", "wrong token");
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  respond(msg, asset_scope_response(*s.parts.app, rest.substr(slash + 1),
                                    range ? std::optional<std::string_view>(range) : std::nullopt));
}

void on_module(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  // The method is not limited to GET and HEAD here: it is handed to the module scheme, which
  // decides for itself.
  if (!admitted(s, msg, path)) return;
  SchemeRequest req;
  req.method = soup_server_message_get_method(msg);
  req.uri = "zorvane-module://localhost/" + std::string(after(path, "/__zorvane/module"));
  if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) {
    req.uri += '?';
    req.uri += q;
  }
  SchemeResponse r;
  if (s.parts.module_scheme) {
    // An exception must not pass through libsoup's C frames, so it turns into a plain 500.
    try {
      r = s.parts.module_scheme(req, *s.parts.app);
    } catch (...) {
      r = SchemeResponse{};
      r.status = 500;
    }
  } else {
    r.status = 404;
  }
  respond(msg, r);
}

// Runs before the WebSocket handshake: a status set here refuses it.
void on_ipc_check(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  if (!admitted(s, msg, path)) return;
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  if (!same_secret(s.token, token)) return refuse(msg, SOUP_STATUS_FORBIDDEN, path, "wrong token");
  // Browsers let a page of any origin open a WebSocket to this port, so the origin has to be
  // compared here. A client that sends no Origin is refused too.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (!origin || s.origin != origin) return refuse(msg, SOUP_STATUS_FORBIDDEN, path, "foreign Origin");
}

void on_ws_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  // The bare pointer holds because the page stays in `pages` until on_ws_closed, which also
  // disconnects this handler.
  auto& p = *static_cast<WsPage*>(data);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) {
    // Without a readable request there is no id to answer to, hence the null.
    p.channel->push_line("{\"id\":null,\"err\":\"requête illisible\"}");
    return;
  }
  gsize size = 0;
  const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
  auto parsed = zv::json_parse(std::string_view(text ? text : "", size));
  if (!parsed.ok() || !parsed.value().is_object()) {
    p.channel->push_line("{\"id\":null,\"err\":\"requête illisible\"}");
    return;
  }
  CommandRequest cr;
  cr.origin = p.server->parts.app;
  // Made before the command is read, so that a refusal carries the request's id: {"id":7} is
  // answered under 7 with "requête sans commande".
  cr.responder = p.channel->responder_for(request_id_json(parsed.value()));
  std::string refused;
  if (!command_request_read(parsed.value(), cr, refused)) return cr.responder.err_text(refused);
  // Local holds for each message, as on_ipc_check lets a connection through only from this
  // server's own origin.
  p.server->parts.router->route(*p.channel, /*local=*/true, std::move(cr));
}

void on_ws_closed(SoupWebsocketConnection* conn, gpointer data) {
  auto* raw = static_cast<WsPage*>(data);
  Impl& s = *raw->server;
  // The map entry tells whether the page is still open, so a second call for the same page does
  // nothing.
  auto it = s.pages.find(raw);
  if (it == s.pages.end()) return;
  // Keeps the page alive to the end of this function once the map has let go of it.
  std::shared_ptr<WsPage> p = it->second;
  s.pages.erase(it);
  p->closed = true;
  // The handlers hold the bare page pointer, which is about to dangle.
  g_signal_handlers_disconnect_by_data(conn, raw);
  s.parts.hub->remove(p->channel);
  p->channel->queue().close();
  if (p->out_watch) {
    g_source_destroy(p->out_watch);
    g_source_unref(p->out_watch);
    p->out_watch = nullptr;
  }
  g_object_unref(p->socket);
  g_object_unref(p->conn);
}

void on_ws_open(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                gpointer data) {
  auto& s = *static_cast<Impl*>(data);
  auto p = std::make_shared<WsPage>();
  p->server = &s;
  p->conn = static_cast<SoupWebsocketConnection*>(g_object_ref(conn));
  p->socket = static_cast<GSocket*>(g_object_ref(soup_server_message_get_socket(msg)));
  // Requests may carry byte payloads bigger than libsoup's default frame limit.
  soup_websocket_connection_set_max_incoming_payload_size(conn, 256u << 20);
  // The router checks platform commands under this label, so the page gets the rights of the
  // window called "main".
  p->channel = std::make_shared<PageChannel>("main");
  std::weak_ptr<WsPage> weak = p;
  GMainContext* ctx = s.ctx;
  // May be called from any thread that queues a line. It holds the page weakly: a strong pointer
  // would make a ring of page, channel, queue and callback that is never freed.
  p->channel->queue().set_wakeup([weak, ctx] {
    auto page = weak.lock();
    // When the flag was already set, a source is on its way and will send this line too.
    if (!page || page->wake_pending.exchange(true)) return;
    // Always a later turn of the loop, never inside the caller (which may hold the channel's lock).
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, pump_now, new std::weak_ptr<WsPage>(weak), delete_weak);
    g_source_attach(idle, ctx);
    g_source_unref(idle);
  });
  g_signal_connect(conn, "message", G_CALLBACK(on_ws_message), p.get());
  g_signal_connect(conn, "closed", G_CALLBACK(on_ws_closed), p.get());
  // The map holds the lasting reference to the page; `p` ends with this function.
  s.pages.emplace(p.get(), p);
  s.parts.hub->add(p->channel);
}

std::optional<int> loopback_port(const std::string& address) {
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!std::string_view(address).starts_with(prefix)) return std::nullopt;
  const std::string_view digits = std::string_view(address).substr(prefix.size());
  int port = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535)
    return std::nullopt;
  return port;
}

}  // namespace

// 16 random bytes as 32 hex digits; empty when the random source fails, and start then refuses to
// serve.
std::string test_server_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return zv::hex_lower_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestServer::~TestServer() {
  if (!impl_->loop) return;
  // The quit is run by the server's own context. Called directly from here it could come before
  // g_main_loop_run, which would then start anyway and leave the join waiting for ever.
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& TestServer::url() const {
  return impl_->url;
}
const std::string& TestServer::token() const {
  return impl_->token;
}

zv::Result<std::unique_ptr<TestServer>, std::string> TestServer::start(const std::string& address,
                                                                       TestServerParts parts) {
  const auto port = loopback_port(address);
  if (!port) return zv::Err{"the test mode serves on 127.0.0.1:<port> only, not " + address};
  auto impl = std::make_unique<Impl>();
  impl->parts = std::move(parts);
  impl->token = test_server_token();
  if (impl->token.empty()) return zv::Err{std::string("no random source for the token")};

  std::promise<std::string> started;  // empty text: listening
  auto ready = started.get_future();
  Impl* s = impl.get();
  s->thread = std::thread([s, port = *port, &started] {
    pthread_setname_np(pthread_self(), "shell-serve");
    s->ctx = g_main_context_new();
    // Has to come before soup_server_new and the listen call, so that the server's sources attach
    // to this context and the handlers run on this thread.
    g_main_context_push_thread_default(s->ctx);
    s->server = soup_server_new("server-header", "ZORVANE", nullptr);
    soup_server_add_handler(s->server, "/", on_origin, s, nullptr);
    soup_server_add_handler(s->server, "/__zorvane", on_private, s, nullptr);
    soup_server_add_handler(s->server, "/__zorvane/bootstrap.js", on_bootstrap, s, nullptr);
    soup_server_add_handler(s->server, "/__zorvane/asset", on_asset, s, nullptr);
    soup_server_add_handler(s->server, "/__zorvane/module", on_module, s, nullptr);
    soup_server_add_handler(s->server, "/__zorvane/ipc", on_ipc_check, s, nullptr);
    soup_server_add_websocket_handler(s->server, "/__zorvane/ipc", nullptr, nullptr, on_ws_open, s, nullptr);

    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* at = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    GError* error = nullptr;
    const bool listening = soup_server_listen(s->server, at, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(at);
    g_object_unref(loopback);
    if (!listening) {
      started.set_value(std::string("cannot listen: ") + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      g_object_unref(s->server);
      g_main_context_pop_thread_default(s->ctx);
      g_main_context_unref(s->ctx);
      return;
    }
    GSList* uris = soup_server_get_uris(s->server);
    const int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    s->host = "127.0.0.1:" + std::to_string(bound);
    s->origin = "http://" + s->host;
    s->url = s->origin + "/";
    // Created before success is reported, since the destructor looks at it to decide whether there
    // is a thread to stop.
    s->loop = g_main_loop_new(s->ctx, FALSE);
    started.set_value(std::string());
    g_main_loop_run(s->loop);
    soup_server_disconnect(s->server);
    g_object_unref(s->server);
    g_main_loop_unref(s->loop);
    g_main_context_pop_thread_default(s->ctx);
  });
  // Blocks until the server listens or has failed, so url() is complete in the object returned.
  const std::string failure = ready.get();
  if (!failure.empty()) {
    // The thread works on `impl`, which is freed on return, and a std::thread destroyed without a
    // join would end the program.
    s->thread.join();
    return zv::Err{failure};
  }
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

}  // namespace zv::shell
