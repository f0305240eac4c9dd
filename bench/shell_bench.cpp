// The shell's two hot paths, each beside its floor in the same run:
//  - serving the bundle (lookup, decompression, type, policy check) beside a bare brotli decompression of
//    the same entry into a buffer of its size (goal: serving <= 1.05x the bare decompression; the paired
//    run alternates the two and reports the ratio of their medians);
//  - `app_version` round trips from a page over the test mode's WebSocket, 1,000 calls one after the other,
//    beside the same calls over the headless program's standard input and output; p50 and p99 in
//    microseconds as counters (goals over the WebSocket: p50 < 1 ms, p99 < 5 ms).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/src/shell/assets.h"
#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string bundle_key() {
  // The page names its one script module; the table is looked up exactly as a request would.
  const auto page = zv::shell::asset_decompress(*zv::shell::embedded_assets().find("/index.html"));
  const std::string html(page->begin(), page->end());
  const size_t src = html.find("src=\"/assets/index-");
  const size_t start = src + 5;
  return html.substr(start, html.find('"', start) - start);
}

void BM_serve_bundle(benchmark::State& state) {
  const std::string key = bundle_key();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = zv::shell::asset_response(zv::shell::embedded_assets(), key);
    if (r.status != 200) state.SkipWithError("the bundle was not served");
    bytes = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_serve_bundle)->Unit(benchmark::kMillisecond);

void BM_bare_decompress_bundle(benchmark::State& state) {
  const auto file = *zv::shell::embedded_assets().find(bundle_key());
  for (auto _ : state) {
    std::vector<uint8_t> out(file.plain_size);
    size_t size = out.size();
    if (BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()),
                                &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
      state.SkipWithError("the bundle does not decompress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.plain_size));
}
BENCHMARK(BM_bare_decompress_bundle)->Unit(benchmark::kMillisecond);

// The two above in alternation, so that a shared machine's changing load weighs on both alike: the
// ratio of their median times is the figure the goal is about.
void BM_serve_over_bare_paired(benchmark::State& state) {
  const std::string key = bundle_key();
  const auto file = *zv::shell::embedded_assets().find(key);
  std::vector<double> serve, bare;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = zv::shell::asset_response(zv::shell::embedded_assets(), key);
    benchmark::DoNotOptimize(r.body.data());
    auto t1 = Clock::now();
    std::vector<uint8_t> out(file.plain_size);
    size_t size = out.size();
    BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &size,
                            out.data());
    benchmark::DoNotOptimize(out.data());
    auto t2 = Clock::now();
    serve.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(serve.begin(), serve.end());
  std::sort(bare.begin(), bare.end());
  state.counters["serve_ms"] = serve[serve.size() / 2];
  state.counters["bare_ms"] = bare[bare.size() / 2];
  state.counters["ratio"] = serve[serve.size() / 2] / bare[bare.size() / 2];
}
BENCHMARK(BM_serve_over_bare_paired)->Unit(benchmark::kMillisecond)->Iterations(200);

void report(benchmark::State& state, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}

// A page's connection, as the bridge opens it: the token in the query, the server's Origin.
struct PageSocket {
  GMainContext* ctx = g_main_context_new();
  SoupSession* session = nullptr;
  SoupWebsocketConnection* conn = nullptr;
  std::vector<std::string> received;

  PageSocket(const std::string& url, const std::string& token) {
    g_main_context_push_thread_default(ctx);
    session = soup_session_new();
    std::string ws = "ws" + url.substr(4) + "__zorvane/ipc?token=" + token;
    SoupMessage* msg = soup_message_new("GET", ws.c_str());
    std::string origin = url.substr(0, url.size() - 1);
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Origin", origin.c_str());
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<PageSocket*>(data);
          self->conn = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
        },
        this);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!conn && Clock::now() < deadline) g_main_context_iteration(ctx, TRUE);
    g_object_unref(msg);
    if (!conn) return;
    g_signal_connect(conn, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer data) {
                       gsize n = 0;
                       const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
                       static_cast<PageSocket*>(data)->received.emplace_back(p, n);
                     }),
                     this);
  }
  ~PageSocket() {
    if (conn) g_object_unref(conn);
    g_object_unref(session);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  // One request and its answer.
  bool call(int id) {
    received.clear();
    const std::string req = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"app_version\"}";
    soup_websocket_connection_send_text(conn, req.c_str());
    const std::string want = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      for (const auto& m : received)
        if (m.starts_with(want)) return true;
      g_main_context_iteration(ctx, TRUE);
    }
    return false;
  }
};

void BM_app_version_1000_over_websocket(benchmark::State& state) {
  zv::testing::HeadlessClient app({ZV_PROGRAM, {}, {}, {"--serve", "127.0.0.1:0"}});
  if (!app.wait_ready()) return state.SkipWithError("the program did not start");
  const zv::JsonValue ready = app.ready_line();
  PageSocket page(ready.find("url")->as_string(), ready.find("token")->as_string());
  if (!page.conn) return state.SkipWithError("no WebSocket");
  std::vector<double> us;
  int id = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const auto t0 = Clock::now();
      if (!page.call(++id)) return state.SkipWithError("no answer");
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report(state, std::move(us));
}
BENCHMARK(BM_app_version_1000_over_websocket)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_app_version_1000_over_stdio(benchmark::State& state) {
  zv::testing::HeadlessClient app({ZV_PROGRAM, {}, {}});
  if (!app.wait_ready()) return state.SkipWithError("the program did not start");
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const auto t0 = Clock::now();
      if (!app.call("app_version")) return state.SkipWithError("no answer");
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report(state, std::move(us));
}
BENCHMARK(BM_app_version_1000_over_stdio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
