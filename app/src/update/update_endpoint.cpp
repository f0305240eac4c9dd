#include "app/src/update/update_endpoint.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string_view>

#include "zorvane-base/src/text/utf8.h"

namespace zv::update {
namespace {

// The host and user part of a loopback address, by libcurl's own parser (the one that will fetch it).
bool names_loopback_only(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const bool has_user = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                        curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
  ok = ok && !has_user && std::string_view(scheme) == "http" &&
       (std::string_view(host) == "127.0.0.1" || std::string_view(host) == "localhost");
  curl_free(scheme);
  curl_free(host);
  curl_free(user);
  curl_free(password);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

const std::string& update_builtin_endpoint() {
  static const std::string url = ZORVANE_UPDATE_ENDPOINT;
  return url;
}

std::optional<std::string> update_endpoint_from(const char* value) {
  if (value == nullptr) return update_builtin_endpoint();
  const std::string_view v(value);
  if (!utf8_valid(v)) return update_builtin_endpoint();
  if (v.size() >= 8 && v.substr(0, 8) == "https://") return std::string(v);
  if (v.size() >= 17 && (v.substr(0, 16) == "http://127.0.0.1" || v.substr(0, 16) == "http://localhost") &&
      (v[16] == ':' || v[16] == '/')) {
    std::string url(v);
    if (names_loopback_only(url)) return url;
  }
  return std::nullopt;
}

std::optional<std::string> update_endpoint() {
  return update_endpoint_from(std::getenv("ZORVANE_UPDATE_URL"));
}

}  // namespace zv::update
