# Self-update: signature verification of a 100 MB package against `minisign -Vm` on the same files, and
# its download from the loopback server (test-hook builds: the package is signed with the build's key).
if(TARGET zorvane_app_update AND TARGET zorvane_test_loopback_server)
  add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
  target_link_libraries(update_bench PRIVATE zorvane_app_update zorvane_app_shell zorvane_test_loopback_server
                                             benchmark::benchmark benchmark::benchmark_main)
  if(ZORVANE_TEST_HOOKS)
    target_compile_definitions(update_bench PRIVATE ZV_MINISIGN="${ZV_MINISIGN}"
                               ZV_UPDATE_TEST_KEY="${CMAKE_BINARY_DIR}/update-test-key/key.sec")
  endif()
endif()
