// The page's first answers made before WebKit asks for them: the page, then the files its head names (the
// bundle, the stylesheet, the preloaded faces), each decompressed once on a task-runtime thread while the
// web process starts. Each answer is handed out once; a later request for the same path is made anew.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/shell/assets.h"

namespace zv::shell {

class AssetPrefetch {
 public:
  // Starts making the answer to `page` (a request path) and to each path it names. `source` must outlive
  // the prefetch.
  static std::shared_ptr<AssetPrefetch> start(const AssetSource& source, std::string page);

  // The answer to `request_path` if it is one of the prefetched and has been made; nothing otherwise. Never
  // waits (the main loop calls it).
  std::optional<SchemeResponse> take_ready(std::string_view request_path);
  // The same, waiting for the prefetch to reach the path; nothing when it is not one of them.
  std::optional<SchemeResponse> take(std::string_view request_path);

  // The paths on the application origin that a page names, each once: its src attributes (the bundle)
  // first, then its href ones (the stylesheet, the preloaded faces).
  static std::vector<std::string> named_paths(std::string_view html);

 private:
  void make(const AssetSource& source, const std::string& page);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, SchemeResponse, std::less<>> made_;
  bool done_ = false;
};

}  // namespace zv::shell
