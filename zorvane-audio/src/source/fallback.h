// Private to the source folder: the process-wide fallback cell.
#pragma once

#include <memory>

#include "zorvane-audio/src/source/audio_source.h"

namespace zv::audio::detail {

// A shared reference to the stored resolver, taken under the read lock; the lock is released before the
// caller runs it, so a slow resolver never blocks source_set_fallback.
std::shared_ptr<const FallbackResolver> fallback_resolver();

}  // namespace zv::audio::detail
