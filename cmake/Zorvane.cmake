# Helpers shared by every library folder.

# zv_add_subfolders(): adds every src/<name>/ folder that has a CMakeLists.txt. Each such folder is one
# concern and one target; its tests live in src/<name>/tests/.
function(zv_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/src/*)
  list(SORT children)
  foreach(child ${children})
    # -DZORVANE_SKIP="zorvane-audio/src/callbacks;..." leaves folders out of a developer build.
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/src/${child})
    if(rel IN_LIST ZORVANE_SKIP)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/${child}/CMakeLists.txt)
      add_subdirectory(src/${child})
    endif()
  endforeach()
endfunction()

# zv_add_tests(<target> SOURCES <files...> LIBS <libs...>): one GoogleTest executable, registered with
# CTest test by test, linked with the shared test support (testing/golden.h). ZV_TEST_SOURCE_DIR points at
# the folder that holds the test sources (small fixtures live in its tests/fixtures/), ZV_TEST_BINARY_DIR
# at its build folder (where a golden mismatch leaves its evidence).
function(zv_add_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose tests are not written yet
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zorvane_testing GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  target_compile_definitions(${target} PRIVATE ZV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                               ZV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
