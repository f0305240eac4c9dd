// The one test-support source that reads the build's seam switch (testing/needs_test_hooks.h).
#include "testing/needs_test_hooks.h"

#include "zorvane/test_hooks.h"

bool zv_test_hooks_built() {
#ifdef ZORVANE_TEST_HOOKS
  return true;
#else
  return false;
#endif
}
