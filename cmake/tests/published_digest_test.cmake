# What a build to be shipped accepts as a published digest, and what stops its configuration:
# cmake -DZORVANE_CMAKE_DIR=<repo>/cmake -P published_digest_test.cmake. Each case runs the check in a
# CMake of its own, as a configuration would.
cmake_minimum_required(VERSION 3.25)
if(DEFINED DIGEST)
  set(ZORVANE_PACKAGING ${PACKAGING})
  include(${ZORVANE_CMAKE_DIR}/Zorvane.cmake)
  zv_require_published_digest(DIGEST "the test archive")
  return()
endif()

set(good "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789")
# packaging, digest, whether the configuration goes on
set(cases
    "ON|${good}|0"
    "ON||1"
    "ON|abc|1"
    "ON|0000000000000000000000000000000000000000000000000000000000000000|1"
    "ON|ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789|1"
    "ON|${good}0|1"
    "OFF||0")
foreach(c ${cases})
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 packaging)
  list(GET fields 1 digest)
  list(GET fields 2 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZORVANE_CMAKE_DIR=${ZORVANE_CMAKE_DIR} -DPACKAGING=${packaging}
                          "-DDIGEST=${digest}" -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE got OUTPUT_QUIET ERROR_QUIET)
  if(want EQUAL 0 AND NOT got EQUAL 0)
    message(FATAL_ERROR "packaging ${packaging}: the digest '${digest}' was refused")
  elseif(NOT want EQUAL 0 AND got EQUAL 0)
    message(FATAL_ERROR "packaging ${packaging}: the digest '${digest}' was accepted")
  endif()
endforeach()
