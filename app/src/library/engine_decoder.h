// The library's decoder over the engine's `AudioSource`, and its proxy lookup as the decoder's
// process-wide fallback.
#pragma once

#include "app/src/library/library_service.h"

namespace zv {

// Opens files with the engine's decoder; with OpenFallback::Use a rejected file may open as its proxy.
SourceOpener library_engine_decoder();
// Registers library_proxy_for_path of a copy of the service as the decoder's fallback.
void library_register_proxy_fallback(const LibraryService& lib);

}  // namespace zv
