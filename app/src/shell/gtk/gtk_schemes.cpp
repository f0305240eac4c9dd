// The page's three URI schemes: "zorvane" (the application origin, from the embedded files), "asset"
// (local files of the asset scope, with byte ranges) and "zorvane-module" (installed modules' files,
// answered by the back end's handler). The answers are computed off the main thread, since reading a
// file or decompressing the bundle must not stall the window, and handed back to WebKit on the loop; the
// two schemes that read Core's state answer only once the set-up has ended.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/src/shell/asset_prefetch.h"
#include "app/src/shell/asset_scope.h"
#include "app/src/shell/gtk/gtk_shell_impl.h"
#include "app/src/shell/startup_trace.h"
#include "app/src/shell/task_runtime.h"
#include "zorvane-base/src/text/ascii_case.h"

namespace zv::shell {
namespace {

void finish(WebKitURISchemeRequest* request, SchemeResponse r) {
  std::string type = "application/octet-stream";
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) {
    if (ascii_iequal(k, "Content-Type"))
      type = v;
    else
      soup_message_headers_replace(headers, k.c_str(), v.c_str());
  }
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  auto* body = new std::vector<std::uint8_t>(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // The content type without its parameters; WebKit reads the charset from the header.
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* fn = static_cast<GtkShell::Impl*>(data);  // lives as long as the process
  g_object_ref(request);
  // What the answer needs is copied out of the request here: WebKit objects stay on the main thread.
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = in ? soup_message_headers_get_one(in, "Range") : nullptr;
  struct Copied {
    std::string path, uri, method;
    std::optional<std::string> range;
  };
  auto copied = std::make_shared<Copied>(Copied{path ? path : "", uri ? uri : "", method ? method : "GET",
                                                range ? std::optional<std::string>(range) : std::nullopt});
  const std::string name = webkit_uri_scheme_request_get_scheme(request);
  const double asked = startup_ms();
  // A page file made ahead goes back at once, without the trip through a thread and the loop.
  if (name == "zorvane" && fn->prefetch) {
    if (auto ready = fn->prefetch->take_ready(copied->path)) {
      startup_trace("%s %s: %d, %zu bytes, asked at %.0f ms, made ahead", name.c_str(), copied->path.c_str(),
                    ready->status, ready->body.size(), asked);
      finish(request, std::move(*ready));
      g_object_unref(request);
      return;
    }
  }
  auto answer = [fn, name, copied, request, asked] {
    SchemeResponse r;
    const auto began = std::chrono::steady_clock::now();
    try {
      auto& app = *fn->app;
      if (name == "zorvane") {
        auto ahead = fn->prefetch ? fn->prefetch->take(copied->path) : std::nullopt;
        r = ahead ? std::move(*ahead) : asset_response(*fn->options.assets, copied->path);
      } else if (name == "asset") {
        std::string_view p = copied->path;
        if (p.starts_with('/')) p.remove_prefix(1);
        r = asset_scope_response(
            app, p, copied->range ? std::optional<std::string_view>(*copied->range) : std::nullopt);
      } else {
        SchemeRequest sr{copied->uri, copied->method};
        r = fn->module_scheme ? fn->module_scheme(sr, app) : SchemeResponse{404, {}, {}};
      }
    } catch (...) {
      r = SchemeResponse{};
      r.status = 500;
    }
    const double computed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    on_main_loop([request, r = std::move(r), name, copied, asked, computed]() mutable {
      // Where a request's time goes: the answer's own work, and the rest (a thread, then the main loop).
      startup_trace("%s %s: %d, %zu bytes, asked at %.0f ms, made in %.1f ms", name.c_str(),
                    copied->path.c_str(), r.status, r.body.size(), asked, computed);
      finish(request, std::move(r));
      g_object_unref(request);
    });
  };
  // The page's own files need nothing of the set-up; the asset scope and the modules are Core's.
  if (name == "zorvane")
    TaskRuntime::shared().spawn(std::move(answer));
  else
    fn->after_setup(
        [answer = std::move(answer)]() mutable { TaskRuntime::shared().spawn(std::move(answer)); });
}

}  // namespace

void gtk_schemes_register(GtkShell::Impl& shell, WebKitWebContext* context, ShellHooks& hooks) {
  if (auto it = hooks.schemes.find("zorvane-module"); it != hooks.schemes.end())
    shell.module_scheme = it->second;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* name : {"zorvane", "asset", "zorvane-module"}) {
    webkit_web_context_register_uri_scheme(context, name, on_request, &shell, nullptr);
    // Secure, or the page's module script and its crossorigin stylesheet would not load.
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  }
}

}  // namespace zv::shell
