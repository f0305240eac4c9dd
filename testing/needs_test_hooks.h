// Tests of behaviour that only a build with the test seams has (fake machine trees, test digests and
// download addresses, logs in place of the desktop): ZV_NEEDS_TEST_HOOKS("the seam it reads") at the top
// of the test body, or of the fixture's SetUp for all its tests, skips them in any other build and says
// why. The check is made at run time, so that a test source compiles alike in both builds and the
// compiler cache serves one to the other. Global names, as in build_paths.h: nothing here shadows
// GoogleTest's `testing`.
#pragma once

#include <gtest/gtest.h>

// Whether this test executable was linked in a build made with ZORVANE_TEST_HOOKS.
bool zv_test_hooks_built();

// The switch keeps an `else` after the macro from binding to its `if`.
#define ZV_NEEDS_TEST_HOOKS(seam) \
  switch (0)                      \
  case 0:                         \
  default:                        \
    if (zv_test_hooks_built()) {  \
    } else                        \
      GTEST_SKIP() << "needs ZORVANE_TEST_HOOKS: " << (seam)
