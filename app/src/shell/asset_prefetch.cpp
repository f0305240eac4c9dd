/*
 * Makes the answers for a page and the files it names on a background task, and hands them over
 * through one map guarded by mu_. make() fills the map and wakes the waiters after each entry;
 * take_ready() and take() move entries out of it. done_ tells a waiter that no more entries will
 * come, so it is set at the end of make() and also when start() gets no task.
 */
#include "app/src/shell/asset_prefetch.h"

#include "app/src/shell/task_runtime.h"

namespace zv::shell {

std::shared_ptr<AssetPrefetch> AssetPrefetch::start(const AssetSource& source, std::string page) {
  auto p = std::make_shared<AssetPrefetch>();
  try {
    // The task holds its own reference to p, so the object survives a caller that drops its
    // pointer early. source is captured by reference only.
    TaskRuntime::shared().spawn([p, &source, page = std::move(page)] { p->make(source, page); });
  } catch (...) {
    std::lock_guard lock(p->mu_);
    p->done_ = true;  // no thread: every answer is made at its request
  }
  return p;
}

void AssetPrefetch::make(const AssetSource& source, const std::string& page) {
  auto add = [&](const std::string& path, SchemeResponse r) {
    {
      std::lock_guard lock(mu_);
      made_.emplace(path, std::move(r));
    }
    cv_.notify_all();
  };
  try {
    // Answers are made outside the lock, so take_ready() does not wait for a decompression. The
    // HTML is copied because add() moves the body away before the paths are read.
    SchemeResponse first = asset_response(source, page);
    const std::string html(first.body.begin(), first.body.end());
    const bool ok = first.status == 200;
    add(page, std::move(first));
    if (ok)
      for (const std::string& path : named_paths(html))
        if (path != page) add(path, asset_response(source, path));
  } catch (...) {
    // Whatever was not made is made at its request.
  }
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

std::optional<SchemeResponse> AssetPrefetch::take_ready(std::string_view request_path) {
  std::lock_guard lock(mu_);
  auto it = made_.find(request_path);
  if (it == made_.end()) return std::nullopt;
  SchemeResponse r = std::move(it->second);
  made_.erase(it);
  return r;
}

std::optional<SchemeResponse> AssetPrefetch::take(std::string_view request_path) {
  std::unique_lock lock(mu_);
  // Waking on done_ as well ends the wait for a path the page does not name, or one that was
  // already taken.
  cv_.wait(lock, [&] { return done_ || made_.find(request_path) != made_.end(); });
  auto it = made_.find(request_path);
  if (it == made_.end()) return std::nullopt;
  SchemeResponse r = std::move(it->second);
  made_.erase(it);
  return r;
}

std::vector<std::string> AssetPrefetch::named_paths(std::string_view html) {
  std::vector<std::string> out;
  for (std::string_view attr : {" src=\"/", " href=\"/"}) {
    for (size_t at = html.find(attr); at != std::string_view::npos; at = html.find(attr, at + 1)) {
      // The searched text ends with the path's own slash, so one step back keeps it: a match of
      // the 7 characters of the src form at 10 gives a start of 16, the slash.
      const size_t start = at + attr.size() - 1;
      const size_t end = html.find('"', start);
      if (end == std::string_view::npos) break;
      std::string path(html.substr(start, end - start));
      // Only this origin's own paths: "//host/..." names another.
      if (path.starts_with("//")) continue;
      bool seen = false;
      for (const auto& p : out) seen = seen || p == path;
      if (!seen) out.push_back(std::move(path));
    }
  }
  return out;
}

}  // namespace zv::shell
