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

# Unity builds: the application's libraries, the tools, the tests and the benchmarks compile a dozen
# sources at a time. Their time goes to the standard and project headers each source reads again, and a
# batch reads them once: a cold build takes a fraction of the time. The DSP, audio, stretch and
# transcription libraries compile one source at a time: their numeric code is specified to the bit and
# carries per-file target attributes and diagnostics.
option(ZORVANE_UNITY "Compile the application, tools, tests and benchmarks in batches of sources" ON)

# zv_unity(<target>): the target compiles in batches. A source that includes the test-seam header stays
# on its own, so the batches of a build with test seams and one without are the same text and the
# compiler cache serves one to the other; so does a source that names its own logger constant (kLog,
# one per file), and one that defines a macro, which would reach the sources after it.
function(zv_unity target)
  if(NOT ZORVANE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    if(NOT path MATCHES "\\.(cpp|cc)$" OR NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} alone REGEX "zorvane/test_hooks\\.h|Logger kLog\\(|^#[ ]*define ")
    if(alone)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# zv_unity_tree(<dir>): zv_unity for every library and executable defined under <dir>.
function(zv_unity_tree dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      zv_unity(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zv_unity_tree(${sub})
  endforeach()
endfunction()

# The build's programs a test runs, as paths from the build folder's top: ZV_PROGRAM_PATH=${ZV_TEST_ZORVANE}
# gives the test ZV_PROGRAM, the file found at run time (testing/build_paths.h).
foreach(program zorvane zmod zv_fake_installer zv_fake_nvml)
  string(TOUPPER ${program} name)
  string(REPLACE "ZV_" "" name ${name})
  set(ZV_TEST_${name} "\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>\"")
endforeach()

# zv_add_tests(<target> SOURCES <files...> LIBS <libs...> [PROPERTIES <CTest properties...>]): one
# GoogleTest executable, registered with CTest test by test (each with the given properties), linked with
# the shared test support (testing/golden.h). ZV_TEST_SOURCE_DIR points at the folder that holds the test
# sources (small fixtures live in its tests/fixtures/); zv_test_binary_dir() is its build folder (where a
# golden mismatch leaves its evidence).
function(zv_add_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose tests are not written yet
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zorvane_testing GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  # Build-folder paths are found at run time (testing/build_paths.h, included in every test source),
  # never written into the compile command: the tests of two build folders then compile alike.
  target_compile_definitions(${target} PRIVATE ZV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/testing/build_paths.h)
  # The code under test is the libraries', built as the configuration says; the test sources themselves
  # (assertions, fixtures, a program driven over a pipe) gain nothing from -O3 but its compile time, which
  # was over half of a release build's. -O1 keeps the results bit for bit (no fast-math, no contraction).
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  zv_unity(${target})
  # The target's name as a label, so a suite can pick the tests of some executables (ctest -L).
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST zv_tests_${target}
                       PROPERTIES TIMEOUT 600 LABELS ${target} ${ARG_PROPERTIES})
  zv_label_seam_suites(${target} ${ARG_SOURCES})
endfunction()

# What a test source names when it reads a test seam: the environment variables only a build with test
# seams takes, the test values such a build embeds, the switch itself and ZV_NEEDS_TEST_HOOKS.
set(ZV_SEAM_NAMES "ZORVANE_TEST_[A-Z_]+|ZORVANE_IPC_LOG|ZORVANE_DIALOG_[A-Z]+|ZV_TEST_MODELS_DIR|ZV_UPDATE_TEST_KEY"
                  "|ZV_NEEDS_TEST_HOOKS|zorvane/test_hooks\\.h")
string(CONCAT ZV_SEAM_NAMES ${ZV_SEAM_NAMES})

# zv_names_a_seam(<file> <out>): whether the file, or a header it includes from a tests/ or testing/ folder
# (the fixtures), names a test seam.
function(zv_names_a_seam file out)
  get_property(known GLOBAL PROPERTY "zv_seam:${file}" SET)
  if(known)
    get_property(found GLOBAL PROPERTY "zv_seam:${file}")
    set(${out} ${found} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "zv_seam:${file}" OFF)  # an include cycle ends here
  set(found OFF)
  file(STRINGS ${file} named REGEX "${ZV_SEAM_NAMES}")
  if(named)
    set(found ON)
  else()
    file(STRINGS ${file} includes REGEX "^#include \"[^\"]*(tests|testing)/[^\"]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/${header})
        zv_names_a_seam(${CMAKE_SOURCE_DIR}/${header} found)
        if(found)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY "zv_seam:${file}" ${found})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zv_label_seam_suites(<target> <sources...>): the test suites of the sources that name a test seam also
# carry the label "seams". Their result may differ in a build without the seams, so scripts/test runs
# them in the default configuration as well (ctest -L seams). The label is added once the discovered
# tests are known: an include file of the test folder that runs after gtest_discover_tests' own.
function(zv_label_seam_suites target)
  set(suites "")
  foreach(source ${ARGN})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      continue()
    endif()
    zv_names_a_seam(${path} found)
    if(found)
      file(STRINGS ${path} tests REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
      foreach(line ${tests})
        string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
        list(APPEND suites ${suite})
      endforeach()
    endif()
  endforeach()
  if(NOT suites)
    return()
  endif()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites "|" alternatives)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_seams.cmake)
  file(WRITE ${include}
       "set(zv_seam_tests \"\")\n"
       "foreach(test IN LISTS zv_tests_${target})\n"
       "  if(test MATCHES \"(^|/)(${alternatives})\\\\.\")\n"
       "    list(APPEND zv_seam_tests \"\${test}\")\n"
       "  endif()\n"
       "endforeach()\n"
       "if(zv_seam_tests)\n"
       "  set_tests_properties(\${zv_seam_tests} PROPERTIES LABELS \"${target};seams\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# zv_require_published_digest(<variable> <what>): in a build to be shipped (ZORVANE_PACKAGING), the
# SHA-256 in <variable> must be one a download can be checked against: 64 lower-case hexadecimal digits,
# not the placeholder of zeros. Empty, short or placeholder digests stop the configuration, naming <what>.
function(zv_require_published_digest variable what)
  if(NOT ZORVANE_PACKAGING)
    return()
  endif()
  set(digest "${${variable}}")
  string(LENGTH "${digest}" length)
  if(NOT length EQUAL 64 OR NOT digest MATCHES "^[0-9a-f]+$" OR digest MATCHES "^0+$")
    message(FATAL_ERROR "packaging needs ${variable}, the SHA-256 of ${what} (64 lower-case hexadecimal digits)")
  endif()
endfunction()
