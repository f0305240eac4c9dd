/*
 * Yields the download root; test-hook builds ask the environment on each call first.
 */
#include "app/src/download/download_base.h"
#include "zorvane/test_hooks.h"

#include <cstdlib>

namespace zv {

std::string download_base() {
#ifdef ZORVANE_TEST_HOOKS
  if (const char* test = std::getenv("ZORVANE_TEST_DOWNLOAD_BASE")) return test;
#endif
  return ZORVANE_DOWNLOAD_BASE;
}

}  // namespace zv
