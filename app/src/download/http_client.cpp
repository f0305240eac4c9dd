/*
 * Performs one blocking GET on a fresh libcurl handle and streams the body to the caller's
 * receiver. libcurl calls back on the same thread: on_prereq and on_header move a shared Transfer
 * through its phases, on_write hands over status, checkpoint and chunk in that order, and
 * on_progress watches cancellation and the time limits. A callback that stops the transfer stores
 * its reason in the Transfer first, because http_get prefers that reason to libcurl's own code.
 */
#include "app/src/download/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must run before the first handle exists; call_once keeps concurrent first
// requests from running it twice.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long ms(std::chrono::milliseconds d) {
  return static_cast<long>(d.count());
}

// One request's state, shared by libcurl's callbacks on the calling thread.
struct Transfer {
  Transfer(const HttpGet& r, HttpReceiver& rx, CURL* c) : request(r), receiver(rx), curl(c) {}

  const HttpGet& request;
  HttpReceiver& receiver;
  CURL* const curl;

  enum class Phase { Connecting, Head, Body } phase = Phase::Connecting;
  Clock::time_point phase_start = Clock::now();
  Clock::duration paused{};  // time spent in the checkpoint during the body
  std::uint64_t body_bytes = 0;
  bool status_given = false;
  // Why a callback stopped the transfer; libcurl's own code then only says "aborted".
  std::optional<AppError> stop;

  AppResult<void> give_status() {
    if (status_given) return Ok{};
    // Set before the receiver is asked, so a refused status is not handed over twice.
    status_given = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    auto r = receiver.on_status(status);
    if (!r.ok()) return r;
    // libcurl too reports -1 for an unannounced length, which reaches the receiver as nothing; an
    // announced 0 stays 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    receiver.on_length(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                   : std::nullopt);
    return r;
  }
};

// Runs once the connection stands, just before the request goes out, so connecting time does not
// count against the head limit.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->phase = Transfer::Phase::Head;  // every request, the first and each redirect's
  t->phase_start = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // The blank line ends a response head; the status line and fields before it pass unread.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {  // an interim 1xx head is followed by the real one
      t->phase = Transfer::Phase::Body;
      t->phase_start = Clock::now();
      t->paused = {};
    }
  }
  // Any other count would make libcurl fail the transfer.
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    if (auto r = t->give_status(); !r.ok()) {
      t->stop = std::move(r).error();
      return CURL_WRITEFUNC_ERROR;
    }
    if (t->request.checkpoint) {
      // Time blocked here is taken off the body time: 70 s since the head with 15 s paused counts
      // as 55 s, under a limit of 60 s.
      const auto before = Clock::now();
      auto r = t->request.checkpoint();
      t->paused += Clock::now() - before;
      if (!r.ok()) {
        t->stop = std::move(r).error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (auto r = t->receiver.on_chunk({reinterpret_cast<const std::uint8_t*>(data), n}); !r.ok()) {
      t->stop = std::move(r).error();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    // An exception must not pass through libcurl's C frames, so it becomes an error result here.
    t->stop = modules_network_error("erreur interne");
    return CURL_WRITEFUNC_ERROR;
  }
  t->body_bytes += n;
  return n;
}

// libcurl calls this during the transfer even when no data moves, which is why the limits and the
// cancel flag are checked here; a nonzero return aborts. While the phase is Connecting only the
// flag applies, and libcurl's connect timeout bounds the connection itself.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request.cancelled && t->request.cancelled()) {
    t->stop = app_error_new("jobs.cancelled");
    return 1;
  }
  const auto now = Clock::now();
  if (t->phase == Transfer::Phase::Head && now - t->phase_start > t->request.limits.head) {
    t->stop =
        modules_network_error("Operation timed out after " + std::to_string(ms(t->request.limits.head)) +
                              " milliseconds waiting for the response head");
    return 1;
  }
  if (t->phase == Transfer::Phase::Body && now - t->phase_start - t->paused > t->request.limits.body) {
    t->stop = modules_network_error("Operation timed out after " +
                                    std::to_string(ms(t->request.limits.body)) + " milliseconds with " +
                                    std::to_string(t->body_bytes) + " bytes of the body received");
    return 1;
  }
  return 0;
}

}  // namespace

AppError modules_network_error(std::string detail) {
  return apperror_add_param_string(app_error_new("modules.network"), "detail", std::move(detail));
}

AppResult<void> http_get(const HttpGet& request, HttpReceiver& receiver) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Err{modules_network_error("la bibliothèque réseau n'a pas pu démarrer")};
  Transfer t{request, receiver, curl};
  char error_text[CURL_ERROR_SIZE] = {};
  // The open end asks for the rest of the resource: 1000 becomes "1000-". An offset of 0 still
  // sends a Range.
  const std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : std::string();

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which does not go with requests on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // A redirect may not lead to file:, ftp: or any other protocol than the two of the web.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.limits.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms(request.limits.connect));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  struct curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Without this libcurl does not call on_progress, and neither cancellation nor the head and body
  // limits would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(curl);
  AppResult<void> out = Ok{};
  if (t.stop) {
    out = Err{std::move(*t.stop)};
  } else if (code != CURLE_OK) {
    // The buffer stays empty when libcurl had nothing specific to add; the general text of the
    // code then serves.
    out = Err{modules_network_error(error_text[0] != '\0' ? error_text : curl_easy_strerror(code))};
  } else {
    out = t.give_status();  // a response without a body never reached the write callback
  }
  // libcurl does not copy the header list, so it is freed only after the handle; freeing a null
  // list does nothing.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return out;
}

}  // namespace zv
