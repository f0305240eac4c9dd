#include "app/src/update/update_service.h"

#include <curl/curl.h>

#include <cstdio>

#include "app/src/download/http_client.h"
#include "app/src/update/minisign_verify.h"
#include "app/src/update/update_endpoint.h"

namespace zv::update {
namespace {

// The detail of a failed request: the client's own text. A cancel stays what it is.
AppError request_failed(const AppError& e) {
  if (e.code == "jobs.cancelled") return e;
  const auto it = e.params.find("detail");
  return update_failed(it != e.params.end() ? it->second : e.code);
}

std::string user_agent(const std::string& current) {
  return "zorvane-updater/" + current;
}

// Percent-encodes control characters, "+" and every byte outside ASCII.
std::string encode_version(const std::string& v) {
  std::string out;
  for (const unsigned char c : v) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The URL parser's verdict: nothing when the text parses, else its error text.
std::optional<std::string> url_parse_error(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::string("out of memory");
  const CURLUcode code = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (code == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(code));
}

// An answer's status and announced length, and its body up to a limit, handed to keep() chunk by chunk;
// the body of an error page is not kept.
class LimitedAnswer : public HttpReceiver {
 public:
  explicit LimitedAnswer(std::uint64_t limit) : limit_(limit) {}
  AppResult<void> on_status(long s) override {
    status = s;
    return Ok{};
  }
  void on_length(std::optional<std::uint64_t> length) override {
    if (status >= 200 && status < 300) total = length;
  }
  AppResult<void> on_chunk(std::span<const std::uint8_t> bytes) override {
    if (status < 200 || status >= 300) return Ok{};
    if ((total && *total > limit_) || received_ + bytes.size() > limit_)
      return Err{update_failed("the answer is larger than " + std::to_string(limit_ >> 20) + " MiB")};
    received_ += bytes.size();
    return keep(bytes);
  }

  long status = 0;
  std::optional<std::uint64_t> total;

 protected:
  virtual AppResult<void> keep(std::span<const std::uint8_t> bytes) = 0;

 private:
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
};

// A small answer (the manifest) in memory.
class Collect final : public LimitedAnswer {
 public:
  using LimitedAnswer::LimitedAnswer;
  std::vector<std::uint8_t> body;

 private:
  AppResult<void> keep(std::span<const std::uint8_t> bytes) override {
    body.insert(body.end(), bytes.begin(), bytes.end());
    return Ok{};
  }
};

// A package, written to its file as it arrives.
class ToPackage final : public LimitedAnswer {
 public:
  ToPackage(PackageFile& file, const DownloadProgress& progress)
      : LimitedAnswer(kUpdatePackageLimit), file_(file), progress_(progress) {}

 private:
  AppResult<void> keep(std::span<const std::uint8_t> bytes) override {
    if (auto w = file_.append(bytes); !w.ok()) return Err{update_failed(w.error())};
    if (progress_) progress_(bytes.size(), total);
    return Ok{};
  }

  PackageFile& file_;
  const DownloadProgress& progress_;
};

}  // namespace

const std::string& update_public_key() {
  static const std::string key = ZORVANE_UPDATE_PUBKEY;
  return key;
}

AppError update_failed(std::string detail) {
  return apperror_add_param_string(app_error_new("update.failed"), "detail", std::move(detail));
}

std::string update_expand_endpoint(const std::string& endpoint, const std::string& current) {
  const std::string version = encode_version(current);
  const std::string type(update_bundle_type());
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", type}};
  std::string out = endpoint;
  for (const auto& [name, value] : values) replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(out, "{{" + std::string(name) + "}}", value);
  return out;
}

AppResult<std::optional<Release>> update_find_release(const std::string& current,
                                                      const CancelCheck& cancelled) {
  const auto endpoint = update_endpoint();
  if (!endpoint) return std::optional<Release>{};
  if (auto e = url_parse_error(*endpoint)) return Err{update_failed(*e)};
  const std::string url = update_expand_endpoint(*endpoint, current);
  if (auto e = url_parse_error(url)) return Err{update_failed(*e)};

  HttpGet get;
  get.url = url;
  get.headers = {"Accept: application/json"};
  get.user_agent = user_agent(current);
  get.cancelled = cancelled;
  Collect manifest(16ull << 20);
  if (auto r = http_get(get, manifest); !r.ok()) return Err{request_failed(r.error())};
  if (manifest.status == 204) return std::optional<Release>{};
  if (manifest.status < 200 || manifest.status >= 300)
    return Err{update_failed("Could not fetch a valid release JSON from the remote")};
  auto release = release_from_manifest(
      std::string_view(reinterpret_cast<const char*>(manifest.body.data()), manifest.body.size()), current,
      update_bundle_kind());
  if (!release.ok()) return Err{update_failed(release.error())};
  return std::move(release).value();
}

AppResult<std::unique_ptr<PackageFile>> update_download_package(const Release& release,
                                                                const std::filesystem::path& folder,
                                                                const DownloadProgress& progress,
                                                                const CancelCheck& cancelled) {
  auto created = PackageFile::create(folder);
  if (!created.ok()) return Err{update_failed(created.error())};
  std::unique_ptr<PackageFile> file = std::move(created).value();
  HttpGet get;
  get.url = release.url;
  get.headers = {"Accept: application/octet-stream"};
  get.user_agent = user_agent(release.current);
  // A package is fetched to its end however slow the line; six hours only bounds one that never ends,
  // and a cancel ends it sooner.
  get.limits.body = std::chrono::hours(6);
  get.cancelled = cancelled;
  ToPackage package(*file, progress);
  if (auto r = http_get(get, package); !r.ok()) return Err{request_failed(r.error())};
  if (package.status < 200 || package.status >= 300)
    return Err{update_failed("Download request failed with status: " + std::to_string(package.status))};
  if (auto done = file->finish(); !done.ok()) return Err{update_failed(done.error())};
  // A hashed signature is checked against the hash made while the bytes arrived; the bytes are read
  // (through the mapping) only for a legacy one.
  auto bytes = file->bytes();
  if (!bytes.ok()) return Err{update_failed(bytes.error())};
  if (auto v = update_signature_verify(update_public_key(), release.signature, release.version, bytes.value(),
                                       &file->digest());
      !v.ok())
    return Err{update_failed(v.error())};
  return file;
}

}  // namespace zv::update
