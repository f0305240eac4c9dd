// The fallback cell: one resolver behind a reader-writer lock, never held while a resolver runs.
#include "zorvane-audio/src/source/fallback.h"

#include <mutex>
#include <shared_mutex>

namespace zv::audio {
namespace {

std::shared_mutex g_lock;
std::shared_ptr<const FallbackResolver> g_resolver;

}  // namespace

void source_set_fallback(FallbackResolver resolver) {
  std::shared_ptr<const FallbackResolver> next;
  if (resolver) next = std::make_shared<const FallbackResolver>(std::move(resolver));
  {
    std::unique_lock lock(g_lock);
    g_resolver.swap(next);
  }
  // The former resolver is released here, outside the lock.
}

namespace detail {

std::shared_ptr<const FallbackResolver> fallback_resolver() {
  std::shared_lock lock(g_lock);
  return g_resolver;
}

}  // namespace detail
}  // namespace zv::audio
